/*
 * Runs the in-process file tools against a real temporary tree as root and checks the result on
 * disk. The fixture builds a home root holding the home of alice and a sibling folder with one
 * file in it, then points home_root there. The tests call the four functions directly, or through
 * RunInHome with command lines, and the last one also goes through Apply. Where links are
 * involved, the file in the outside folder is the witness: it must keep its place and its root
 * owner whatever a link inside the home names.
 */
#include "internal/da/homeops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/da/changeset.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link's own owner is seen rather than its target's. On failure the check is
// recorded and a zeroed struct comes back; a later comparison with uid 0 would then pass, and only
// the recorded failure fails the test.
struct stat Stat(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// A home root with the home of "alice" (owned 4242:4343 when root) and a
// folder outside every home.
class HomeOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running, while TearDown still runs.
    if (::geteuid() != 0) GTEST_SKIP() << "the file tools need root to set owners";
    home_ = dir_.MkdirAll("home/alice");
    // The two ids differ from each other and from root's 0, so a folder left to root or a swapped
    // uid and gid would show.
    ASSERT_EQ(::chown(home_.c_str(), 4242, 4343), 0);
    outside_ = dir_.MkdirAll("outside");
    dir_.WriteFile("outside/keep", "keep\n");
    SetPathSetting("home_root", dir_.Path("home"));
  }
  // Keeps this test's home root from staying in force for later tests in the same process.
  void TearDown() override { ResetPathSettingsForTesting(); }

  // `target` is stored as text and need not exist yet; a relative one is resolved from the folder
  // that holds the link. The assertion inside returns from this helper only, not from the calling
  // test.
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), (home_ + "/" + rel).c_str()), 0) << rel;
  }

  testing::TempDir dir_;
  std::string home_, outside_;
};

TEST_F(HomeOpsTest, MkdirGivesFoldersOnTheWayTheHomesOwner) {
  const std::string box = home_ + "/imap/a.test/info";
  ASSERT_TRUE(MkdirInHome(box, 0770, true).has_value());
  // Both folders are made on the way, so they get 0755 and not the 0770 asked for the last one.
  // The mask 07777 also covers the setuid, setgid and sticky bits, which must be clear.
  for (const std::string& p : {home_ + "/imap", home_ + "/imap/a.test"}) {
    struct stat st = Stat(p);
    EXPECT_EQ(st.st_uid, 4242u) << p;
    EXPECT_EQ(st.st_gid, 4343u) << p;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
  // Exact mode: a umask of 022 applied to 0770 would leave 0750 here.
  EXPECT_EQ(Stat(box).st_mode & 07777, 0770u);
  // -p on an existing folder leaves its mode; without -p it is an error.
  ASSERT_EQ(::chmod(box.c_str(), 0700), 0);
  EXPECT_TRUE(MkdirInHome(box, 0770, true).has_value());
  EXPECT_EQ(Stat(box).st_mode & 07777, 0700u);
  // The same path without `parents` must report EEXIST, and a path whose parent x is missing must
  // report ENOENT, so callers can tell the two by errno.
  auto again = MkdirInHome(box, 0770, false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Errno(), EEXIST);
  auto no_parent = MkdirInHome(home_ + "/x/y", std::nullopt, false);
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().Errno(), ENOENT);
}

TEST_F(HomeOpsTest, LinksInTheWayAreRefused) {
  // One link leads out of the home and the other to a folder within it; both must be refused, as
  // what counts is the link and not where it ends.
  Link(outside_, "out");
  Link(home_ + "/real", "inner");
  dir_.MkdirAll("home/alice/real");
  dir_.WriteFile("home/alice/file", "x");
  Link("file", "filelink");
  struct Case {
    std::string what;
    Result<void> got;
  };
  // The calls run while the array is initialised, so all seven are over before the first check,
  // and the disk checks after the loop cover their joint effect.
  Case cases[] = {
      {"mkdir through a link", MkdirInHome(home_ + "/out/new", 0770, true)},
      {"mkdir through an inner link", MkdirInHome(home_ + "/inner/new", 0770, true)},
      {"chown of a link", ChownInHome(home_ + "/filelink", "1:1", false)},
      {"chown through a link", ChownInHome(home_ + "/out/keep", "1:1", false)},
      {"chmod of a link", ChmodInHome(home_ + "/filelink", 0777)},
      {"rm of a link", RemoveAllInHome(home_ + "/out")},
      {"rm through a link", RemoveAllInHome(home_ + "/out/keep")},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.what;
    EXPECT_TRUE(c.got.error().message().starts_with("refusing path \""))
        << c.what << ": " << c.got.error().message();
  }
  EXPECT_FALSE(fs::exists(outside_ + "/new"));
  EXPECT_TRUE(fs::exists(outside_ + "/keep"));
  // A followed link would have given this file to uid 1, and the one below would show 0777 from
  // the chmod case.
  EXPECT_EQ(Stat(outside_ + "/keep").st_uid, 0u);
  EXPECT_EQ(Stat(home_ + "/file").st_mode & 07777, 0644u);
}

TEST_F(HomeOpsTest, ChownRecursiveChangesLinksNotTheirTargets) {
  dir_.WriteFile("home/alice/tree/a/b/file", "x");
  // Placed two levels down so that the recursive walk meets it, not the path lookup.
  Link(outside_ + "/keep", "tree/a/link");
  ASSERT_TRUE(ChownInHome(home_ + "/tree", "5000:6000", true).has_value());
  for (const char* rel : {"/tree", "/tree/a", "/tree/a/b", "/tree/a/b/file", "/tree/a/link"}) {
    EXPECT_EQ(Stat(home_ + rel).st_uid, 5000u) << rel;
    EXPECT_EQ(Stat(home_ + rel).st_gid, 6000u) << rel;
  }
  EXPECT_EQ(Stat(outside_ + "/keep").st_uid, 0u);
  // Without -R only the entry named.
  ASSERT_TRUE(ChownInHome(home_ + "/tree", "7000", false).has_value());
  EXPECT_EQ(Stat(home_ + "/tree").st_uid, 7000u);
  // Still 5000 from the recursive call above, while the parent moved on to 7000.
  EXPECT_EQ(Stat(home_ + "/tree/a").st_uid, 5000u);
}

TEST_F(HomeOpsTest, RemoveAllDeletesTheTreeAndNothingALinkLeadsTo) {
  dir_.WriteFile("home/alice/box/Maildir/cur/1", "m");
  dir_.WriteFile("home/alice/box/Maildir/new/2", "m");
  Link(outside_, "box/Maildir/out");
  // The trailing slash is deliberate input: "box/" must remove the same folder as "box".
  ASSERT_TRUE(RemoveAllInHome(home_ + "/box/").has_value());
  EXPECT_FALSE(fs::exists(home_ + "/box"));
  EXPECT_TRUE(fs::exists(outside_ + "/keep"));
  // A missing entry is done; the home itself is refused.
  EXPECT_TRUE(RemoveAllInHome(home_ + "/box").has_value());
  // A missing parent counts as done too, not just a missing last component.
  EXPECT_TRUE(RemoveAllInHome(home_ + "/no/such/parent").has_value());
  auto whole = RemoveAllInHome(home_);
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(fs::exists(home_));
}

TEST_F(HomeOpsTest, CommandsOnHomePathsRunInProcess) {
  auto cmd = [](std::string path, std::vector<std::string> args) {
    Command c;
    c.Path = std::move(path);
    c.Args = std::move(args);
    return c;
  };
  // Not the four tools, or no path in a home: a process, as before.
  EXPECT_FALSE(internal::RunInHome(cmd("/bin/cp", {home_ + "/a", home_ + "/b"})).has_value());
  // This path is below the temporary directory but outside home_root, so nullopt comes back and
  // the folder is not made.
  EXPECT_FALSE(internal::RunInHome(cmd("/bin/mkdir", {"-p", dir_.Path("x")})).has_value());
  // Each entry has one thing that is not understood: a symbolic mode, an unknown option, a path
  // outside the homes, or a bundle such as "-rfv" where r and f are known and v is not.
  struct Bad {
    std::vector<std::string> args;
    std::string path;
  } bad[] = {
      {{"-p", "-m", "u+rwx", home_ + "/x"}, "/bin/mkdir"},
      {{"-v", home_ + "/x"}, "/bin/mkdir"},
      {{"-p", home_ + "/x", dir_.Path("x")}, "/bin/mkdir"},
      {{"g+w", home_ + "/x"}, "/bin/chmod"},
      {{"-rfv", home_ + "/x"}, "/bin/rm"},
      {{"-hL", "1:1", home_ + "/x"}, "/bin/chown"},
  };
  // The result has two layers: the outer optional says the command was taken in-process, the inner
  // result says how it went. A rejected command must have the outer one set, or it would run as a
  // process instead.
  for (const Bad& b : bad) {
    auto got = internal::RunInHome(cmd(b.path, b.args));
    ASSERT_TRUE(got.has_value()) << b.path;
    ASSERT_FALSE(got->has_value()) << b.path;
    EXPECT_EQ(got->error().message(), "unsupported arguments");
  }
  // The mixed command names this folder first, so finding it here would mean work began before the
  // arguments were checked.
  EXPECT_FALSE(fs::exists(home_ + "/x"));
  // Cleaned, this path would be x in alice's own home, yet the ".." alone must fail it, and
  // in-process rather than as nullopt.
  auto traversing = internal::RunInHome(cmd("/bin/mkdir", {"-p", home_ + "/../alice/x"}));
  ASSERT_TRUE(traversing.has_value());
  EXPECT_FALSE(traversing->has_value());

  // chown -h changes the entry named; a link named gets the owner itself (a
  // new account's public_html link), never its target.
  dir_.MkdirAll("home/alice/own");
  Link(outside_ + "/keep", "own-link");
  auto own = internal::RunInHome(cmd("/bin/chown", {"-h", "5000:6000", home_ + "/own"}));
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->has_value());
  EXPECT_EQ(Stat(home_ + "/own").st_uid, 5000u);
  auto linked = internal::RunInHome(cmd("/bin/chown", {"-h", "5000:6000", home_ + "/own-link"}));
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(linked->has_value());
  struct stat link_st;
  ASSERT_EQ(::lstat((home_ + "/own-link").c_str(), &link_st), 0);
  EXPECT_EQ(link_st.st_uid, 5000u);
  // The link now belongs to 5000 while its target still belongs to root.
  EXPECT_EQ(Stat(outside_ + "/keep").st_uid, 0u);
  // Without -h a link named by the path is refused.
  auto plain = internal::RunInHome(cmd("/bin/chown", {"5000:6000", home_ + "/own-link"}));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->has_value());

  // rm without -r keeps folders, without -f reports a missing entry.
  dir_.MkdirAll("home/alice/dir");
  dir_.WriteFile("home/alice/file1", "x");
  // The order matters, as the cases share one tree: dir must survive the first case for the last
  // to remove it. Without -f a missing entry is an error, so success of the last case also shows
  // that the first left the folder in place.
  struct RmCase {
    std::vector<std::string> args;
    bool ok;
  } rm[] = {
      {{"-f", home_ + "/dir"}, false},    {{home_ + "/missing"}, false},
      {{"-f", home_ + "/missing"}, true}, {{home_ + "/file1"}, true},
      {{"-r", home_ + "/dir"}, true},
  };
  for (const RmCase& r : rm) {
    auto got = internal::RunInHome(cmd("/bin/rm", r.args));
    ASSERT_TRUE(got.has_value()) << r.args.back();
    EXPECT_EQ(got->has_value(), r.ok) << r.args.front() << " " << r.args.back();
  }
  EXPECT_FALSE(fs::exists(home_ + "/file1"));
  EXPECT_FALSE(fs::exists(home_ + "/dir"));

  // A missing home is made by mkdir -p (a new account's).
  auto fresh = internal::RunInHome(cmd("/bin/mkdir", {"-p", dir_.Path("home/newbie/domains")}));
  // The home newbie does not exist yet, but whether a path lies in a home is decided from its
  // text, so the command is still taken in-process.
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->has_value());
  EXPECT_TRUE(fs::is_directory(dir_.Path("home/newbie/domains")));

  // Through Apply: the result keeps the command lines.
  ChangeSet set;
  // The commands build on each other: mkdir makes imap, d and box, chown and chmod then work on
  // them, and rm names an entry that is missing, which -f accepts.
  set.Run("create", "/bin/mkdir", {"-p", "-m", "770", home_ + "/imap/d/box"});
  set.Run("own", "/bin/chown", {"8:9", home_ + "/imap/d/box"});
  set.Run("mode", "/bin/chmod", {"750", home_ + "/imap/d"});
  set.Run("drop", "/bin/rm", {"-rf", "--one-file-system", home_ + "/imap/d/gone"});
  Root root = Root::Open(dir_.Path("da"));
  ApplyOutcome out = Apply(root, platform::CancelToken(), set, "");
  ASSERT_TRUE(out.ok()) << out.err->message();
  ASSERT_EQ(out.result.Commands.size(), 4u);
  EXPECT_EQ(out.result.Commands[0], "/bin/mkdir -p -m 770 " + home_ + "/imap/d/box");
  EXPECT_EQ(Stat(home_ + "/imap/d/box").st_uid, 8u);
  // The argument "750" is read as octal and replaces the 0755 that mkdir gave this folder on the
  // way.
  EXPECT_EQ(Stat(home_ + "/imap/d").st_mode & 07777, 0750u);

  // A link planted later fails the apply with the command line in front.
  fs::remove_all(home_ + "/imap/d");
  // Only d was removed, so imap is still there to hold the link. The same change set then meets it
  // in its first command.
  Link(outside_, "imap/d");
  ApplyOutcome bad_out = Apply(root, platform::CancelToken(), set, "");
  ASSERT_FALSE(bad_out.ok());
  EXPECT_TRUE(bad_out.err->message().starts_with("/bin/mkdir -p -m 770 " + home_ +
                                                 "/imap/d/box: refusing path"))
      << bad_out.err->message();
  EXPECT_FALSE(fs::exists(outside_ + "/box"));
}

}  // namespace
}  // namespace zorvik::da
