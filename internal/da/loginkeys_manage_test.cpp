/*
 * Takes a login key through its whole life: validating a LoginKeySpec, creating, updating, listing
 * and deleting the key, and finding it again as a sign-in candidate. Creating, updating and
 * deleting return a change set; some tests inspect it as it stands, others pass it to Apply and
 * look at the result on disk. A temporary data directory, a fixed time and a fixed hash make the
 * expected key.conf text exact.
 */
#include "internal/da/loginkeys_manage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/loginkeys.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::ElementsAre;

// Passed as the current time throughout, so dates in the output are predictable:
// date_created=1700000000, and an expiry of kNow + 60 is written as 1700000060.
constexpr int64_t kNow = 1'700'000'000;
// Must come through unchanged, both in the key= line of key.conf and in the candidate found at
// sign-in.
constexpr const char* kHash = "$6$saltsaltsaltsalt$hash";

// Each test gets a fresh directory with two accounts that differ in login_keys: alice (ON) can
// have keys, bob (OFF) exists for the refusal case.
class LoginKeysManageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("data/users/alice/user.conf", "username=alice\nlogin_keys=ON\n", 0600);
    dir_.WriteFile("data/users/bob/user.conf", "username=bob\nlogin_keys=OFF\n", 0600);
    root_ = Root::Open(dir_.path());
  }
  // A function that returns a value cannot use ASSERT, so a failed load is recorded and the test
  // goes on with an empty Account.
  Account Load(const std::string& name) const {
    auto a = LoadAccount(root_, name);
    EXPECT_TRUE(a.has_value()) << a.error().message();
    return a.value_or(Account{});
  }
  // Always a path under alice, whichever key is named.
  std::string KeyConf(const std::string& name) const {
    return dir_.Path("data/users/alice/login_keys/" + name + "/key.conf");
  }
  // Creates the key for alice on disk, not just as a change set. A failed ASSERT here marks the
  // test as failed but returns only from this helper; the calling test keeps running.
  void Create(const LoginKeySpec& spec) {
    auto set = CreateLoginKey(root_, Load("alice"), kHash, spec, kNow);
    ASSERT_TRUE(set) << set.error().message();
    ApplyOutcome out = Apply(root_, {}, *set, "");
    ASSERT_TRUE(out.ok()) << out.err->message();
  }

  // Declared before root_, so it is destroyed after it.
  testing::TempDir dir_;
  Root root_;
};

TEST(LoginKeySpecTest, Validate) {
  // Starts from a spec that is valid as it stands, so a case can fail only through the field it
  // changes.
  auto spec = [](auto change) {
    LoginKeySpec s;
    s.Name = "deploy";
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    LoginKeySpec spec;
    const char* err;  // "" for none
  };
  // The limits are tested from both sides: a name of 32 characters passes and 33 fails; an expiry
  // equal to kNow passes and kNow - 1 fails; after the CMD_ prefix 64 characters pass and 65 fail.
  const Case cases[] = {
      {"plain", spec([](LoginKeySpec&) {}), ""},
      {"32 characters", spec([](LoginKeySpec& s) { s.Name = std::string(32, 'a'); }), ""},
      {"33 characters", spec([](LoginKeySpec& s) { s.Name = std::string(33, 'a'); }),
       "invalid key name \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""},
      {"leading dash", spec([](LoginKeySpec& s) { s.Name = "-x"; }), "invalid key name \"-x\""},
      {"leading underscore", spec([](LoginKeySpec& s) { s.Name = "_x"; }),
       "invalid key name \"_x\""},
      {"dot", spec([](LoginKeySpec& s) { s.Name = "a.b"; }), "invalid key name \"a.b\""},
      {"expiry now", spec([](LoginKeySpec& s) { s.Expiry = kNow; }), ""},
      {"expiry past", spec([](LoginKeySpec& s) { s.Expiry = kNow - 1; }),
       "expiry must be in the future"},
      {"expiry negative", spec([](LoginKeySpec& s) { s.Expiry = -1; }),
       "expiry must be in the future"},
      {"commands", spec([](LoginKeySpec& s) {
         // "X" has neither prefix and still passes, so a prefix is optional.
         s.Commands = {"CMD_API_SHOW_USERS", "HTM_X", "X"};
       }),
       ""},
      {"lower-case command", spec([](LoginKeySpec& s) { s.Commands = {"cmd_api_show_users"}; }),
       "invalid command \"cmd_api_show_users\""},
      {"long command with prefix",
       spec([](LoginKeySpec& s) { s.Commands = {"CMD_" + std::string(64, 'A')}; }), ""},
      {"long command", spec([](LoginKeySpec& s) { s.Commands = {"CMD_" + std::string(65, 'A')}; }),
       "invalid command \"CMD_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\""},
      {"addresses", spec([](LoginKeySpec& s) {
         // IPv4 and IPv6 are both accepted, with or without a prefix length.
         s.IPs = {"10.0.0.0/8", "203.0.113.5", "2001:db8::/32", "::1"};
       }),
       ""},
      {"bad prefix", spec([](LoginKeySpec& s) { s.IPs = {"10.0.0.0/33"}; }),
       "invalid ip \"10.0.0.0/33\""},
      {"name", spec([](LoginKeySpec& s) { s.IPs = {"host.example"}; }),
       "invalid ip \"host.example\""},
      {"list in one entry", spec([](LoginKeySpec& s) { s.IPs = {"1.2.3.4,5.6.7.8"}; }),
       "invalid ip \"1.2.3.4,5.6.7.8\""},
      {"max uses", spec([](LoginKeySpec& s) { s.MaxUses = -1; }), "max uses"},
  };
  for (const Case& c : cases) {
    auto got = c.spec.validate(kNow);
    if (*c.err == '\0') {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      // Fatal, because there is no error to read from a success; the remaining cases are then
      // skipped.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.err) << c.name;
    }
  }
}

// Checks the change set without applying it. Unset commands, ips and max_uses get no line at all,
// while the ten fixed keys are written even when their value is empty.
TEST_F(LoginKeysManageTest, CreateWritesTheTenLineKeyConf) {
  LoginKeySpec spec;
  spec.Name = "ro";
  spec.ReadOnly = true;
  auto set = CreateLoginKey(root_, Load("alice"), kHash, spec, kNow);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Create login key ro");
  ASSERT_EQ(set->Files.size(), 1u);
  const FileChange& f = set->Files[0];
  EXPECT_EQ(f.Path, KeyConf("ro"));
  EXPECT_EQ(f.Mode, 0600u);
  // Compared with the owner worked out from the same root, so the test does not depend on which
  // user runs it.
  EXPECT_EQ(f.Owner, ownerOfDataFiles(root_));
  EXPECT_EQ(f.Why, "login key");
  EXPECT_TRUE(f.Secret);
  // Compared as one string, which also pins the order of the lines: sorted by key.
  EXPECT_EQ(f.Data,
            "allow_htm=no\nclear_key=\nclient_read_only=yes\ncreated_by=alice\n"
            "date_created=1700000000\nexpiry=0\nkey=$6$saltsaltsaltsalt$hash\n"
            "login_keys_notify_on_creation=no\nplain_text_password=\nredirect-url=\n");
  // The preview never shows the hash.
  std::vector<PreviewItem> preview = set->Preview();
  ASSERT_EQ(preview.size(), 1u);
  EXPECT_TRUE(preview[0].New);
  EXPECT_EQ(preview[0].Diff, "");
}

TEST_F(LoginKeysManageTest, CreateRefusals) {
  // Has to be applied to disk, since the last case is refused only because this key already
  // exists.
  Create([] {
    LoginKeySpec s;
    s.Name = "taken";
    return s;
  }());
  LoginKeySpec ok;
  ok.Name = "fresh";
  LoginKeySpec taken;
  taken.Name = "taken";
  LoginKeySpec bad;
  bad.Name = "bad.name";
  struct Case {
    const char* user;
    const char* hash;
    LoginKeySpec spec;
    const char* err;
  };
  // Each case breaks one condition and keeps the others valid, so the table does not fix the order
  // in which the checks run.
  const Case cases[] = {
      {"bob", kHash, ok, "login keys are not enabled for this account"},
      {"alice", kHash, bad, "invalid key name \"bad.name\""},
      {"alice", "", ok, "hash required"},
      {"alice", kHash, taken, "a key named taken already exists"},
  };
  for (const Case& c : cases) {
    auto set = CreateLoginKey(root_, Load(c.user), c.hash, c.spec, kNow);
    ASSERT_FALSE(set) << c.err;
    EXPECT_EQ(set.error().message(), c.err);
  }
}

// An update treats the spec as the complete new state of the fields it covers, and leaves the
// other lines of key.conf alone.
TEST_F(LoginKeysManageTest, UpdateRewritesSpecKeysAndKeepsTheRest) {
  LoginKeySpec spec;
  spec.Name = "deploy";
  spec.Commands = {"CMD_API_SHOW_USERS"};
  spec.IPs = {"10.0.0.0/8"};
  spec.MaxUses = 3;
  Create(spec);
  // A key DirectAdmin added survives an update.
  {
    // Appends to what Create wrote, so the extra line is the only difference before the update.
    std::string conf = testing::ReadFileOrEmpty(KeyConf("deploy"));
    dir_.WriteFile("data/users/alice/login_keys/deploy/key.conf", conf + "zz_da_extra=1\n", 0600);
  }
  // Sets no commands, addresses or use limit, so those three lines must disappear from the file
  // rather than keep their old values.
  LoginKeySpec upd;
  upd.Name = "deploy";
  upd.AllowHTM = true;
  upd.Expiry = kNow + 60;
  auto set = UpdateLoginKey(root_, Load("alice"), upd, kNow);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Update login key deploy");
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_TRUE(set->Files[0].Secret);
  // UpdateLoginKey is given no hash, so the key= line can only come from the existing file.
  EXPECT_EQ(set->Files[0].Data,
            "allow_htm=yes\nclear_key=\nclient_read_only=no\ncreated_by=alice\n"
            "date_created=1700000000\nexpiry=1700000060\nkey=$6$saltsaltsaltsalt$hash\n"
            "login_keys_notify_on_creation=no\nplain_text_password=\nredirect-url=\n"
            "zz_da_extra=1\n");

  // Updating a key that does not exist reports kNotFound instead of creating it.
  LoginKeySpec missing;
  missing.Name = "nope";
  auto none = UpdateLoginKey(root_, Load("alice"), missing, kNow);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kNotFound));
}

TEST_F(LoginKeysManageTest, DeleteRemovesTheDirectoryThroughRm) {
  LoginKeySpec spec;
  spec.Name = "gone";
  Create(spec);
  // The count file lies beside key.conf, so the deletion has to take more than the one file.
  dir_.WriteFile("data/users/alice/login_keys/gone/zorvik_uses", "2", 0600);
  // A directory without key.conf counts as not found for deletion, although the listing does show
  // such a directory.
  dir_.MkdirAll("data/users/alice/login_keys/nokeyconf");

  // A name that would climb out of login_keys is refused as invalid, not reported as missing.
  auto bad = DeleteLoginKey(root_, Load("alice"), "../x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid key name");
  for (const char* name : {"missing", "nokeyconf"}) {
    auto none = DeleteLoginKey(root_, Load("alice"), name);
    ASSERT_FALSE(none) << name;
    EXPECT_TRUE(none.error().Is(kNotFound)) << name;
  }

  auto set = DeleteLoginKey(root_, Load("alice"), "gone");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Delete login key gone");
  ASSERT_EQ(set->Cmds.size(), 1u);
  const std::string dir = dir_.Path("data/users/alice/login_keys/gone");
  // With --one-file-system, rm skips any directory below that is on another file system than the
  // key directory.
  EXPECT_EQ(set->Cmds[0].Line(), "/bin/rm -rf --one-file-system " + dir);
  EXPECT_EQ(set->Cmds[0].Why, "remove key directory");
  ApplyOutcome out = Apply(root_, {}, *set, "");
  ASSERT_TRUE(out.ok()) << out.err->message();
  // access fails once the directory is gone.
  EXPECT_NE(::access(dir.c_str(), F_OK), 0);
}

TEST_F(LoginKeysManageTest, Listing) {
  // alice has no login_keys directory yet, which gives an empty list and not an error.
  auto none = LoginKeys(root_, "alice");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  // Created in the reverse of name order, so the sorted result cannot come from the order of
  // creation.
  LoginKeySpec a;
  a.Name = "b_key";
  a.ReadOnly = true;
  Create(a);
  LoginKeySpec b;
  b.Name = "a_key";
  b.AllowHTM = true;
  b.Expiry = kNow + 3600;
  b.Commands = {"CMD_API_SHOW_USERS", "HTM_X"};
  b.IPs = {"10.0.0.0/8"};
  Create(b);
  // Still listed, with an empty creator, no permissions and the epoch as its creation time.
  dir_.MkdirAll("data/users/alice/login_keys/c_empty");
  // The link points to a real key directory, yet d_link must not appear in the list.
  ASSERT_EQ(::symlink(dir_.Path("data/users/alice/login_keys/a_key").c_str(),
                      dir_.Path("data/users/alice/login_keys/d_link").c_str()),
            0);

  auto keys = LoginKeys(root_, "alice");
  ASSERT_TRUE(keys) << keys.error().message();
  std::vector<std::string> names;
  // Comparing the dumped text also checks the order of the fields and which ones are left out:
  // b_key has expiry 0 and so no expiry field.
  for (const auto& k : *keys) names.push_back(nlohmann::ordered_json(k).dump());
  using Clock = std::chrono::system_clock;
  // Expected times use the same formatter as the output, so this test does not pin the text form
  // of a time.
  const std::string created = FormatJSONTime(Clock::time_point(std::chrono::seconds(kNow)));
  const std::string expiry = FormatJSONTime(Clock::time_point(std::chrono::seconds(kNow + 3600)));
  const std::string epoch = FormatJSONTime(Clock::time_point());
  EXPECT_THAT(
      names, ElementsAre("{\"name\":\"a_key\",\"created_by\":\"alice\",\"created\":\"" + created +
                             "\",\"expiry\":\"" + expiry +
                             "\",\"client_read_only\":false,\"allow_htm\":true,\"commands\":[\"CMD_"
                             "API_SHOW_USERS\",\"HTM_X\"],\"ips\":[\"10.0.0.0/8\"]}",
                         "{\"name\":\"b_key\",\"created_by\":\"alice\",\"created\":\"" + created +
                             "\",\"client_read_only\":true,\"allow_htm\":false,\"commands\":[],"
                             "\"ips\":[]}",
                         "{\"name\":\"c_empty\",\"created_by\":\"\",\"created\":\"" + epoch +
                             "\",\"client_read_only\":false,\"allow_htm\":false,\"commands\":[],"
                             "\"ips\":[]}"));

  // Here the message repeats the rejected name, unlike the plain "invalid username" of
  // LoginKeyCandidates.
  auto bad = LoginKeys(root_, "../etc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid username \"../etc\"");
}

// Checks that what creation writes is what the sign-in lookup reads, with key.conf as the only
// link between the two.
TEST_F(LoginKeysManageTest, CreatedKeyIsFoundAtTheDoor) {
  LoginKeySpec spec;
  spec.Name = "door";
  spec.ReadOnly = true;
  spec.Commands = {"CMD_API_SHOW_USERS"};
  spec.MaxUses = 5;
  Create(spec);
  // The key has no ips list, so this address does not restrict it.
  auto c = LoginKeyCandidates(root_, "alice", "192.0.2.1", kNow);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0].Hash, kHash);
  EXPECT_TRUE((*c)[0].Meta.ReadOnly);
  EXPECT_EQ((*c)[0].MaxUses, 5);
}

}  // namespace
}  // namespace zorvik::da
