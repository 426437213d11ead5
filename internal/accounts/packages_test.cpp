/*
 * Checks the reading half of the package code against real files in a temporary data tree. Each
 * test writes list files, .pkg files or user.conf files through the fixture and then calls the
 * loaders with the fixture's root. Between them the tests fix how one package is parsed, which
 * packages a list yields and which users carry a package. They also hold apart a file that is
 * missing from one that exists but cannot be read, which is an error.
 */
#include "internal/accounts/packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MkdirAll("data/admin");
    dir_.MkdirAll("data/users");
    root_ = da::Root::Open(dir_.path());
  }
  void Write(const std::string& rel, const std::string& content) {
    dir_.WriteFile(rel, content, 0600);
  }
  void UserConf(const std::string& user, const std::string& package) {
    Write("data/users/" + user + "/user.conf", "username=" + user + "\npackage=" + package + "\n");
  }

  // Declared before root_, which is opened on this directory; members are destroyed in reverse
  // order, so root_ goes first.
  testing::TempDir dir_;
  da::Root root_;
};

TEST_F(PackagesTest, ReadsEveryFieldAndKeepsUnknownKeys) {
  Write("data/users/res1/packages/gold.pkg",
        "bandwidth=unlimited\nquota=500\nnusers=2.5\ncgi=ON\nssh=off\nskin=evolution\n"
        "email_daily_limit=200\nextra_key=kept\nquota=600\n");
  auto p = LoadUserPackage(root_, "res1", "gold");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Name, "gold");
  EXPECT_EQ(p->Owner, "res1");
  EXPECT_TRUE(p->Limits.at("bandwidth").Unlimited);
  EXPECT_EQ(p->Limits.at("quota").Value, 600);  // a later line of a key wins
  // bandwidth, quota and nusers: the second quota line replaces the value and adds no entry.
  EXPECT_EQ(p->Limits.size(), 3u);
  EXPECT_TRUE(p->Features.at("cgi"));
  EXPECT_FALSE(p->Features.at("ssh"));
  EXPECT_EQ(p->Features.size(), 2u);
  EXPECT_EQ(p->Skin, "evolution");
  EXPECT_EQ(p->Language, "");  // no default on reading
  EXPECT_EQ(p->EmailDailyLimit, 200);
  EXPECT_EQ(p->Raw.at("extra_key"), "kept");

  // The dump fixes member order as well as values. An unlimited limit is written as a string and a
  // finite one as a number, and raw keeps the text of the file, so cgi is true under features but
  // "ON" under raw.
  nlohmann::ordered_json j = *p;
  EXPECT_EQ(j.dump(),
            R"({"name":"gold","owner":"res1","limits":{"bandwidth":"unlimited","nusers":2.5,)"
            R"("quota":600},"features":{"cgi":true,"ssh":false},"skin":"evolution",)"
            R"("language":"","email_daily_limit":200,"raw":{"bandwidth":"unlimited","cgi":"ON",)"
            R"("email_daily_limit":"200","extra_key":"kept","nusers":"2.5","quota":"600",)"
            R"("skin":"evolution","ssh":"off"}})");
}

TEST_F(PackagesTest, EmailDailyLimitThatIsNotAnIntegerReadsAsZero) {
  // A word, a fraction and an empty value. "1.5" is not cut down to 1, and none of the three makes
  // the load fail.
  for (const char* value : {"lots", "1.5", ""}) {
    Write("data/admin/packages/r.pkg", std::string("email_daily_limit=") + value + "\n");
    auto p = LoadResellerPackage(root_, "r");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->EmailDailyLimit, 0) << value;
    EXPECT_EQ(p->Owner, "");
  }
}

TEST_F(PackagesTest, RefusesBadNamesBeforeReading) {
  struct Case {
    std::string reseller, name, want;
  } cases[] = {
      {"Res1", "gold", "invalid username \"Res1\""},
      {"../x", "gold", "invalid username \"../x\""},
      {"res1", "../gold", "invalid package name \"../gold\""},
      {"res1", ".hidden", "invalid package name \".hidden\""},
      {"res1", "", "invalid package name \"\""},
      {"res1", std::string(65, 'a'), "invalid package name \"" + std::string(65, 'a') + "\""},
      {"res1", "gold\n", "invalid package name \"gold\\n\""},
  };
  // No package file exists in this tree, so the exact messages show that the name itself was
  // refused. A line break in a name comes back escaped in the message.
  for (const Case& c : cases) {
    auto p = LoadUserPackage(root_, c.reseller, c.name);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().message(), c.want);
  }
  EXPECT_EQ(LoadResellerPackage(root_, "a/b").error().message(), "invalid package name \"a/b\"");
  EXPECT_EQ(UserPackages(root_, "Bad").error().message(), "invalid username \"Bad\"");
  // 64 characters is the longest name accepted; the table above refuses 65.
  EXPECT_TRUE(ValidPackageName(std::string(64, 'a')));
  EXPECT_TRUE(ValidPackageName("9.x_y-z"));
}

TEST_F(PackagesTest, MissingFileIsNotFoundAndOtherErrorsStayAsTheyAre) {
  // Not even the packages directory exists here, so a missing parent counts as not found too.
  auto p = LoadUserPackage(root_, "res1", "none");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(kNotFound));
  EXPECT_TRUE(LoadResellerPackage(root_, "none").error().Is(kNotFound));

  // A directory where the file should be: a read error, not "not found".
  dir_.MkdirAll("data/admin/packages/dir.pkg");
  auto d = LoadResellerPackage(root_, "dir");
  ASSERT_FALSE(d);
  EXPECT_FALSE(d.error().Is(kNotFound));
}

TEST_F(PackagesTest, ListsFollowTheListFileAndSkipMissingFiles) {
  EXPECT_THAT(*AllUserPackages(root_, "res1"), IsEmpty());  // no packages.list
  EXPECT_THAT(*AllResellerPackages(root_), IsEmpty());

  // The blank line is dropped and the spaces around gold are trimmed.
  Write("data/users/res1/packages.list", "zeta\n\n  gold \nmissing\nGold\n");
  Write("data/users/res1/packages/zeta.pkg", "quota=1\n");
  Write("data/users/res1/packages/gold.pkg", "quota=2\n");
  Write("data/users/res1/packages/Gold.pkg", "quota=3\n");
  Write("data/users/res1/packages/unlisted.pkg", "quota=4\n");
  // The names come from the list alone, so "missing" stays in although it has no file; only
  // loading the packages drops it.
  EXPECT_THAT(*UserPackages(root_, "res1"), ElementsAre("zeta", "gold", "missing", "Gold"));
  auto all = AllUserPackages(root_, "res1");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);  // "missing" left out, list order kept
  EXPECT_EQ((*all)[0].Name, "zeta");
  EXPECT_EQ((*all)[1].Limits.at("quota").Value, 2);
  // Names that differ only in case are two packages with two files.
  EXPECT_EQ((*all)[2].Name, "Gold");
  EXPECT_EQ((*all)[2].Limits.at("quota").Value, 3);
  // A single package is read whether or not the list names it.
  EXPECT_TRUE(LoadUserPackage(root_, "res1", "unlisted"));

  Write("data/admin/packages.list", "r1\nr2\n");
  Write("data/admin/packages/r2.pkg", "nusers=5\n");
  auto resellers = AllResellerPackages(root_);
  ASSERT_TRUE(resellers);
  ASSERT_EQ(resellers->size(), 1u);
  EXPECT_EQ((*resellers)[0].Name, "r2");
}

TEST_F(PackagesTest, AnUnreadableListIsAnError) {
  dir_.MkdirAll("data/users/res1/packages.list");  // a directory: cannot be read as a list
  EXPECT_FALSE(AllUserPackages(root_, "res1"));
  dir_.MkdirAll("data/admin/packages.list");
  EXPECT_FALSE(AllResellerPackages(root_));
}

TEST_F(PackagesTest, PackageUsersMatchWithoutRegardToCase) {
  // ghost is listed but has no user.conf, and is passed over without failing the call.
  Write("data/users/res1/users.list", "u1\nu2\nu3\nu4\nghost\nu5\n");
  UserConf("u1", "GOLD");
  UserConf("u2", "silver");
  UserConf("u3", "gold");
  UserConf("u4",
           "\xE2\x84\xAA"
           "old");  // KELVIN SIGN folds to k, not g
  UserConf("u5", "Gold");
  EXPECT_THAT(*PackageUsers(root_, "res1", "gold"), ElementsAre("u1", "u3", "u5"));
  // The Kelvin sign is a k in simple case folding.
  UserConf("u4",
           "\xE2\x84\xAA"
           "ilo");
  // The Kelvin sign takes three bytes in UTF-8 and k takes one, so the match compares folded
  // characters and not bytes.
  EXPECT_THAT(*PackageUsers(root_, "res1", "kilo"), ElementsAre("u4"));
  EXPECT_THAT(*PackageUsers(root_, "res1", "none"), IsEmpty());
  // A reseller without a users.list has no users, which is an empty result; a list that cannot be
  // read is an error, as below.
  EXPECT_THAT(*PackageUsers(root_, "nolist", "gold"), IsEmpty());

  dir_.MkdirAll("data/users/res2/users.list");
  EXPECT_FALSE(PackageUsers(root_, "res2", "gold"));
  EXPECT_FALSE(PackageUsers(root_, "Bad", "gold"));
}

}  // namespace
}  // namespace zorvik::accounts
