#include "internal/da/cache_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "internal/da/data_owner.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using zorvik::testing::TempDir;

constexpr std::string_view kBobLine =
    "bob=bandwidth=12.5+%2F+unlimited&creator=admin&date_created=100&default=alpha.test"
    "&email_daily_limit=500&email_deliveries_outgoing=0&inode=50+%2F+unlimited&ip=192.0.2.10"
    "&ips=192.0.2.10%3Cbr%3E&list=alpha.test%3Cbr%3Ebeta.test%3Cbr%3E&mysql=1+%2F+10"
    "&package=basic&quota=3+%2F+100&suspended=No&type=user&vdomains=2+%2F+5\n";

class CacheTree {
 public:
  CacheTree() : root_(Root::Open(dir_.path())) { dir_.MkdirAll("data/admin"); }

  const Root& root() const { return root_; }
  TempDir& dir() { return dir_; }

  void Write(std::string_view rel, std::string_view content) { dir_.WriteFile(rel, content); }
  void WriteCache(std::string_view content) { Write("data/admin/show_all_users.cache", content); }

  // The account of the worked example.
  void AddBob() {
    Write("data/users/bob/user.conf",
          "username=bob\nusertype=user\ncreator=admin\npackage=basic\ndomain=alpha.test\n"
          "ip=192.0.2.10\ndate_created=100\nemail_daily_limit=500\n"
          "bandwidth=unlimited\nquota=100\ninode=unlimited\nvdomains=5\nmysql=10\n");
    Write("data/users/bob/user.usage", "bandwidth=12.5\nquota=3\ninode=50\nvdomains=2\nmysql=1\n");
    Write("data/users/bob/domains.list", "alpha.test\nbeta.test\n");
  }
  // A plain account whose line is "<name>=...&package=<package>...".
  void AddSimple(std::string_view name, std::string_view package) {
    std::string n(name);
    Write("data/users/" + n + "/user.conf",
          "usertype=user\npackage=" + std::string(package) + "\n");
  }

  // The one file write of a planned rebuild, checked for its fixed parts.
  std::string Planned(std::string_view name) {
    auto set = RebuildShowAllUsersCache(root_, name);
    EXPECT_TRUE(set.has_value()) << set.error().message();
    if (!set) return "";
    EXPECT_EQ(set->Title, "Rebuild show_all_users.cache");
    EXPECT_TRUE(set->Tasks.empty() && set->Cmds.empty() && set->SQL.empty());
    EXPECT_EQ(set->Files.size(), 1u);
    if (set->Files.size() != 1) return "";
    const FileChange& f = set->Files[0];
    EXPECT_EQ(f.Path, dir_.Path("data/admin/show_all_users.cache"));
    EXPECT_EQ(f.Mode, 0600u);
    EXPECT_FALSE(f.Delete);
    EXPECT_EQ(f.Owner, ownerOfDataFiles(root_));
    EXPECT_EQ(f.Why, "Show All Users cache");
    return f.Data;
  }

 private:
  TempDir dir_;
  Root root_;
};

TEST(FmtUsed, ShortestWithoutExponent) {
  struct Case {
    double v;
    std::string_view want;
  } cases[] = {
      {3, "3"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {0, "0"},
      {-2, "-2"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtUsed(c.v), c.want) << c.v;
}

TEST(ShowAllUsersCache, WorkedExampleWithoutCache) {
  CacheTree tree;
  tree.AddBob();
  EXPECT_EQ(tree.Planned("bob"), kBobLine);
}

TEST(ShowAllUsersCache, RecordForms) {
  CacheTree tree;
  // An administrator, suspended, no creation date, no domains or addresses,
  // nothing used of an unlimited bandwidth; limits not set read as 0.
  tree.Write("data/users/root1/user.conf",
             "usertype=admin\nsuspended=yes\nip=\nbandwidth=unlimited\n");
  std::string line = tree.Planned("root1");
  EXPECT_EQ(line,
            "root1=bandwidth=0+%2F+unlimited&creator=&default=&email_daily_limit=1000"
            "&email_deliveries_outgoing=0&inode=0+%2F+0&ip=&ips=&list="
            "&mysql=0+%2F+0&package=&quota=0+%2F+0&suspended=Yes&type=reseller"
            "&vdomains=0+%2F+0\n");
}

TEST(ShowAllUsersCache, OneAccountKeepsTheOtherLines) {
  CacheTree tree;
  tree.AddBob();
  tree.AddSimple("dave", "new");
  tree.WriteCache("alice=package=a\nbob=package=old\ncarol=package=c\n");

  // bob's line is replaced where it stands.
  std::string data = tree.Planned("bob");
  EXPECT_EQ(data, "alice=package=a\n" + std::string(kBobLine) + "carol=package=c\n");

  // dave has no line: appended at the end.
  data = tree.Planned("dave");
  EXPECT_TRUE(data.starts_with("alice=package=a\nbob=package=old\ncarol=package=c\ndave="));
  EXPECT_NE(data.find("&package=new&"), std::string::npos);

  // carol has a line but no user.conf: her line goes, the order stays.
  EXPECT_EQ(tree.Planned("carol"), "alice=package=a\nbob=package=old\n");

  // Neither an account nor a line: the file as it was.
  EXPECT_EQ(tree.Planned("nobody"), "alice=package=a\nbob=package=old\ncarol=package=c\n");
}

TEST(ShowAllUsersCache, OneAccountErrors) {
  CacheTree tree;
  tree.AddBob();
  auto invalid = RebuildShowAllUsersCache(tree.root(), "Bad");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "invalid username \"Bad\"");

  // A summary that fails (user.usage unreadable) fails the single rebuild.
  tree.dir().MkdirAll("data/users/eve/user.usage");
  tree.Write("data/users/eve/user.conf", "usertype=user\n");
  EXPECT_FALSE(RebuildShowAllUsersCache(tree.root(), "eve").has_value());
}

TEST(ShowAllUsersCache, DamagedLineBlocksOnlyOneAccountRebuilds) {
  CacheTree tree;
  tree.AddBob();
  tree.WriteCache("alice=package=a\nbroken=a=%zz\n");
  auto one = RebuildShowAllUsersCache(tree.root(), "bob");
  ASSERT_FALSE(one.has_value());
  EXPECT_TRUE(one.error().message().starts_with(tree.dir().Path("data/admin/show_all_users.cache") +
                                                ": bad record \"broken\": "))
      << one.error().message();

  // The whole rebuild does not read the old cache.
  EXPECT_EQ(tree.Planned(""), kBobLine);
}

TEST(ShowAllUsersCache, WholeRebuild) {
  CacheTree tree;
  tree.AddBob();
  tree.AddSimple("alice", "a");
  tree.AddSimple("carol", "c");
  tree.dir().MkdirAll("data/users/carol/user.usage");     // summary fails: no line
  tree.dir().MkdirAll("data/users/dave/user.conf");       // does not load: no line
  tree.WriteCache("zed=package=z\nalice=package=old\n");  // old lines play no part
  std::string data = tree.Planned("");
  EXPECT_TRUE(data.starts_with("alice=")) << data;
  EXPECT_NE(data.find("&package=a&"), std::string::npos);
  EXPECT_TRUE(data.ends_with(kBobLine)) << data;
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 2);

  // No accounts: an empty file.
  CacheTree empty;
  empty.dir().MkdirAll("data/users");
  EXPECT_EQ(empty.Planned(""), "");
}

TEST(ShowAllUsersCache, WholeRebuildFailsWhenAccountsCannotBeListed) {
  // Without data/users, planning an empty cache would wipe every line.
  CacheTree tree;
  tree.WriteCache("alice=package=a\n");
  EXPECT_FALSE(RebuildShowAllUsersCache(tree.root(), "").has_value());
}

}  // namespace
}  // namespace zorvik::da
