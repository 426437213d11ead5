#include "internal/da/twostep_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/kv.h"
#include "internal/da/twostep.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUserConf = "data/users/alice/user.conf";
constexpr const char* kSecret = "JBSWY3DPEHPK3PXPJBSWY3DP";

class TwoStepSetupTest : public ::testing::Test {
 protected:
  void Write(const std::string& conf) {
    dir_.WriteFile(kUserConf, conf, 0600);
    root_ = Root::Open(dir_.path());
  }
  Account Load() const {
    auto a = LoadAccount(root_, "alice");
    EXPECT_TRUE(a.has_value()) << a.error().message();
    return a.value_or(Account{});
  }

  testing::TempDir dir_;
  Root root_;
};

TEST_F(TwoStepSetupTest, EnableRefusesBadSecrets) {
  using namespace std::string_literals;
  Write("username=alice\n");
  for (const std::string& secret :
       {""s, "SHORTSECRET"s, "JBSWY3DP EHPK3PXP"s, "JBSWY3DPEHPK3PXP="s, "JBSWY3DPEHPK3PXP\nx=1"s,
        "JBSWY3DPEHPK3PXP\rAB"s, "JBSWY3DPEHPK3PXP\0AB"s}) {
    auto set = EnableTwoStep(root_, Load(), secret, {"$6$a$1"});
    ASSERT_FALSE(set) << Quote(secret);
    EXPECT_EQ(set.error().message(), "invalid secret") << Quote(secret);
  }
}

// user.conf as read may hold an inner carriage return that the key=value
// writer cannot put back; enabling then plans nothing rather than a file that
// reads back differently.
TEST_F(TwoStepSetupTest, EnableFailsWhenUserConfCannotBeWrittenBack) {
  Write("username=alice\nnotes=a\rb\n");
  auto set = EnableTwoStep(root_, Load(), "JBSWY3DPEHPK3PXP", {"$6$a$1"});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "value of \"notes\" holds a carriage return");
}

TEST_F(TwoStepSetupTest, EnableWritesTheKeysAndMasksThemInThePreview) {
  Write("username=alice\ntwostep_auth=yes\nzorvik_twostep_secret=OLDOLDOLDOLDOLDOLD\nzoom=100\n");
  // White space around the secret goes; lower case is kept as written.
  auto set = EnableTwoStep(root_, Load(), "  jbswy3dpehpk3pxp \n", {"$6$a$1", "$6$b$2"});
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Enable two-step authentication for alice");
  ASSERT_EQ(set->Files.size(), 1u);
  const FileChange& f = set->Files[0];
  EXPECT_EQ(f.Path, dir_.Path(kUserConf));
  EXPECT_EQ(f.Mode, 0600u);
  EXPECT_EQ(f.Why, "two-step keys in user.conf");
  EXPECT_EQ(f.Owner, ownerOfDataFiles(root_));
  EXPECT_EQ(f.Data,
            "twostep_auth=yes\nusername=alice\nzoom=100\nzorvik_twostep=yes\n"
            "zorvik_twostep_scratch=$6$a$1,$6$b$2\nzorvik_twostep_secret=jbswy3dpehpk3pxp\n");

  std::vector<PreviewItem> preview = set->Preview();
  ASSERT_EQ(preview.size(), 1u);
  EXPECT_THAT(preview[0].Diff, HasSubstr("+ zorvik_twostep_secret=****"));
  EXPECT_THAT(preview[0].Diff, HasSubstr("- zorvik_twostep_secret=****"));
  EXPECT_THAT(preview[0].Diff, HasSubstr("+ zorvik_twostep_scratch=****"));
  EXPECT_THAT(preview[0].Diff, Not(HasSubstr("jbswy3dp")));
  EXPECT_THAT(preview[0].Diff, Not(HasSubstr("$6$")));
}

TEST_F(TwoStepSetupTest, Disable) {
  struct Case {
    const char* name;
    const char* conf;
    bool not_found;
    const char* want;  // the data written
  };
  const Case cases[] = {
      {"none", "username=alice\n", true, ""},
      {"only scratch", "username=alice\nzorvik_twostep_scratch=$6$a$1\n", true, ""},
      {"all three",
       "twostep_auth=yes\ntwostep_auth_secret=DA\nusername=alice\nzorvik_twostep=yes\n"
       "zorvik_twostep_scratch=$6$a$1\nzorvik_twostep_secret=JBSWY3DPEHPK3PXPJBSWY3DP\n",
       false, "twostep_auth=yes\ntwostep_auth_secret=DA\nusername=alice\n"},
      {"flag only", "username=alice\nzorvik_twostep=no\n", false, "username=alice\n"},
  };
  for (const Case& c : cases) {
    Write(c.conf);
    auto set = DisableTwoStep(root_, Load());
    if (c.not_found) {
      ASSERT_FALSE(set) << c.name;
      EXPECT_TRUE(set.error().Is(kNotFound)) << c.name;
      continue;
    }
    ASSERT_TRUE(set) << c.name << ": " << set.error().message();
    EXPECT_EQ(set->Title, "Disable two-step authentication for alice") << c.name;
    ASSERT_EQ(set->Files.size(), 1u) << c.name;
    EXPECT_EQ(set->Files[0].Why, "remove two-step keys") << c.name;
    EXPECT_EQ(set->Files[0].Data, c.want) << c.name;
  }
}

TEST_F(TwoStepSetupTest, EnableThenDisableRoundTripThroughApply) {
  Write("username=alice\n");
  auto on = EnableTwoStep(root_, Load(), kSecret, {"$6$a$1"});
  ASSERT_TRUE(on);
  ASSERT_TRUE(Apply(root_, {}, *on, "").ok());
  EXPECT_EQ(TwoStepStateOf(Load()), (TwoStepState{true, false, 1}));
  auto off = DisableTwoStep(root_, Load());
  ASSERT_TRUE(off);
  ASSERT_TRUE(Apply(root_, {}, *off, "").ok());
  EXPECT_EQ(TwoStepStateOf(Load()), (TwoStepState{false, false, 0}));
  EXPECT_EQ(testing::ReadFileOrEmpty(dir_.Path(kUserConf)), "username=alice\n");
}

}  // namespace
}  // namespace zorvik::da
