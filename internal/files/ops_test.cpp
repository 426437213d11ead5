/*
 * Checks the file manager's change sets on two levels: first the refusals, titles and exact
 * command lines the builders give, then what those commands do to a real home folder. The fixture
 * makes a UserFS for its test account, flattens a set into readable lines with Tools, and runs a
 * set through da::Apply with Apply. Building writes nothing, so many sets can be built over the
 * same files without disturbing each other. In the tests that apply sets, each step works on what
 * the earlier steps left behind, so their order matters.
 */
#include "internal/files/ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/root.h"
#include "internal/files/account_testutil.h"
#include "internal/platform/process.h"

namespace zorvik::files {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class OpsTest : public testutil::AccountsTest {
 protected:
  UserFS FS() {
    auto fs = UserFS::ForUser(user_.name);
    EXPECT_TRUE(fs) << fs.error().message();
    return *fs;
  }
  // The commands of a set as "tool arg arg ..." (the runuser prefix and the
  // environment checked and dropped).
  std::vector<std::string> Tools(const da::ChangeSet& set) {
    std::vector<std::string> out;
    for (const da::Command& c : set.Cmds) {
      EXPECT_EQ(c.Path, "/usr/sbin/runuser");
      // The fixed prefix is ten arguments long, so the tool sits at index 10 and its own first
      // argument at index 11. A command with fewer than ten arguments would take this range past
      // the end.
      std::vector<std::string> env(c.Args.begin(), c.Args.begin() + 10);
      EXPECT_THAT(env, ElementsAre("-u", user_.name, "--", "/usr/bin/env", "-i",
                                   "HOME=" + user_.home, "USER=" + user_.name,
                                   "LOGNAME=" + user_.name, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"));
      std::string line;
      // Arguments are joined with single spaces and no quoting, so a whole shell script passed as
      // one argument appears inline in the expected text.
      for (size_t i = 10; i < c.Args.size(); ++i) line += (i > 10 ? " " : "") + c.Args[i];
      out.push_back(line);
    }
    return out;
  }
  // Applies the set as the account; answers the error text ("" on success).
  std::string Apply(const da::ChangeSet& set) {
    auto outcome = da::Apply(da::Root::Open(dir_.Path("da")), platform::CancelToken(), set,
                             dir_.Path("backups"));
    return outcome.ok() ? "" : outcome.err->message();
  }
  // Plain concatenation: rel needs its leading slash.
  std::string H(const std::string& rel) { return user_.home + rel; }
  bool Exists(const std::string& rel) {
    struct stat st;
    // lstat looks at the name itself, so a link counts as existing even when its target is gone,
    // and removing a link can be told apart from removing its target.
    return lstat(H(rel).c_str(), &st) == 0;
  }
};

TEST_F(OpsTest, BuildersRefuseBeforeAnyCommand) {
  Put("a.txt", "a");
  Put("sub/b.txt", "b");
  Put("dest/a.txt", "taken");
  Mkdir(".trash/20260101T000000Z");
  UserFS fs = FS();
  struct Case {
    std::string name;
    Result<da::ChangeSet> got;
    std::string err;
  };
  // Each builder runs while its row is added, so all of them see the same files and no result
  // depends on an earlier row.
  std::vector<Case> cases;
  cases.push_back({"remove home", Remove(fs, {"/"}), "cannot delete the home directory"});
  cases.push_back({"remove missing", Remove(fs, {"nope"}), "/nope: lstat " + H("/nope") +
                                                               ": no such file or directory"});
  // Neither a nor b exists, yet the answer is the confinement error and not a missing file: the
  // ".." is refused before the disk is consulted.
  cases.push_back({"remove outside", Remove(fs, {"a/../b"}), "path is outside your home directory"});
  cases.push_back({"trash stamp", Trash(fs, {"/.trash/20260101T000000Z"}), "cannot trash that path"});
  cases.push_back({"trash trashcan", Trash(fs, {"/.trashcan"}), "cannot trash that path"});
  cases.push_back({"trash home", Trash(fs, {"/"}), "cannot trash that path"});
  cases.push_back({"restore not trash", RestoreTrash(fs, "/.trash", "/"), "not a trash item"});
  cases.push_back({"copy home", Copy(fs, {"/"}, "dest"), "cannot copy the home directory"});
  cases.push_back({"copy taken", Copy(fs, {"a.txt"}, "dest"), "/dest/a.txt already exists"});
  // The destination is written "dest" above and "/dest/" here, and both must be reported as the
  // same clean path.
  cases.push_back({"move taken", Move(fs, {"a.txt"}, "/dest/"), "/dest/a.txt already exists"});
  cases.push_back({"move home", Move(fs, {"/"}, "dest"), "cannot move the home directory"});
  // Source and destination are both unacceptable here; the expected text is the destination's,
  // which pins the order of the checks.
  cases.push_back({"copy bad dest first", Copy(fs, {"/"}, "/.ssh"),
                   "\".ssh\" is protected and cannot be accessed from the file manager"});
  // "8" is no octal digit, and octal 10000 is one above the largest accepted value, 7777. The
  // message quotes the input as it was given.
  for (std::string m : {"8", "-1", "", "10000", "0x7"}) {
    cases.push_back({"chmod " + m, Chmod(fs, {"a.txt"}, m, false), "invalid mode " + Quote(m)});
  }
  // 4755 carries the setuid bit (4000) and 2755 the setgid bit (2000). The sticky bit (1000) is
  // allowed, as 1777 shows in the next test.
  for (std::string m : {"4755", "2755"}) {
    cases.push_back({"chmod " + m, Chmod(fs, {"a.txt"}, m, false),
                     "setuid/setgid bits are not allowed"});
  }
  cases.push_back({"archive two folders", CreateArchive(fs, {"a.txt", "sub/b.txt"}, "x.zip", "zip"),
                   "all items must be in the same folder"});
  cases.push_back({"archive TGZ", CreateArchive(fs, {"a.txt"}, "x.tgz", "TGZ"),
                   "format must be zip or tar.gz"});
  // The archive's name is resolved from the home directory, not from the folder of the items: it
  // meets /a.txt, although the item lies in /sub.
  cases.push_back({"archive exists", CreateArchive(fs, {"sub/b.txt"}, "a.txt", "zip"),
                   "/a.txt already exists"});
  cases.push_back({"archive home", CreateArchive(fs, {"/"}, "x.zip", "zip"),
                   "cannot archive the home directory"});
  // No a.gz was created, so the type must be judged from the name alone.
  cases.push_back({"extract a.gz", ExtractArchive(fs, "a.gz", "/"),
                   "unsupported archive type (zip, tar, tar.gz, tar.bz2, tar.xz)"});
  for (Case& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().message(), c.err) << c.name;
  }
}

TEST_F(OpsTest, CommandsShowTheRealPaths) {
  Put("a.txt", "a");
  Put("b.txt", "b");
  Mkdir("site");
  Link("site", "site-link");
  Mkdir("dest");
  UserFS fs = FS();
  auto now = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01T00:00:00Z
  std::string stamp = H("/.trash/20260101T000000Z");

  auto rm = Remove(fs, {"a.txt", "site-link"});
  ASSERT_TRUE(rm);
  EXPECT_EQ(rm->Title, "Delete 2 item(s)");
  // The link itself is deleted, not the folder it leads to.
  EXPECT_THAT(Tools(*rm), ElementsAre("/bin/rm -rf --one-file-system -- " + H("/a.txt"),
                                      "/bin/rm -rf --one-file-system -- " + H("/site-link")));
  EXPECT_EQ(rm->Cmds[0].Why, "delete /a.txt");

  auto tr = Trash(fs, {"a.txt", "b.txt", "dest/../a.txt"}, now);
  ASSERT_FALSE(tr);  // ".." is refused
  // The second a.txt gives two items with one base name, which forces the ".1" suffix inside the
  // shared stamp folder.
  Put("dest/a.txt", "second a");
  tr = Trash(fs, {"a.txt", "dest/a.txt"}, now);
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->Title, "Move 2 item(s) to trash");
  EXPECT_THAT(Tools(*tr), ElementsAre("/bin/mkdir -p " + stamp,
                                      "/bin/mv -- " + H("/a.txt") + " " + stamp + "/a.txt",
                                      "/bin/mv -- " + H("/dest/a.txt") + " " + stamp + "/a.txt.1"));
  EXPECT_EQ(tr->Cmds[0].Why, "create trash folder");

  // Copy resolves the link and names /site as the source, whereas Remove above kept /site-link.
  auto cp = Copy(fs, {"site-link"}, "/dest");
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->Title, "Copy 1 item(s) to /dest");
  EXPECT_THAT(Tools(*cp), ElementsAre("/bin/cp -a -n -- " + H("/site") + " " + H("/dest") + "/"));

  // Chmod accepts the home directory, which Remove, Trash, Copy, Move and CreateArchive refuse.
  // The mode is padded to four digits, so 755 becomes 0755.
  auto ch = Chmod(fs, {"/"}, "755", true);
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->Title, "Change permissions to 0755");
  EXPECT_THAT(Tools(*ch), ElementsAre("/bin/chmod -R 0755 -- " + user_.home));
  EXPECT_TRUE(Chmod(fs, {"a.txt"}, "1777", false));
  EXPECT_EQ(Chmod(fs, {"a.txt"}, "644", false)->Title, "Change permissions to 0644");

  // In the expected script $0 is the folder to enter and $1 the archive; after the shift, "$@"
  // holds just a.txt and b.txt. Paths travel as arguments and never become script text, and the cd
  // keeps the archive's entry names relative.
  auto ar = CreateArchive(fs, {"a.txt", "b.txt"}, "site/x.zip", "zip");
  ASSERT_TRUE(ar);
  EXPECT_EQ(ar->Title, "Create archive /site/x.zip");
  EXPECT_THAT(Tools(*ar),
              ElementsAre("/bin/sh -c cd \"$0\" && d=\"$1\" && shift && exec /usr/bin/zip -r -q "
                          "\"$d\" -- \"$@\" " +
                          user_.home + " " + H("/site/x.zip") + " a.txt b.txt"));

  // The archive was never created, so a set can be built for a missing file; the suffix is matched
  // without regard to case.
  auto ex = ExtractArchive(fs, "Site.TAR.GZ", "out");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->Title, "Extract /Site.TAR.GZ into /out");
  EXPECT_THAT(Tools(*ex), ElementsAre("/bin/mkdir -p " + H("/out"),
                                      "/usr/bin/tar -xzf " + H("/Site.TAR.GZ") + " -C " + H("/out") +
                                          " --no-same-owner"));
  EXPECT_EQ(ex->Cmds[0].Why, "create target");
  struct Kind {
    std::string name, flag;
  };
  for (const Kind& k : std::vector<Kind>{{"a.tgz", "-xzf"}, {"a.tar.bz2", "-xjf"},
                                         {"a.tbz2", "-xjf"}, {"a.tar.xz", "-xJf"},
                                         {"a.txz", "-xJf"}, {"a.tar", "-xf"}}) {
    auto e = ExtractArchive(fs, k.name, "/");
    ASSERT_TRUE(e) << k.name;
    // Cmds[0] is the mkdir, present even when the target is the home directory, so the tar command
    // is Cmds[1]; its index 11 is the flag right after the tool.
    EXPECT_EQ(e->Cmds[1].Args[11], k.flag) << k.name;
  }
  auto uz = ExtractArchive(fs, "A.ZIP", "/");
  ASSERT_TRUE(uz);
  EXPECT_EQ(Tools(*uz)[1], "/usr/bin/unzip -o -q " + H("/A.ZIP") + " -d " + user_.home);

  // The first pattern skips names that start with a dot, so a second one picks up hidden entries
  // without matching "." or "..".
  auto et = EmptyTrash(fs);
  EXPECT_EQ(et.Title, "Empty trash");
  EXPECT_THAT(Tools(et), ElementsAre("/bin/sh -c rm -rf --one-file-system -- \"$0\"/* "
                                     "\"$0\"/.[!.]* 2>/dev/null; true " +
                                     H("/.trash")));
}

// The commands run as the account through the real runuser.
TEST_F(OpsTest, AppliedAsTheAccount) {
  Put("doc.txt", "doc");
  Put("site/index.html", "<p>");
  Link("site", "site-link");
  UserFS fs = FS();
  auto now = std::chrono::system_clock::from_time_t(1767225600);
  std::string stamp = "/.trash/20260101T000000Z";

  // Deleting a link removes only the link.
  ASSERT_EQ(Apply(*Remove(fs, {"site-link"})), "");
  EXPECT_FALSE(Exists("/site-link"));
  EXPECT_TRUE(Exists("/site/index.html"));

  ASSERT_EQ(Apply(*Trash(fs, {"doc.txt"}, now)), "");
  EXPECT_TRUE(Exists(stamp + "/doc.txt"));
  struct stat st;
  ASSERT_EQ(lstat(H(stamp).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user_.uid);  // made by the account
  // Restoring puts doc.txt in /site, where the chmod, archive and copy steps below find it.
  ASSERT_EQ(Apply(*RestoreTrash(fs, stamp + "/doc.txt", "/site")), "");
  EXPECT_TRUE(Exists("/site/doc.txt"));

  ASSERT_EQ(Apply(*Chmod(fs, {"site/doc.txt"}, "600", false)), "");
  ASSERT_EQ(lstat(H("/site/doc.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Entries are stored under site/, so extracting into untarred yields untarred/site. Neither
  // target folder exists beforehand; the extract sets create them.
  ASSERT_EQ(Apply(*CreateArchive(fs, {"site"}, "site.tar.gz", "tar.gz")), "");
  ASSERT_EQ(Apply(*CreateArchive(fs, {"site"}, "site.zip", "zip")), "");
  ASSERT_EQ(Apply(*ExtractArchive(fs, "site.tar.gz", "untarred")), "");
  ASSERT_EQ(Apply(*ExtractArchive(fs, "site.zip", "unzipped")), "");
  EXPECT_EQ(::zorvik::testing::ReadFileOrEmpty(H("/untarred/site/index.html")), "<p>");
  EXPECT_EQ(::zorvik::testing::ReadFileOrEmpty(H("/unzipped/site/index.html")), "<p>");
  ASSERT_EQ(lstat(H("/untarred/site/index.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user_.uid);

  // The source's base name is site, which the home directory already holds; the same copy into the
  // empty /copies goes through.
  EXPECT_EQ(Copy(fs, {"untarred/site"}, "/").error().message(), "/site already exists");
  Mkdir("copies");
  ASSERT_EQ(Apply(*Copy(fs, {"untarred/site"}, "/copies")), "");
  EXPECT_TRUE(Exists("/copies/site/index.html"));
}

TEST_F(OpsTest, ApplyFailuresAndEmptyTrash) {
  Put("doc.txt", "doc");
  UserFS fs = FS();
  // A missing destination folder fails when applied, and nothing moves.
  auto move = Move(fs, {"doc.txt"}, "/missing-folder");
  // Building does not look for the destination folder, so its absence shows up only when the set
  // is applied.
  ASSERT_TRUE(move);
  EXPECT_NE(Apply(*move), "");
  EXPECT_TRUE(Exists("/doc.txt"));
  // Emptying a trash that does not exist still succeeds.
  EXPECT_EQ(Apply(EmptyTrash(fs)), "");
  // One visible folder and one hidden file, so that each of the two patterns has something to
  // delete; the trash folder itself must remain.
  Put(".trash/s/a", "");
  Put(".trash/.hidden", "");
  EXPECT_EQ(Apply(EmptyTrash(fs)), "");
  EXPECT_FALSE(Exists("/.trash/s"));
  EXPECT_FALSE(Exists("/.trash/.hidden"));
  EXPECT_TRUE(Exists("/.trash"));
}

}  // namespace
}  // namespace zorvik::files
