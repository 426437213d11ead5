// Apply's two guards against half-made state: the preflight that refuses a
// set before anything is touched, and the undo of a run's files when a later
// step fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/changeset.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "testing/mount.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempDir;

// lstat looks at the entry itself, so a dangling link counts as present. A failure of any kind,
// not just a missing entry, reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The struct starts zeroed and the lstat result is ignored, so a missing path yields mode 0 and
// owner 0. A check for 0640 or uid 1234 then fails instead of reading garbage.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// With a start position of 0, rfind can match at index 0 and nowhere else, which makes it a prefix
// test that doesn't search the rest of the text.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Each test gets its own temporary tree. The home root points at its "home" folder, so paths below
// home/bob take the branches that resolve beneath a home, while those below "da" take the plain
// path branches. Tests use both on purpose.
class ApplyUndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MkdirAll("da/data/users/bob");
    dir_.MkdirAll("home/bob/public_html");
    SetPathSetting("home_root", dir_.Path("home"));
  }
  // The home root, the task enqueuer and the SQL runner are installed through free functions, not
  // held by the fixture, so they would carry over into the next test unless put back here.
  void TearDown() override {
    ResetPathSettingsForTesting();
    SetTaskEnqueuer(nullptr);
    InstallSQLRunner(nullptr);
  }

  ApplyOutcome Run(const ChangeSet& set, ApplyOptions opts = {}) {
    return Apply(root_, platform::CancelToken(), set, backups_, opts);
  }

  // Must stay the first member: root_ and backups_ are initialised from it, and members are built
  // in declaration order.
  TempDir dir_;
  Root root_ = Root::Open(dir_.Path("da"));
  // Just a path; the fixture never creates the folder. That lets a test take its absence as proof
  // that Apply stopped before saving any copy.
  std::string backups_ = dir_.Path("backups");
};

// Every refusal comes with the text the step itself would fail with, and
// with nothing touched: the first file keeps its content, no command ran,
// no backup directory was made.
TEST_F(ApplyUndoTest, PreflightRefusesBeforeAnythingIsTouched) {
  const std::string first = dir_.WriteFile("da/data/users/bob/first", "old\n", 0600);
  const std::string marker = dir_.Path("marker");
  const std::string plain = dir_.WriteFile("da/plain", "a file\n", 0600);
  // Mode 0644 has no execute bit at all, so starting it is refused even when the tests run as
  // root.
  const std::string no_exec = dir_.WriteFile("tool.sh", "#!/bin/sh\n", 0644);
  dir_.MkdirAll("outside");
  // The link's target exists, so the walk below the home can't end in a plain "missing folder" at
  // "link"; the refusal has to come from the link leading out of home/bob.
  ASSERT_EQ(::symlink(dir_.Path("outside").c_str(), dir_.Path("home/bob/link").c_str()), 0);

  struct Case {
    std::string name;
    std::function<void(ChangeSet&)> add;
    std::string want;  // the error's beginning
    // The step Apply should name: the path for a file, the command line for a command. A line
    // without arguments still ends in the space after the program, hence "tool.sh " in the table.
    std::string failed;
  };
  // The parent folder exists and is writable, so the path checks pass and the owner lookup, which
  // CheckFile does last, is what refuses.
  const std::string target = dir_.Path("da/data/users/bob/owned");
  const std::string missing = dir_.Path("no-such-program");
  // For "parent is a file", the folder wanted is plain/sub. Its stat fails with ENOTDIR, the walk
  // moves up to "plain", finds a regular file there and reports mkdir on "plain", not on
  // "plain/sub".
  const Case cases[] = {
      {"unknown group",
       [&](ChangeSet& s) { s.WriteFileOwned(target, "x", 0600, "root:zk_no_such_group", ""); },
       "chown " + target + " root:zk_no_such_group: group: unknown group zk_no_such_group", target},
      {"unknown user",
       [&](ChangeSet& s) { s.WriteFileOwned(target, "x", 0600, "zk_no_such_user", ""); },
       "chown " + target + " zk_no_such_user: user: unknown user zk_no_such_user", target},
      {"missing program", [&](ChangeSet& s) { s.Run("", missing, {"-x"}); },
       missing + " -x: fork/exec " + missing + ": ", missing + " -x"},
      {"program not executable", [&](ChangeSet& s) { s.Run("", no_exec); },
       no_exec + " : fork/exec " + no_exec + ": ", no_exec + " "},
      {"parent is a file", [&](ChangeSet& s) { s.WriteFile(plain + "/sub/f", "x", 0600, ""); },
       "mkdir " + plain + ": ", plain + "/sub/f"},
      {"link below a home",
       [&](ChangeSet& s) { s.WriteFile(dir_.Path("home/bob/link/new/f"), "x", 0600, ""); },
       "refusing path " + Quote(dir_.Path("home/bob/link/new/f")) + " below the home " +
           Quote(dir_.Path("home/bob")) + ": ",
       dir_.Path("home/bob/link/new/f")},
  };
  for (const Case& c : cases) {
    ChangeSet set;
    // A valid write and a valid command come ahead of the bad step, so a run that checked step by
    // step would leave new content or the marker behind.
    set.WriteFile(first, "new\n", 0600, "");
    // With sh -c, the first argument after the script becomes $0, so the marker path needs no
    // quoting inside the script text.
    set.Run("", "/bin/sh", {"-c", "touch \"$0\"", marker});
    c.add(set);
    auto out = Run(set);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_TRUE(StartsWith(out.err->message(), c.want)) << c.name << ": " << out.err->message();
    EXPECT_EQ(out.failure.step, c.failed) << c.name;
    EXPECT_EQ(ReadFileOrEmpty(first), "old\n") << c.name;
    EXPECT_FALSE(Exists(marker)) << c.name;
    EXPECT_FALSE(Exists(backups_)) << c.name;
    EXPECT_TRUE(out.result.Written.empty() && out.result.Commands.empty()) << c.name;
    EXPECT_TRUE(out.failure.restored.empty()) << c.name;
  }
}

TEST_F(ApplyUndoTest, PreflightRefusesAReadOnlyFolder) {
  const std::string ro = dir_.MkdirAll("ro");
  testing::ScopedTmpfs fs(ro, 1 << 20);
  if (!fs.ok()) GTEST_SKIP() << "no read-only folder without a mount: " << fs.Why();
  const std::string existing = dir_.WriteFile("ro/existing", "kept\n", 0600);
  // The order matters: the file has to be written after the mount, which would otherwise hide it,
  // and before the switch to read-only, which would refuse it.
  ASSERT_TRUE(fs.SetReadOnly(true));
  const std::string first = dir_.WriteFile("da/data/users/bob/first", "old\n", 0600);

  struct Case {
    std::string name;
    std::function<void(ChangeSet&)> add;
    std::string want;
  };
  // Which call the error names depends on what exists. For ro/f the folder is there, so it is the
  // open of "ro" that fails; for ro/new/f the walk up notes "ro/new" as the first missing folder
  // and reports its mkdir.
  const Case cases[] = {
      {"write into it", [&](ChangeSet& s) { s.WriteFile(ro + "/f", "x", 0600, ""); },
       "create temp for " + ro + "/f: open " + ro + ": read-only file system"},
      {"a folder below it", [&](ChangeSet& s) { s.WriteFile(ro + "/new/f", "x", 0600, ""); },
       "mkdir " + ro + "/new: read-only file system"},
      {"delete in it", [&](ChangeSet& s) { s.DeleteFile(existing, ""); },
       "delete " + existing + ": remove " + existing + ": read-only file system"},
      // A missing file needs no removal.
      {"delete of a missing file", [&](ChangeSet& s) { s.DeleteFile(ro + "/none", ""); }, ""},
  };
  for (const Case& c : cases) {
    ChangeSet set;
    set.WriteFile(first, "new\n", 0600, "");
    c.add(set);
    auto out = Run(set);
    // An empty want means the set must succeed. That row really writes "new" to the first file, so
    // it has to stay last: the rows before it expect "old".
    if (c.want.empty()) {
      EXPECT_TRUE(out.ok()) << c.name << ": " << out.err->message();
      continue;
    }
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.err->message(), c.want) << c.name;
    EXPECT_EQ(ReadFileOrEmpty(first), "old\n") << c.name;
  }
  EXPECT_EQ(ReadFileOrEmpty(existing), "kept\n");
}

// A fault after the preflight passed: the files this run wrote get their old
// content, mode and owner back, files it created and the folders made for
// them go, deleted files come back; commands that ran stay listed.
TEST_F(ApplyUndoTest, LaterFailureUndoesTheRunsFiles) {
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string name;
    // Adds the fault to the set, or installs it; "" when it can be set up.
    std::function<std::string(ChangeSet&, ApplyOptions&, const std::string& base)> fault;
    std::string want;  // the error's beginning
    std::vector<std::string> commands;
  };
  // Owned outside the loop because the mount must outlast the fault function that creates it,
  // through the run and the checks on its result.
  std::unique_ptr<testing::ScopedTmpfs> small;
  const Case cases[] = {
      {"failing command",
       [](ChangeSet& s, ApplyOptions&, const std::string&) {
         // Succeeds, so it is the one command expected in the list; the third is never reached
         // because the second exits with 3.
         s.Run("", "/bin/true");
         s.Run("", "/bin/sh", {"-c", "echo no; exit 3"});
         s.Run("", "/bin/true", {"never"});
         return std::string();
       },
       "/bin/sh -c echo no; exit 3: exit status 3: no",
       {"/bin/true "}},
      {"statements fail",
       [](ChangeSet& s, ApplyOptions&, const std::string&) {
         InstallSQLRunner([](const platform::CancelToken&, const std::vector<std::string>&) {
           return Result<void>(Fail(Error("server gone")));
         });
         s.AddSQL("SELECT 1", "");
         return std::string();
       },
       "database: server gone",
       {}},
      {"task queue fails",
       [](ChangeSet& s, ApplyOptions&, const std::string&) {
         SetTaskEnqueuer(
             [](const std::vector<Task>&) -> Result<void> { return Fail(Error("queue full")); });
         (void)s.Enqueue(NewTask("rewrite", "httpd"));
         return std::string();
       },
       "task queue: queue full",
       {}},
      {"a folder taken before its file is written",
       [](ChangeSet& s, ApplyOptions& o, const std::string& base) {
         const std::string late = base + "/da/data/users/bob/late";
         s.WriteFile(late + "/f", "x", 0600, "");
         o.before_step = [late](std::string_view step) {
           // Preflight has already passed with "late" missing and its parent writable. Creating a
           // regular file under that name just before the step makes the folder impossible to use.
           if (step == late + "/f") ::close(::creat(late.c_str(), 0600));
         };
         return std::string();
       },
       "backup ",
       {}},
      {"disk full",
       [&small](ChangeSet& s, ApplyOptions&, const std::string& base) {
         const std::string full = base + "/full";
         ::mkdir(full.c_str(), 0755);
         // 64 KiB of space for a 256 KiB file: preflight checks access, not free space, so the
         // failure comes during the write.
         small = std::make_unique<testing::ScopedTmpfs>(full, 64 << 10);
         if (!small->ok()) return "no small file system: " + small->Why();
         s.WriteFile(full + "/big", std::string(256 << 10, 'x'), 0600, "");
         return std::string();
       },
       "write ",
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = dir_.MkdirAll("case" + std::to_string(++n));
    const std::string users = base + "/da/data/users/bob";
    // WriteFile takes a path relative to the temporary folder. If that were "/tmp/t", 6 characters
    // long, substr(7) would turn "/tmp/t/case1/da/data/users/bob" into "case1/da/data/users/bob".
    const std::string replaced =
        dir_.WriteFile(users.substr(dir_.path().size() + 1) + "/replaced", "old\n", 0640);
    const std::string deleted =
        dir_.WriteFile(users.substr(dir_.path().size() + 1) + "/deleted", "deleted\n", 0600);
    // These ids differ from the 0:0 the set asks for, so the later owner check can tell a restored
    // file from a rewritten one. Giving a file away needs root.
    if (root) ASSERT_EQ(::lchown(replaced.c_str(), 1234, 5678), 0);
    const std::string page = dir_.WriteFile("home/bob/public_html/index.html", "old page\n", 0644);
    const std::string home_new = dir_.Path("home/bob/domains/x.test/made/f");
    const std::string created = users + "/new/sub/created";

    ChangeSet set;
    set.WriteFileOwned(replaced, "new\n", 0600, "0:0", "");
    set.WriteFile(created, "c\n", 0600, "");
    set.DeleteFile(deleted, "");
    set.WriteFile(page, "new page\n", 0600, "");
    set.WriteFile(home_new, "f\n", 0600, "");
    ApplyOptions opts;
    // Called after the five ordinary files are in the set, so a file the fault adds comes behind
    // them and there is work to undo.
    const std::string skip = c.fault(set, opts, base);
    if (!skip.empty()) {
      // GTEST_SKIP would leave the whole test, so a row that can't be set up is reported by hand
      // and passed over.
      std::cout << "[ SKIPPED  ] row \"" << c.name << "\": " << skip << "\n";
      continue;
    }
    auto out = Run(set, opts);
    SetTaskEnqueuer(nullptr);
    InstallSQLRunner(nullptr);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_TRUE(StartsWith(out.err->message(), c.want)) << c.name << ": " << out.err->message();
    EXPECT_EQ(out.result.Commands, c.commands) << c.name;

    EXPECT_EQ(ReadFileOrEmpty(replaced), "old\n") << c.name;
    EXPECT_EQ(StatOf(replaced).st_mode & 07777, 0640u) << c.name;
    if (root) {
      EXPECT_EQ(StatOf(replaced).st_uid, 1234u) << c.name;
      EXPECT_EQ(StatOf(replaced).st_gid, 5678u) << c.name;
    }
    EXPECT_EQ(ReadFileOrEmpty(deleted), "deleted\n") << c.name;
    EXPECT_EQ(ReadFileOrEmpty(page), "old page\n") << c.name;
    EXPECT_EQ(StatOf(page).st_mode & 07777, 0644u) << c.name;
    // Undo removes made folders in reverse, "new/sub" before "new", since a folder must be empty
    // to go.
    EXPECT_FALSE(Exists(users + "/new")) << c.name << ": the folders made for a file go";
    EXPECT_FALSE(Exists(dir_.Path("home/bob/domains"))) << c.name;
    EXPECT_TRUE(Exists(dir_.Path("home/bob/public_html"))) << c.name;
    // The message, with its index 0, is evaluated only when the expectation fails, and then the
    // list has an entry.
    EXPECT_TRUE(out.failure.unrestored.empty()) << c.name << ": " << out.failure.unrestored[0];
    // Looks for each path instead of comparing lists, because restored also names the folders that
    // were removed.
    for (const std::string& p : {replaced, created, deleted, page, home_new}) {
      EXPECT_NE(std::find(out.failure.restored.begin(), out.failure.restored.end(), p),
                out.failure.restored.end())
          << c.name << ": " << p;
    }
    small.reset();
  }
}

// A set that keeps its files once a command has run (a new account) leaves
// them for the delete; a failure before any command ran still undoes them.
TEST_F(ApplyUndoTest, KeepFilesAfterCommands) {
  const std::string file = dir_.Path("da/data/users/bob/user.conf");
  for (bool first_ran : {true, false}) {
    ::unlink(file.c_str());
    ChangeSet set;
    set.KeepFilesAfterCommands = true;
    set.WriteFile(file, "name=bob\n", 0600, "");
    // Runs in both rounds, yet the second still expects the file to be undone, so this "folder"
    // step doesn't count as the command that makes files stay. The -p lets it succeed again when
    // "made" is left from the first round.
    set.Run("folder", "/bin/mkdir", {"-p", dir_.Path("made")});
    if (first_ran) set.Run("", "/bin/true");
    set.Run("", "/bin/false");
    auto out = Run(set);
    ASSERT_FALSE(out.ok());
    if (first_ran) {
      EXPECT_EQ(ReadFileOrEmpty(file), "name=bob\n");
      EXPECT_EQ(out.failure.kept, std::vector<std::string>{file});
      EXPECT_TRUE(out.failure.restored.empty());
    } else {
      EXPECT_FALSE(Exists(file));
      EXPECT_TRUE(out.failure.kept.empty());
      EXPECT_EQ(out.failure.restored, std::vector<std::string>{file});
    }
    EXPECT_TRUE(Exists(dir_.Path("made"))) << "commands are not undone";
  }
}

// What has no copy cannot come back, and says so.
TEST_F(ApplyUndoTest, FilesWithoutACopyAreListedAsNotRestored) {
  const std::string archive = dir_.WriteFile("home/bob/backup.tar.gz", "tar\n", 0600);
  const std::string conf = dir_.WriteFile("da/data/users/bob/user.conf", "old\n", 0600);
  ChangeSet set;
  set.DeleteFileNoBackup(archive, "");
  set.Run("", "/bin/false");
  auto out = Run(set);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.failure.unrestored,
            std::vector<std::string>{archive + ": no backup copy to restore from"});

  ChangeSet unbacked;
  unbacked.WriteFile(conf, "new\n", 0600, "");
  unbacked.Run("", "/bin/false");
  // Calls Apply directly because Run passes backups_; the empty backup directory means no copy of
  // the old content is kept.
  out = Apply(root_, platform::CancelToken(), unbacked, "", {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.failure.unrestored,
            std::vector<std::string>{conf + ": no backup copy to restore from"});
  // Without a copy the undo leaves the file as the run wrote it.
  EXPECT_EQ(ReadFileOrEmpty(conf), "new\n");
}

}  // namespace
}  // namespace zorvik::da
