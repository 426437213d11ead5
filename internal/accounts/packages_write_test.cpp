/*
 * Checks the package text that toKV builds and the change sets planned for saves and deletes. The
 * PackageSpecTest cases need no files; the PackageWriteTest cases lay out lists and conf files in
 * a temporary tree, call a builder and inspect the planned commands, paths and contents. Apart
 * from the fault test, which applies its sets, plans are examined without being carried out, so a
 * test that needs a later state writes those files itself.
 */
#include "internal/accounts/packages_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/da/accounts.h"
#include "internal/da/applyfaults_testutil.h"
#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets the two fields that the builders read: the name picks the directory and the conf, and the
// level decides whether the allowance applies.
da::Account Acting(const std::string& name, const std::string& level) {
  da::Account a;
  a.Username = name;
  a.Level = level;
  return a;
}

TEST(PackageSpecTest, LimitTextsAreNormalised) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"1024.0", "1024"}, {" 1024 ", "1024"},         {"1.50", "1.5"}, {"abc", "unlimited"},
      {"", "unlimited"},  {"UNLIMITED", "unlimited"}, {"-5", "-5"},
  };
  // Padding and trailing zeros go, and text that is no number, the empty text included, becomes
  // "unlimited".
  for (const Case& c : cases) {
    PackageSpec spec{.Name = "p", .Limits = {{"quota", c.text}}};
    auto kv = spec.toKV(false);
    ASSERT_TRUE(kv) << c.text;
    EXPECT_EQ(kv->Get("quota"), c.want) << c.text;
    EXPECT_EQ(kv->Get("bandwidth"), "unlimited");  // absent key
  }
}

TEST(PackageSpecTest, UserPackageLeavesResellerKeysOut) {
  PackageSpec spec{.Name = "p",
                   .Limits = {{"nusers", "5"}, {"bogus", "1"}},
                   .Features = {{"dns", "ON"}, {"cgi", "yes"}, {"php", "Enabled"}, {"x", "on"}},
                   .IPMode = "assign",
                   .IPs = "3",
                   .DNS = "on"};
  auto kv = spec.toKV(false);
  ASSERT_TRUE(kv);
  // The count catches a stray key that the list below does not name: the limits without nusers,
  // the features without the reseller-only ones, and language.
  EXPECT_EQ(kv->Len(), 31u);
  for (const char* key : {"nusers", "dns", "ip", "ips", "userssh", "serverip", "oversell", "skin",
                          "email_daily_limit", "bogus", "x"}) {
    EXPECT_FALSE(kv->Has(key)) << key;
  }
  EXPECT_EQ(kv->Get("cgi"), "ON");
  EXPECT_EQ(kv->Get("php"), "ON");
  EXPECT_EQ(kv->Get("ssh"), "OFF");
  EXPECT_EQ(kv->Get("language"), "en");

  spec.Skin = "evolution";
  spec.EmailDailyLimit = "500";
  spec.Language = "pt_BR";
  kv = spec.toKV(false);
  ASSERT_TRUE(kv);
  // Two more than the 31 above, for skin and email_daily_limit; language was already there and
  // only changes its value.
  EXPECT_EQ(kv->Len(), 33u);
  EXPECT_EQ(kv->Get("language"), "pt_BR");
}

TEST(PackageSpecTest, ResellerPackageCarriesIPModeAndTopLevelSwitches) {
  PackageSpec spec{.Name = "r", .Features = {{"dns", "ON"}, {"oversell", "ON"}}};
  auto kv = spec.toKV(true);
  ASSERT_TRUE(kv);
  // Seven more than the 31 of a plain user package: nusers, userssh, dns, serverip, oversell, ip
  // and ips.
  EXPECT_EQ(kv->Len(), 38u);
  EXPECT_EQ(kv->Get("ip"), "shared");
  EXPECT_EQ(kv->Get("ips"), "0");
  EXPECT_EQ(kv->Get("dns"), "OFF");  // the top-level field decides, not features
  EXPECT_EQ(kv->Get("oversell"), "OFF");
  EXPECT_EQ(kv->Get("nusers"), "unlimited");

  spec.DNS = "yes";
  spec.IPMode = "sharedreseller";
  spec.IPs = "4";
  kv = spec.toKV(true);
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->Get("dns"), "ON");
  EXPECT_EQ(kv->Get("ip"), "sharedreseller");
  EXPECT_EQ(kv->Get("ips"), "4");
}

TEST(PackageSpecTest, Refusals) {
  struct Case {
    PackageSpec spec;
    bool reseller;
    const char* want;
  } cases[] = {
      {{.Name = ""}, false, "package name may contain letters, digits, . _ -"},
      {{.Name = "a/b"}, false, "package name may contain letters, digits, . _ -"},
      {{.Name = "p\n"}, false, "package name may contain letters, digits, . _ -"},
      {{.Name = "p", .Skin = "../x"}, false, "invalid skin"},
      {{.Name = "p", .Language = "en\nquota=1"}, false, "invalid language"},
      {{.Name = "p", .Language = "EN"}, false, "invalid language"},
      {{.Name = "p", .Language = "en_abcde"}, false, "invalid language"},
      {{.Name = "p", .EmailDailyLimit = "10\r"}, false, "invalid email_daily_limit"},
      {{.Name = "p", .EmailDailyLimit = "-1"}, false, "invalid email_daily_limit"},
      {{.Name = "p", .EmailDailyLimit = "1.5"}, false, "invalid email_daily_limit"},
      {{.Name = "p", .IPMode = "Shared"}, true, "ip mode must be shared, assign or sharedreseller"},
      {{.Name = "p", .IPs = "2\nx=1"}, true, "invalid ips"},
      {{.Name = "p", .IPs = "two"}, true, "invalid ips"},
  };
  // Each case breaks a single rule and leaves the other fields valid or at their defaults, so the
  // message shows which check refused it. The values with a line break stand for attempts to add a
  // second line to the file.
  for (const Case& c : cases) {
    auto kv = c.spec.toKV(c.reseller);
    ASSERT_FALSE(kv) << c.want;
    EXPECT_EQ(kv.error().message(), c.want);
  }
  // The user package ignores the reseller fields altogether.
  EXPECT_TRUE((PackageSpec{.Name = "p", .IPMode = "bogus", .IPs = "x"}.toKV(false)));
}

class PackageWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset both here and in TearDown, so that a test neither inherits path settings nor passes
    // its own on to the next.
    da::ResetPathSettingsForTesting();
    dir_.MkdirAll("data/admin");
    dir_.MkdirAll("data/users");
    root_ = da::Root::Open(dir_.path());
  }
  void TearDown() override { da::ResetPathSettingsForTesting(); }
  void Write(const std::string& rel, const std::string& content) {
    dir_.WriteFile(rel, content, 0600);
  }
  // Change sets hold full paths, so expected ones are built from the temporary directory.
  std::string P(const std::string& rel) const { return dir_.Path(rel); }

  testing::TempDir dir_;
  da::Root root_;
  // res1_ is held to its reseller.conf when it saves; admin_ skips that check and may manage
  // reseller packages.
  da::Account res1_ = Acting("res1", "reseller");
  da::Account admin_ = Acting("admin", "admin");
};

TEST_F(PackageWriteTest, SaveNewNameWritesFileAndSortedList) {
  Write("data/users/res1/packages.list", "zeta\n\nalpha\n");
  PackageSpec spec{.Name = "gold", .Limits = {{"quota", "100"}}};
  // res1 has no reseller.conf here, so the limits the spec leaves out, which become "unlimited",
  // are checked against nothing.
  auto set = SaveUserPackage(root_, res1_, spec);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Save package gold");
  ASSERT_EQ(set->Cmds.size(), 1u);
  EXPECT_EQ(set->Cmds[0].Path, "/bin/mkdir");
  EXPECT_THAT(set->Cmds[0].Args, ElementsAre("-p", P("data/users/res1/packages")));
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_EQ(set->Files[0].Path, P("data/users/res1/packages/gold.pkg"));
  EXPECT_EQ(set->Files[0].Mode, 0600u);
  EXPECT_EQ(set->Files[0].Why, "package file");
  // The line breaks on both sides make this match a whole line and not the tail of a longer key.
  EXPECT_THAT(set->Files[0].Data, HasSubstr("\nquota=100\n"));
  EXPECT_TRUE(set->Files[0].Data.starts_with("aftp=OFF\nauto_security_txt=OFF\nbandwidth="));
  EXPECT_EQ(set->Files[1].Path, P("data/users/res1/packages.list"));
  // The blank line of the old list is gone, and gold is sorted in between the two older names.
  EXPECT_EQ(set->Files[1].Data, "alpha\ngold\nzeta\n");
  EXPECT_EQ(set->Files[1].Why, "packages.list");
  EXPECT_FALSE(set->Files[1].Owner.empty());  // ownerOfDataFiles of data/users
}

// A package saved through the fault table: afterwards the same save
// plans and applies and lists the package once.
TEST_F(PackageWriteTest, SaveUnderFaultsLeavesOldOrNew) {
  PackageSpec spec{.Name = "gold", .Limits = {{"quota", "100"}}};
  // Removes the whole res1 tree, including any packages directory an earlier round made, so that
  // each round starts from the same list and no package file.
  auto reset = [&] {
    std::filesystem::remove_all(P("data/users/res1"));
    Write("data/users/res1/packages.list", "zeta\n\nalpha\n");
  };
  // Plans afresh from the tree as it stands, so a plan made after a fault sees whatever the broken
  // save left behind.
  auto plan = [&] {
    auto set = SaveUserPackage(root_, res1_, spec);
    EXPECT_TRUE(set) << set.error().message();
    // EXPECT does not leave the lambda, and ASSERT cannot be used where a value is returned, so a
    // failed plan hands back an empty set.
    return set.value_or(da::ChangeSet{});
  };
  // The expected list is the same wherever the fault struck: a list still without gold gains it,
  // and one that already has it is not rewritten.
  auto recover = [&](const std::string& where) {
    auto out = da::Apply(root_, platform::CancelToken(), plan(), P("backups"));
    ASSERT_TRUE(out.ok()) << where << ": " << out.err->message();
    EXPECT_EQ(testing::ReadFileOrEmpty(P("data/users/res1/packages.list")), "alpha\ngold\nzeta\n")
        << where;
  };
  da::testutil::RunFaultTable(root_, P("backups"), reset, plan, recover);
}

TEST_F(PackageWriteTest, SaveExistingNameRewritesOnlyThePackageFile) {
  Write("data/users/res1/packages.list", "gold\n");
  auto set = SaveUserPackage(root_, res1_, {.Name = "gold"});
  ASSERT_TRUE(set);
  // gold is already listed, so the set holds the package file and no list.
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_EQ(set->Files[0].Path, P("data/users/res1/packages/gold.pkg"));
  // Another letter case is another package.
  set = SaveUserPackage(root_, res1_, {.Name = "Gold"});
  ASSERT_TRUE(set);
  ASSERT_EQ(set->Files.size(), 2u);
  // Capitals sort before small letters, so Gold comes first.
  EXPECT_EQ(set->Files[1].Data, "Gold\ngold\n");
}

TEST_F(PackageWriteTest, AnUnreadableListStopsTheSave) {
  dir_.MkdirAll("data/users/res1/packages.list");
  EXPECT_FALSE(SaveUserPackage(root_, res1_, {.Name = "gold"}));
  dir_.MkdirAll("data/admin/packages.list");
  EXPECT_FALSE(SaveResellerPackage(root_, admin_, {.Name = "r"}));
  // There is no reseller.list, so no reseller holds the package and the delete gets as far as
  // reading packages.list.
  EXPECT_FALSE(DeleteResellerPackage(root_, admin_, "r"));
}

TEST_F(PackageWriteTest, ResellerAllowance) {
  // One finite limit, one unlimited, and switches both off and on; inode is left out so that a
  // limit the conf lacks can be seen to pass.
  Write("data/users/res1/reseller.conf",
        "bandwidth=1000\nquota=unlimited\nuserssh=OFF\ncgi=OFF\nphp=ON\n");
  struct Case {
    PackageSpec spec;
    const char* want;  // "" = passes
  } cases[] = {
      {{.Name = "p", .Limits = {{"bandwidth", "1000"}, {"quota", "5"}, {"inode", "9"}}}, ""},
      {{.Name = "p", .Limits = {{"bandwidth", "1001"}}},
       "bandwidth exceeds your reseller allowance of 1000"},
      {{.Name = "p", .Limits = {{"bandwidth", "unlimited"}}},
       "bandwidth exceeds your reseller allowance of 1000"},
      {{.Name = "p", .Limits = {{"bandwidth", "1"}}, .Features = {{"php", "ON"}}}, ""},
      {{.Name = "p", .Limits = {{"bandwidth", "1"}}, .Features = {{"cgi", "ON"}}},
       "feature cgi is not in your reseller allowance"},
      {{.Name = "p", .Limits = {{"bandwidth", "1"}}, .Features = {{"ssh", "ON"}}},
       "shell access is not in your reseller allowance"},
  };
  // The feature cases state bandwidth as 1 because limits are checked first: left out, it would be
  // "unlimited" and refused against 1000 before a feature was looked at.
  for (const Case& c : cases) {
    auto set = SaveUserPackage(root_, res1_, c.spec);
    if (*c.want == 0) {
      // gtest evaluates the streamed message only when the expectation fails, so error() is not
      // called on a good result.
      EXPECT_TRUE(set) << set.error().message();
    } else {
      ASSERT_FALSE(set) << c.want;
      EXPECT_EQ(set.error().message(), c.want);
    }
    // Administrators are not limited.
    EXPECT_TRUE(SaveUserPackage(root_, admin_, c.spec)) << c.want;
  }

  // Oversell lifts the limits, not the features.
  Write("data/users/res1/reseller.conf", "bandwidth=1000\noversell=ON\nuserssh=ON\ncgi=OFF\n");
  // The unstated bandwidth is "unlimited" against 1000, which only oversell lets through. ssh
  // passes because userssh is on, although the conf has no ssh key.
  EXPECT_TRUE(
      SaveUserPackage(root_, res1_, {.Name = "p", .Features = {{"ssh", "on"}}}));  // all unlimited
  EXPECT_EQ(
      SaveUserPackage(root_, res1_, {.Name = "p", .Features = {{"cgi", "on"}}}).error().message(),
      "feature cgi is not in your reseller allowance");
}

TEST_F(PackageWriteTest, DeleteUserPackage) {
  // Deliberately unsorted, to show that a delete keeps the order where a save would sort.
  Write("data/users/res1/packages.list", "b\ngold\na\n");
  Write("data/users/res1/users.list", "u1\nu2\n");
  Write("data/users/u1/user.conf", "username=u1\npackage=GOLD\n");
  Write("data/users/u2/user.conf", "username=u2\npackage=gold\n");
  // u1 holds the name in capitals and still counts, so both users appear in the message.
  auto set = DeleteUserPackage(root_, res1_, "gold");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "package is in use by u1, u2");

  // With both users moved to other packages nothing holds gold any more, and the delete can be
  // planned.
  Write("data/users/u1/user.conf", "username=u1\npackage=b\n");
  Write("data/users/u2/user.conf", "username=u2\npackage=a\n");
  set = DeleteUserPackage(root_, res1_, "gold");  // its file is missing: no matter
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Delete package gold");
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_TRUE(set->Files[0].Delete);
  EXPECT_EQ(set->Files[0].Path, P("data/users/res1/packages/gold.pkg"));
  EXPECT_EQ(set->Files[1].Data, "b\na\n");  // order kept
  EXPECT_TRUE(set->Cmds.empty());

  // Not listed: not found, even with a file.
  Write("data/users/res1/packages/c.pkg", "quota=1\n");
  EXPECT_TRUE(DeleteUserPackage(root_, res1_, "c").error().Is(kNotFound));
  // The name is refused before any file is read, so this is not reported as not found.
  EXPECT_EQ(DeleteUserPackage(root_, res1_, "../c").error().message(), "invalid package name");

  // The only package: the list stays as an empty file.
  Write("data/users/res1/packages.list", "gold\n");
  set = DeleteUserPackage(root_, res1_, "gold");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Files[1].Data, "");
  // An empty file is written in place of the old list; the list itself is not deleted.
  EXPECT_FALSE(set->Files[1].Delete);
}

TEST_F(PackageWriteTest, ResellerPackages) {
  // The level is checked first, so res1 is refused although the tree holds no package or list yet.
  EXPECT_EQ(SaveResellerPackage(root_, res1_, {.Name = "r"}).error().message(),
            "only administrators manage reseller packages");
  EXPECT_EQ(DeleteResellerPackage(root_, res1_, "r").error().message(),
            "only administrators manage reseller packages");

  auto set = SaveResellerPackage(root_, admin_, {.Name = "r", .IPMode = "assign"});
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Save reseller package r");
  EXPECT_THAT(set->Cmds[0].Args, ElementsAre("-p", P("data/admin/packages")));
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_EQ(set->Files[0].Path, P("data/admin/packages/r.pkg"));
  EXPECT_THAT(set->Files[0].Data, HasSubstr("\nip=assign\n"));
  // No packages.list exists yet; it reads as empty, and the save starts it with this one name.
  EXPECT_EQ(set->Files[1].Data, "r\n");

  Write("data/admin/packages.list", "r\ns\n");
  // res0 has no reseller.conf and does not end the search, which goes on to res1 and res2.
  Write("data/admin/reseller.list", "res0\nres1\nres2\n");
  Write("data/users/res1/reseller.conf", "package=R\n");  // other case: no block
  Write("data/users/res2/reseller.conf", "package=r\n");
  EXPECT_EQ(DeleteResellerPackage(root_, admin_, "r").error().message(),
            "package is in use by reseller res2");
  // With res2 on another package only res1's "R" is left, which differs in case and does not
  // block.
  Write("data/users/res2/reseller.conf", "package=s\n");
  set = DeleteResellerPackage(root_, admin_, "r");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Delete reseller package r");
  EXPECT_EQ(set->Files[0].Path, P("data/admin/packages/r.pkg"));
  EXPECT_TRUE(set->Files[0].Delete);
  EXPECT_EQ(set->Files[1].Data, "s\n");
  // No reseller uses zz, so the search finds nothing and the answer comes from the list, which
  // lacks the name.
  EXPECT_TRUE(DeleteResellerPackage(root_, admin_, "zz").error().Is(kNotFound));
}

}  // namespace
}  // namespace zorvik::accounts
