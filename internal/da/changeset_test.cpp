/*
 * Exercises the whole path of a change set against real files: a test builds a plan, compares its
 * preview or applies it, then looks at the outcome and at the disk. The fixture supplies a
 * throwaway tree with separate places for panel data, homes and backups, and puts the process-wide
 * hooks back after each test, so checkers, enqueuers and SQL runners installed by one do not reach
 * the next. Many cases put a harmless step before or after a failing one, because the presence or
 * absence of its trace is what proves the order of steps. Some ownership checks need root and are
 * skipped without it.
 */
#include "internal/da/changeset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/idlookups_testutil.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using std::chrono::milliseconds;
using testing::ReadFileOrEmpty;
using testing::TempDir;

// Uses lstat, so a symbolic link counts as existing even when its target is gone; a check that a
// path was removed therefore also notices a leftover link.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The mask can only be read by setting it, so it is 0 for a moment and then put back. It belongs
// to the whole process: do not call this while other threads create files.
mode_t Umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Returns the bits of the entry itself, not of a link's target, including setuid, setgid and
// sticky. A missing path gives 0, which fails a comparison with a real mode instead of stopping
// the test.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

// Must stay in zorvik::da and outside the unnamed namespace: GoogleTest finds it by
// argument-dependent lookup in the namespace of PreviewItem, and that lookup does not look into
// unnamed namespaces. Without it a failed comparison would not print the item as JSON.
void PrintTo(const PreviewItem& item, std::ostream* os) {
  nlohmann::ordered_json j = item;
  *os << j.dump();
}

namespace {

// True when the process is gone or a zombie, within two seconds.
bool GoneSoon(pid_t pid) {
  // 200 rounds with a 10 ms pause make the two seconds. Polling is needed because a killed process
  // does not vanish at the moment the signal is sent.
  for (int i = 0; i < 200; ++i) {
    std::string stat = ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads "pid (name) state ...". The name may itself contain parentheses, so the
    // last ')' is searched; two characters after it, past the blank, stands the state letter. A
    // zombie counts as gone since its parent may simply not have collected it yet.
    size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z")) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// A temporary tree with a DirectAdmin root, a home root and a backup root;
// every process-wide hook is back at its default after each test.
class ChangeSetTest : public ::testing::Test {
 protected:
  // Points home_root into the temporary tree, so paths below "home/<account>" take the home branch
  // of Preview and Apply while paths below "da" take the plain one.
  void SetUp() override {
    dir_.MkdirAll("da/data/users");
    dir_.MkdirAll("home");
    SetPathSetting("home_root", dir_.Path("home"));
  }
  // Also protects against dangling references: several tests install lambdas that capture their
  // own local variables, which are dead once the test body returns.
  void TearDown() override {
    ResetPathSettingsForTesting();
    SetTaskChecker(nullptr);
    SetTaskEnqueuer(nullptr);
    SetTaskProcessorName(std::string(kDirectAdminTaskProcessor));
    InstallSQLRunner(nullptr);
  }

  // Passes a token that nobody cancels and the fixture's backup root. Tests of cancellation or of
  // an empty backup root call Apply directly instead.
  ApplyOutcome Run(const ChangeSet& set, ApplyOptions opts = {}) {
    return Apply(root_, platform::CancelToken(), set, backups_, opts);
  }

  // Declared first because the initialisers of root_ and backups_ call dir_.Path, and members are
  // initialised in the order of their declaration.
  TempDir dir_;
  Root root_ = Root::Open(dir_.Path("da"));
  // Only a path: the folder is not created here, so a test can take its absence as proof that no
  // backup was made.
  std::string backups_ = dir_.Path("backups");
};

TEST(SimpleDiff, Table) {
  struct Case {
    std::string name, old_text, new_text, want;
  };
  // Lines are matched by count, not by position. For a,b,c against a,x,c,y the pairs a and c
  // cancel out, which leaves b as removed and x, y as added; two a against one a leaves a single
  // removed a. An empty text has no lines at all, whereas a lone line feed is one empty line and
  // so yields "+ ".
  const Case cases[] = {
      {"new two lines", "", "a\nb\n", "+ a\n+ b\n"},
      {"same lines reordered", "a\nb\nc\n", "c\na\nb\n", ""},
      {"removed then added", "a\nb\nc\n", "a\nx\nc\ny\n", "- b\n+ x\n+ y\n"},
      {"counts matter", "a\na\n", "a\n", "- a\n"},
      {"trailing line feeds ignored", "a\n\n\n", "a", ""},
      {"one empty line", "", "\n", "+ \n"},
      {"carriage return is part of the line", "a\r\n", "a\n", "- a\r\n+ a\n"},
      {"both empty", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::simpleDiff(c.old_text, c.new_text), c.want) << c.name;
  }
}

TEST(IsText, OnlyTheFirst8192BytesCount) {
  EXPECT_TRUE(internal::isText(""));
  // The zero byte sits at index 8192, just past the part inspected; in the next check it sits at
  // index 8191, the last byte that counts.
  EXPECT_TRUE(internal::isText(std::string(8192, 'a') + std::string(1, '\0')));
  EXPECT_FALSE(internal::isText(std::string(8191, 'a') + std::string(1, '\0')));
}

TEST_F(ChangeSetTest, PreviewItems) {
  std::string conf = dir_.WriteFile("da/data/users/bob/user.conf",
                                    "name=bob\nzorvik_twostep_secret=OLDSECRET\nquota=1\n");
  // The explicit length 3 is needed: built from the literal alone, the string would end at the
  // zero byte and the file would hold just "x", which is text.
  std::string bin = dir_.WriteFile("da/bin.dat", std::string("x\0y", 3));
  // A directory where a file is to be written stands for a target that exists but cannot be read
  // as a file.
  dir_.MkdirAll("da/adir");
  std::string existing = dir_.WriteFile("da/lines", "a\nb\n");

  ChangeSet set;
  set.Title = "Preview";
  set.WriteFile(dir_.Path("da/new.txt"), "one\ntwo\n", 0644, "new file");
  set.WriteFile(existing, "b\na\n", 0644, "reordered");
  set.WriteFile(conf, "name=bob\nzorvik_twostep_secret=NEWSECRET\nquota=2\n", 0600, "");
  set.WriteFile(bin, "now text\n", 0600, "binary before");
  set.WriteFile(dir_.Path("da/bin2"), std::string("\0", 1), 0600, "binary after");
  set.WriteFile(dir_.Path("da/adir"), "x\n", 0600, "a directory");
  set.WriteSecretFile(dir_.Path("da/key.pem"), "PRIVATE KEY\n", 0600, "", "private key");
  set.DeleteFile(dir_.Path("da/gone"), "remove");
  set.Run("no args", "/bin/true");
  set.Run("", "/bin/echo", {"a", "b"});
  // The secret occurs twice, in the quoted value and in the SQL comment, to show that the masking
  // does not stop at the first hit.
  set.AddSecretSQL("SET PASSWORD = 'pw' /* pw */", "pw", "password");
  ASSERT_TRUE(set.Enqueue(NewTask("rewrite", "httpd", {"user", "bob"})).has_value());

  // Seven writes, one delete, two commands, one statement and one task make twelve items, grouped
  // by kind in that order.
  std::vector<PreviewItem> want(12);
  want[0] = {"file", dir_.Path("da/new.txt"), "new file", "+ one\n+ two\n", 8, true};
  // The two lines only changed places, so the diff is empty although the file will be rewritten;
  // an empty diff does not mean equal content.
  want[1] = {"file", existing, "reordered", "", 4, false};
  // The old and new secret lines look the same once masked, yet both appear: the comparison has to
  // use the real values and mask afterwards, or a changed secret would drop out of the preview.
  // name=bob is unchanged and left out. The size counts the unmasked new content: 9 + 32 + 8 = 49
  // bytes.
  want[2] = {
      "file", conf,
      "",     "- zorvik_twostep_secret=****\n- quota=1\n+ zorvik_twostep_secret=****\n+ quota=2\n",
      49,     false};
  // The new content is text, but the current file holds a zero byte, and a diff needs both sides
  // to be text.
  want[3] = {"file", bin, "binary before", "", 9, false};
  want[4] = {"file", dir_.Path("da/bin2"), "binary after", "", 1, true};
  // Not new, since something is there, and without a diff, since it could not be read; the preview
  // carries on with the next item instead of failing.
  want[5] = {"file", dir_.Path("da/adir"), "a directory", "", 2, false};
  // The file is missing, so an ordinary write would show its content as added lines. For a secret
  // file only the size, 12 bytes, and the new flag come out.
  want[6] = {"file", dir_.Path("da/key.pem"), "private key", "", 12, true};
  want[7] = {"delete", dir_.Path("da/gone"), "remove", "", 0, false};
  want[8] = {"command", "/bin/true ", "no args", "", 0, false};
  want[9] = {"command", "/bin/echo a b", "", "", 0, false};
  want[10] = {"sql", "SET PASSWORD = '****' /* **** */", "password", "", 0, false};
  want[11] = {"task",
              "action=rewrite&user=bob&value=httpd",
              "appended to task.queue for DirectAdmin (dataskq)",
              "",
              0,
              false};
  std::vector<PreviewItem> got = set.Preview();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "item " << i;
  EXPECT_EQ(ReadFileOrEmpty(conf).find("NEW"), std::string::npos) << "preview writes nothing";

  // The set was built before this checker is installed, so the changed reason shows that the
  // preview asks the checker each time it runs and keeps no earlier answer.
  SetTaskChecker([](const Task& t) -> Result<void> {
    return Fail(Errorf("{}: not handled", t.Get("action")));
  });
  EXPECT_EQ(set.Preview().back().Why, "CANNOT RUN: rewrite: not handled");
}

TEST(ChangeSetJSON, Forms) {
  // Empty why and diff, size 0 and new=false drop out, which leaves the two keys that are always
  // written.
  nlohmann::ordered_json item = PreviewItem{"delete", "/x", "", "", 0, false};
  EXPECT_EQ(item.dump(), R"({"kind":"delete","target":"/x"})");
  item = PreviewItem{"file", "/y", "w", "+ a\n", 2, true};
  EXPECT_EQ(item.dump(),
            R"({"kind":"file","target":"/y","why":"w","diff":"+ a\n","size":2,"new":true})");
  // Even a result with nothing done writes its five lists as empty arrays, so a reader of the JSON
  // can loop over them without testing for missing keys; only backup_dir disappears.
  nlohmann::ordered_json res = ApplyResult{};
  EXPECT_EQ(res.dump(), R"({"written":[],"deleted":[],"commands":[],"sql":[],"tasks":[]})");
  ApplyResult r;
  r.BackupDir = "/b";
  r.Written = {"/w"};
  res = r;
  EXPECT_EQ(
      res.dump(),
      R"({"backup_dir":"/b","written":["/w"],"deleted":[],"commands":[],"sql":[],"tasks":[]})");
}

TEST(BackupStamp, UTCWithTruncatedMilliseconds) {
  using namespace std::chrono;
  // 123999 microseconds are 123.999 ms. Truncation gives 123, where rounding would give 124.
  auto t =
      sys_days{year{2024} / 3 / 5} + hours{14} + minutes{3} + seconds{22} + microseconds{123999};
  EXPECT_EQ(BackupStamp(t), "20240305T140322.123Z");
}

TEST_F(ChangeSetTest, EmptySetTouchesNothing) {
  SetTaskChecker([](const Task&) -> Result<void> { return Fail(Error("never called")); });
  ChangeSet set;
  // A title alone does not make a set non-empty, so Apply returns before it even names a backup
  // directory.
  set.Title = "nothing";
  auto out = Run(set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  EXPECT_EQ(out.result.BackupDir, "");
  EXPECT_FALSE(Exists(backups_));
}

TEST_F(ChangeSetTest, WritesWithBackupsModesAndOwners) {
  std::string conf = dir_.WriteFile("da/data/users/bob/user.conf", "old\n", 0640);
  std::string gone = dir_.WriteFile("da/data/users/bob/old.list", "x\n", 0644);
  ChangeSet set;
  set.WriteFile(conf, "new\n", 0, "replace");
  // Two entries for one path: the second write must not replace the copy of "old" by the
  // intermediate "new", since the copy is meant to show the file as it was before the run.
  set.WriteFile(conf, "newer\n", 0600, "again: the backup keeps the original");
  set.WriteFileOwned(dir_.Path("da/data/new/deep/file"), "n\n", 0644, "1234:5678", "new");
  set.DeleteFile(gone, "drop");
  set.DeleteFile(dir_.Path("da/never-there"), "drop missing");

  auto out = Run(set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  const ApplyResult& r = out.result;
  // The path appears twice because the list has one element per entry carried out, not per
  // distinct file.
  EXPECT_EQ(r.Written, (std::vector<std::string>{conf, conf, dir_.Path("da/data/new/deep/file")}));
  EXPECT_EQ(r.Deleted, (std::vector<std::string>{gone, dir_.Path("da/never-there")}));
  EXPECT_TRUE(r.Commands.empty() && r.SQL.empty() && r.Tasks.empty());

  EXPECT_EQ(ReadFileOrEmpty(conf), "newer\n");
  EXPECT_EQ(ModeOf(conf), 0600u);
  EXPECT_FALSE(Exists(gone));
  EXPECT_EQ(ModeOf(dir_.Path("da/data/new/deep/file")), 0644u);
  // Folders made on the way get 0755 less the process mask, for example 0750 under a mask of 027,
  // whereas the file checked just above has exactly its planned mode.
  EXPECT_EQ(ModeOf(dir_.Path("da/data/new/deep")), 0755u & ~Umask());

  // rfind with start position 0 can only match at the very beginning, so this is a test for the
  // prefix.
  ASSERT_EQ(r.BackupDir.rfind(backups_ + "/", 0), 0u) << r.BackupDir;
  std::string stamp = r.BackupDir.substr(backups_.size() + 1);
  // 8 digits of date, 'T', 6 of time, '.', 3 of milliseconds and 'Z' make 20 characters, with the
  // '.' at index 15 and the 'Z' at 19. A name with a suffix such as "-2" would be longer and fail
  // here.
  ASSERT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp.substr(15, 1) + stamp.substr(19), ".Z");
  // Plain concatenation works because the copy lies at the file's absolute path, whose leading
  // slash joins the two parts.
  EXPECT_EQ(ReadFileOrEmpty(r.BackupDir + conf), "old\n");
  EXPECT_EQ(ModeOf(r.BackupDir + conf), 0640u & ~Umask())
      << "the copy keeps the file's permission bits";
  EXPECT_EQ(ReadFileOrEmpty(r.BackupDir + gone), "x\n");
  EXPECT_FALSE(Exists(r.BackupDir + dir_.Path("da/data/new/deep/file")));
  EXPECT_EQ(ModeOf(r.BackupDir), 0700u & ~Umask());

  if (::geteuid() != 0) GTEST_SKIP() << "owners other than one's own need root";
  struct stat st;
  ASSERT_EQ(::stat(dir_.Path("da/data/new/deep/file").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

// The directory's name is fixed for the result before the files are handled, but the directory
// itself is made with the first copy. Here nothing is copied, so the result names a directory that
// does not exist; code that opens BackupDir has to expect that.
TEST_F(ChangeSetTest, DeleteOfMissingFileNamesUncreatedBackupDir) {
  ChangeSet set;
  set.DeleteFile(dir_.Path("da/missing"), "");
  auto out = Run(set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  EXPECT_EQ(out.result.Deleted, std::vector<std::string>{dir_.Path("da/missing")});
  EXPECT_NE(out.result.BackupDir, "");
  EXPECT_FALSE(Exists(out.result.BackupDir));

  ChangeSet no_backup;
  no_backup.WriteFile(dir_.Path("da/f"), "x", 0600, "");
  auto plain = Apply(root_, platform::CancelToken(), no_backup, "", {});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.result.BackupDir, "") << "an empty backup root disables backups";
}

// An archive's delete frees its space: no copy, and a set of such deletes
// names no backup directory; other entries of the set are still copied.
TEST_F(ChangeSetTest, DeleteWithoutBackupKeepsNoCopy) {
  // One archive inside a home and one outside it, because Apply removes the two by different
  // routes and both have to honour NoBackup.
  std::string archive = dir_.WriteFile("home/bob/backups/site.tar.gz", "big\n", 0600);
  std::string outside = dir_.WriteFile("da/data/admin/old.tar", "big\n", 0600);
  ChangeSet only;
  only.DeleteFileNoBackup(archive, "backup archive");
  only.DeleteFileNoBackup(outside, "backup archive");
  EXPECT_EQ(only.Preview()[0].Kind, "delete");
  EXPECT_EQ(only.Preview()[0].Why, "backup archive");
  auto out = Run(only);
  ASSERT_TRUE(out.ok()) << out.err->message();
  EXPECT_EQ(out.result.Deleted, (std::vector<std::string>{archive, outside}));
  EXPECT_EQ(out.result.BackupDir, "");
  EXPECT_FALSE(Exists(archive));
  EXPECT_FALSE(Exists(outside));
  EXPECT_FALSE(Exists(backups_));

  // The first run deleted the archive, so it is put back for the mixed set.
  archive = dir_.WriteFile("home/bob/backups/site.tar.gz", "big\n", 0600);
  std::string conf = dir_.WriteFile("da/data/users/bob/user.conf", "old\n", 0600);
  ChangeSet mixed;
  mixed.DeleteFileNoBackup(archive, "backup archive");
  mixed.WriteFile(conf, "new\n", 0600, "");
  out = Run(mixed);
  ASSERT_TRUE(out.ok()) << out.err->message();
  EXPECT_EQ(ReadFileOrEmpty(out.result.BackupDir + conf), "old\n");
  EXPECT_FALSE(Exists(out.result.BackupDir + archive));
}

TEST_F(ChangeSetTest, RunsInOneMillisecondGetTheirOwnBackupDirs) {
  std::string file = dir_.WriteFile("da/data/counter", "0\n");
  // Occupy the names of the coming second: every run must take a
  // suffix, and each keeps its own copy.
  auto now = std::chrono::system_clock::now();
  // One folder for each of the next 1000 milliseconds: whichever of them a run starts in, its
  // plain name is already taken.
  for (int ms = 0; ms < 1000; ++ms) {
    dir_.MkdirAll("backups/" + BackupStamp(now + milliseconds(ms)));
  }
  constexpr int kRuns = 6;
  std::set<std::string> dirs;
  std::set<std::string> saved;
  for (int i = 0; i < kRuns; ++i) {
    ChangeSet set;
    // Run i writes i + 1 and therefore backs up i: the first saves "0", the sixth saves "5". If
    // two runs shared a directory, one of these values would be missing from the set compared
    // below.
    set.WriteFile(file, std::to_string(i + 1) + "\n", 0600, "");
    ApplyOutcome o = Run(set);
    ASSERT_TRUE(o.ok()) << o.err->message();
    EXPECT_NE(o.result.BackupDir.find('-'), std::string::npos) << o.result.BackupDir;
    dirs.insert(o.result.BackupDir);
    saved.insert(ReadFileOrEmpty(o.result.BackupDir + file));
  }
  EXPECT_EQ(dirs.size(), static_cast<size_t>(kRuns));
  EXPECT_EQ(saved, (std::set<std::string>{"0\n", "1\n", "2\n", "3\n", "4\n", "5\n"}))
      << "every run kept its own copy";

  // Runs at the same moment race for the names; each still gets its own.
  std::vector<ApplyOutcome> outs(kRuns);
  // Each thread builds its own set and fills its own slot of outs, which already has its full size
  // and so does not move. The runs here go without the write lock that Apply expects of its
  // callers; they all write the same content, and only the claim on the directory names is being
  // tested.
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      ChangeSet set;
      set.WriteFile(file, "x\n", 0600, "");
      outs[i] = Run(set);
    });
  }
  // The outcomes may be read only after every thread has finished writing its slot.
  for (auto& t : threads) t.join();
  dirs.clear();
  for (const ApplyOutcome& o : outs) {
    ASSERT_TRUE(o.ok()) << o.err->message();
    EXPECT_TRUE(Exists(o.result.BackupDir + file)) << o.result.BackupDir;
    dirs.insert(o.result.BackupDir);
  }
  EXPECT_EQ(dirs.size(), static_cast<size_t>(kRuns));
}

TEST_F(ChangeSetTest, RefusesRelativeAndTraversingPaths) {
  // "/etc/..hidden" is an ordinary file name, yet it is refused as well: the rule rejects ".."
  // anywhere in the path, not just as a whole component.
  for (std::string bad : {"", "relative/x", "/etc/../x", "/etc/..hidden", "/a/b/.."}) {
    std::string first = dir_.Path("da/first");
    ::unlink(first.c_str());
    // The valid write comes before the bad one on purpose. That it leaves no file shows that all
    // paths are checked before the first entry is carried out.
    ChangeSet set;
    set.WriteFile(first, "1", 0600, "");
    set.WriteFile(bad, "2", 0600, "");
    set.Run("", "/bin/true");
    auto out = Run(set);
    ASSERT_FALSE(out.ok()) << bad;
    EXPECT_EQ(out.err->message(), "refusing relative or traversing path " + Quote(bad));
    EXPECT_EQ(out.failure.step, bad);
    // Refused before anything is touched.
    EXPECT_TRUE(out.result.Written.empty());
    EXPECT_TRUE(out.result.Commands.empty());
    EXPECT_FALSE(Exists(first));
  }
}

TEST_F(ChangeSetTest, TaskCheckerRejectionTouchesNothing) {
  SetTaskChecker([](const Task& t) -> Result<void> {
    if (t.Get("action") == "backup") return Fail(Error("not handled"));
    return Ok();
  });
  // The file and the first task are acceptable and only the second task is refused, so the missing
  // file shows that the tasks are checked as a whole before any writing.
  ChangeSet set;
  set.WriteFile(dir_.Path("da/f"), "x", 0600, "");
  ASSERT_TRUE(set.Enqueue(NewTask("dns", "x")).has_value());
  ASSERT_TRUE(set.Enqueue(NewTask("backup", "", {"user", "bob"})).has_value());
  auto out = Run(set);
  ASSERT_FALSE(out.ok());
  // The message starts with the encoded line of the refused task; an empty value is still written,
  // as "value=".
  EXPECT_EQ(out.err->message(), "action=backup&user=bob&value=: not handled");
  EXPECT_FALSE(Exists(dir_.Path("da/f")));
  EXPECT_EQ(out.result.BackupDir, "");
}

// A task the queue cannot carry is refused while planning, and one put into
// the list directly stops Apply before any file is written.
TEST_F(ChangeSetTest, TaskWithALineBreakIsRefusedBeforeAnythingIsTouched) {
  // The queue holds one task per line, so this value would end its line early and turn
  // "action=delete" into the start of another task.
  const Task bad = NewTask("rewrite", "httpd", {"user", "bob\naction=delete"});
  const std::string want = "value of key \"user\" of task \"rewrite\" holds a line feed";
  ChangeSet set;
  auto planned = set.Enqueue(bad);
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error().message(), want);
  EXPECT_TRUE(set.Tasks.empty());

  set.WriteFile(dir_.Path("da/f"), "x", 0600, "");
  // Goes around Enqueue, which has just refused this task, so that Apply's own check has to catch
  // it.
  set.Tasks.push_back(bad);
  auto out = Run(set);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.err->message(), want);
  EXPECT_FALSE(Exists(dir_.Path("da/f")));
  EXPECT_FALSE(Exists(root_.TaskQueue()));
  EXPECT_EQ(out.result.BackupDir, "");
}

TEST_F(ChangeSetTest, CommandsRunInOrderWithStdin) {
  // Copies its standard input to the file named by its first argument, which makes visible what
  // RunStdin sent.
  std::string script = dir_.WriteFile("script.sh", "cat > \"$1\"; echo done\n");
  std::string out_file = dir_.Path("da/from-stdin");
  ChangeSet set;
  set.WriteFile(dir_.Path("da/written-first"), "x", 0600, "");
  set.Run("", "/bin/true");
  // The file of the set is in place before the first command runs.
  set.Run("", "/bin/sh", {"-c", "test -f \"$0\"", dir_.Path("da/written-first")});
  set.RunStdin("pipe", "hello", "/bin/sh", {script, out_file});
  // An empty pipe and the null device, used by the next command, both end at once, so cat returns
  // nothing instead of waiting for input.
  set.RunStdin("empty pipe", "", "/bin/sh", {"-c", "test -z \"$(cat)\""});
  set.Run("null device", "/bin/sh", {"-c", "test -z \"$(cat)\""});
  auto out = Run(set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  // The last two lines are equal although their input differs: a command's line does not show its
  // standard input.
  EXPECT_EQ(out.result.Commands,
            (std::vector<std::string>{
                "/bin/true ", "/bin/sh -c test -f \"$0\" " + dir_.Path("da/written-first"),
                "/bin/sh " + script + " " + out_file, "/bin/sh -c test -z \"$(cat)\"",
                "/bin/sh -c test -z \"$(cat)\""}));
  EXPECT_EQ(ReadFileOrEmpty(out_file), "hello");
}

TEST_F(ChangeSetTest, FirstFailureStopsTheRest) {
  int sql_calls = 0;
  InstallSQLRunner([&](const platform::CancelToken&, const std::vector<std::string>&) {
    ++sql_calls;
    return Ok();
  });
  std::string marker = dir_.Path("da/first-ran");
  ChangeSet set;
  set.WriteFile(dir_.Path("da/f"), "x", 0600, "");
  set.Run("", "/bin/sh", {"-c", "touch \"$0\"", marker});
  // The blanks around the text show that the captured output is trimmed before it goes into the
  // error; the exit status of 3 makes the run fail.
  set.Run("", "/bin/sh", {"-c", "echo '  partial output  '; exit 3"});
  set.Run("", "/bin/sh", {"-c", "touch \"$0\"", marker + "2"});
  set.AddSQL("SELECT 1", "");
  ASSERT_TRUE(set.Enqueue(NewTask("rewrite", "httpd")).has_value());
  auto out = Run(set);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.err->message(),
            "/bin/sh -c echo '  partial output  '; exit 3: exit status 3: partial output");
  EXPECT_EQ(out.result.Commands.size(), 1u);
  // The file stays listed although it was undone: the result tells what had been done before the
  // failure, and failure.restored tells what was taken back. A caller needs both to know the final
  // state.
  EXPECT_EQ(out.result.Written, std::vector<std::string>{dir_.Path("da/f")});
  // The file is undone, the command that ran is not.
  EXPECT_EQ(out.failure.restored, std::vector<std::string>{dir_.Path("da/f")});
  EXPECT_FALSE(Exists(dir_.Path("da/f")));
  EXPECT_TRUE(Exists(marker));
  EXPECT_FALSE(Exists(marker + "2"));
  EXPECT_EQ(sql_calls, 0);
  EXPECT_TRUE(out.result.SQL.empty());
  EXPECT_TRUE(out.result.Tasks.empty());
  EXPECT_FALSE(Exists(root_.TaskQueue()));

  // A missing program is found before the first command runs.
  ChangeSet missing;
  // Would leave a marker if it ran; its absence shows that the missing program of the second
  // command was noticed beforehand.
  missing.Run("", "/bin/sh", {"-c", "touch \"$0\"", marker + "3"});
  missing.Run("", dir_.Path("no-such-program"));
  auto f = Run(missing);
  ASSERT_FALSE(f.ok());
  // The blank before the colon is the one that ends the line of a command without arguments.
  EXPECT_EQ(f.err->message().rfind(dir_.Path("no-such-program") + " : ", 0), 0u)
      << f.err->message();
  EXPECT_TRUE(f.result.Commands.empty());
  EXPECT_FALSE(Exists(marker + "3"));
  ChangeSet failing;
  failing.Run("", "/bin/false");
  f = Run(failing);
  ASSERT_FALSE(f.ok());
  // With no output, nothing follows the last ": ", but the separator is still there.
  EXPECT_EQ(f.err->message(), "/bin/false : exit status 1: ");
}

// A folder the set makes keeps its planned mode even though a file of the
// same set lies in it (written first, the file would give it 0755, which
// `mkdir -p -m` leaves); the other commands still run after the files.
TEST_F(ChangeSetTest, FoldersAreMadeBeforeFiles) {
  dir_.MkdirAll("home/bob");
  const std::string reply = dir_.Path("da/mail/reply");
  const std::string prefs = dir_.Path("home/bob/.spamassassin");
  ChangeSet set;
  // Listed first but run last: it succeeds only if the file is already there, while both mkdir
  // commands are moved ahead of the files.
  set.Run("", "/bin/sh", {"-c", "test -f \"$0\"", reply + "/a.msg"});
  set.Run("reply directory", "/bin/mkdir", {"-p", "-m", "700", reply});
  set.Run("spamassassin directory", "/bin/mkdir", {"-p", "-m", "771", prefs});
  set.WriteFile(reply + "/a.msg", "hi\n", 0600, "");
  set.WriteFile(prefs + "/user_prefs", "required_score 5.0\n", 0644, "");
  // The preview keeps the planned order: files, then the commands as listed.
  std::vector<PreviewItem> preview = set.Preview();
  // Two files and three commands, so the commands start at index 2, in the order in which they
  // were added.
  ASSERT_EQ(preview.size(), 5u);
  EXPECT_EQ(preview[2].Target, "/bin/sh -c test -f \"$0\" " + reply + "/a.msg");
  EXPECT_EQ(preview[3].Target, "/bin/mkdir -p -m 700 " + reply);

  auto out = Run(set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  // Compared without the process mask, unlike folders made as missing parents: a mode given with
  // -m is meant to hold exactly.
  EXPECT_EQ(ModeOf(reply), 0700u);
  EXPECT_EQ(ModeOf(prefs), 0771u);
  EXPECT_EQ(ReadFileOrEmpty(prefs + "/user_prefs"), "required_score 5.0\n");
  // The result follows the order of execution, so the shell command comes last here although the
  // preview shows it as the first command.
  EXPECT_EQ(out.result.Commands,
            (std::vector<std::string>{"/bin/mkdir -p -m 700 " + reply,
                                      "/bin/mkdir -p -m 771 " + prefs,
                                      "/bin/sh -c test -f \"$0\" " + reply + "/a.msg"}));

  // A folder that cannot be made stops the set before any file is written.
  dir_.WriteFile("da/plain", "", 0600);
  // "da/plain" is a regular file, so no folder can be made below it, and the planned write must
  // not happen either.
  ChangeSet bad;
  bad.Run("", "/bin/mkdir", {"-p", "-m", "700", dir_.Path("da/plain/reply")});
  bad.WriteFile(dir_.Path("da/other"), "x", 0600, "");
  auto failed = Run(bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.result.Written.empty());
  EXPECT_FALSE(Exists(dir_.Path("da/other")));
}

TEST_F(ChangeSetTest, CommandTimeLimitKillsTheGroup) {
  std::string pidfile = dir_.Path("child.pid");
  ChangeSet set;
  // The shell leaves a child behind; the limit must end it too.
  set.Run("", "/bin/sh", {"-c", "sleep 30 & echo $! > \"$0\"; wait", pidfile});
  set.Run("", "/bin/true");
  ApplyOptions opts;
  // The shell waits for a sleep of 30 seconds, so returning within 10 seconds can only come from
  // this limit, with ample room for a slow machine.
  opts.command_limit = milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto out = Run(set, opts);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.err->Is(platform::kTimedOut)) << out.err->message();
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(out.result.Commands.empty());
  pid_t child = std::stoi(ReadFileOrEmpty(pidfile));
  EXPECT_TRUE(GoneSoon(child)) << "the sleep the shell started is gone";

  // A token cancelled before the start has to be told apart from an expired limit: this run ends
  // with kCanceled, the one above with kTimedOut.
  auto cancel = platform::CancelToken::Make();
  cancel.Cancel();
  ChangeSet quick;
  quick.Run("", "/bin/sleep", {"5"});
  auto c = Apply(root_, cancel, quick, backups_, {});
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.err->Is(platform::kCanceled)) << c.err->message();
}

TEST_F(ChangeSetTest, SQLGoesToTheRunnerUnmaskedAndIsShownMasked) {
  ChangeSet set;
  set.AddSQL("CREATE DATABASE bob_db", "create");
  set.AddSecretSQL("CREATE USER 'bob'@'localhost' IDENTIFIED BY 's3cret'", "s3cret", "user");

  // No runner is installed at this point, so a set with statements fails with a clear message
  // rather than skipping them.
  auto none = Run(set);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.err->message(), "no database client configured");

  std::vector<std::vector<std::string>> calls;
  bool had_deadline = false;
  InstallSQLRunner([&](const platform::CancelToken& ctx, const std::vector<std::string>& stmts) {
    calls.push_back(stmts);
    // The token handed to Apply has no deadline of its own, so one seen here was added by Apply
    // from sql_limit.
    had_deadline = ctx.Deadline().has_value();
    return Ok();
  });
  auto out = Run(set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  ASSERT_EQ(calls.size(), 1u) << "one batch";
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"CREATE DATABASE bob_db",
                                      "CREATE USER 'bob'@'localhost' IDENTIFIED BY 's3cret'"}));
  EXPECT_TRUE(had_deadline);
  EXPECT_EQ(out.result.SQL,
            (std::vector<std::string>{"CREATE DATABASE bob_db",
                                      "CREATE USER 'bob'@'localhost' IDENTIFIED BY '****'"}));

  InstallSQLRunner([](const platform::CancelToken&, const std::vector<std::string>&) {
    return Result<void>(Fail(Error("ERROR 1007: database exists")));
  });
  ASSERT_TRUE(set.Enqueue(NewTask("rewrite", "httpd")).has_value());
  auto failed = Run(set);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.err->message(), "database: ERROR 1007: database exists");
  EXPECT_TRUE(failed.result.SQL.empty());
  EXPECT_FALSE(Exists(root_.TaskQueue())) << "tasks come after the SQL";
}

// A server error quoting a statement does not carry its secret out; with
// FilesLast a failing statement leaves the set's file untouched, and on
// success the file is written after the SQL ran.
TEST_F(ChangeSetTest, SQLErrorsAreMaskedAndFilesLastWaitsForTheSQL) {
  std::string usage = root_.User("bob", "user.usage");
  ChangeSet set;
  set.FilesLast = true;
  // In C++ source the doubled backslash is a single one: the secret is pa\ss, which has to be
  // found as literal text in the server's message.
  set.AddSecretSQL("CREATE USER 'bob_u'@'%' IDENTIFIED BY 'pa\\ss'", "pa\\ss", "user");
  set.WriteFile(usage, "mysql=1\n", 0600, "mysql count");

  InstallSQLRunner([](const platform::CancelToken&, const std::vector<std::string>&) {
    return Result<void>(Fail(Error(
        "ERROR 1064 near 'pa\\ss'' at line 2 and again pa\\ss")));
  });
  auto failed = Run(set);
  ASSERT_FALSE(failed.ok());
  // Both occurrences become "****" while the quotes around the first one stay, including the extra
  // one that the message itself contains.
  EXPECT_EQ(failed.err->message(), "database: ERROR 1064 near '****'' at line 2 and again ****");
  EXPECT_FALSE(Exists(usage)) << "the counter waits for the statements";
  EXPECT_TRUE(failed.result.Written.empty());

  // Starts as true, so the check below passes only if the runner was really called and found no
  // file at that moment.
  bool file_seen_by_sql = true;
  InstallSQLRunner([&](const platform::CancelToken&, const std::vector<std::string>&) {
    file_seen_by_sql = Exists(usage);
    return Ok();
  });
  // The same set is applied a second time after the failure, which works because Apply only reads
  // it.
  auto ok = Run(set);
  ASSERT_TRUE(ok.ok()) << ok.err->message();
  EXPECT_FALSE(file_seen_by_sql);
  EXPECT_EQ(ReadFileOrEmpty(usage), "mysql=1\n");
}

TEST_F(ChangeSetTest, TasksGoToTheQueueFileOrTheEnqueuer) {
  ChangeSet set;
  ASSERT_TRUE(set.Enqueue(NewTask("rewrite", "httpd", {"user", "bob"})).has_value());
  ASSERT_TRUE(set.Enqueue(NewTask("cache", "showallusers")).has_value());
  auto out = Run(set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  EXPECT_EQ(ReadFileOrEmpty(root_.TaskQueue()),
            "action=rewrite&user=bob&value=httpd\naction=cache&value=showallusers\n");
  EXPECT_EQ(out.result.Tasks, (std::vector<std::string>{"action=rewrite&user=bob&value=httpd",
                                                        "action=cache&value=showallusers"}));

  // Snapshot before the second run: had the run also written to the file, the same two lines would
  // stand there twice.
  const std::string queued = ReadFileOrEmpty(root_.TaskQueue());
  std::vector<Task> handed;
  SetTaskEnqueuer([&](const std::vector<Task>& tasks) {
    handed = tasks;
    return Ok();
  });
  ASSERT_TRUE(Run(set).ok());
  EXPECT_EQ(handed, set.Tasks);
  EXPECT_EQ(ReadFileOrEmpty(root_.TaskQueue()), queued) << "the queue file is left alone";

  SetTaskEnqueuer([](const std::vector<Task>&) -> Result<void> { return Fail(Error("locked")); });
  auto failed = Run(set);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.err->message(), "task queue: locked");
  EXPECT_TRUE(failed.result.Tasks.empty());
}

// A home with a link planted by its account: nothing below the home may
// follow it, in the preview or in the apply.
TEST_F(ChangeSetTest, HomeFilesNeverFollowLinks) {
  std::string outside = dir_.WriteFile("outside/target", "root only\n", 0600);
  dir_.WriteFile("home/bob/public_html/index.html", "hi\n");
  // Two kinds of link are planted: a folder link in the middle of a path, which makes a change
  // fail, and a file link as the last component, which a write replaces.
  ASSERT_EQ(::symlink(dir_.Path("outside").c_str(), dir_.Path("home/bob/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), dir_.Path("home/bob/public_html/.htaccess").c_str()), 0);

  // The preview does not read through a link at the target.
  ChangeSet peek;
  peek.WriteFile(dir_.Path("home/bob/public_html/.htaccess"), "new\n", 0644, "");
  peek.WriteFile(dir_.Path("home/bob/linkdir/target"), "new\n", 0644, "");
  for (const PreviewItem& item : peek.Preview()) {
    // No diff and not new: the preview neither shows the content behind the link nor claims that
    // the place is free.
    EXPECT_EQ(item.Diff, "") << item.Target;
    EXPECT_FALSE(item.New) << item.Target;
  }

  struct Case {
    std::string name;
    bool del;
    std::string rel;
  };
  const Case cases[] = {
      {"write through a linked directory", false, "home/bob/linkdir/target"},
      {"write below a linked directory", false, "home/bob/linkdir/new/file"},
      {"delete through a linked directory", true, "home/bob/linkdir/target"},
  };
  for (const Case& c : cases) {
    ChangeSet set;
    if (c.del) {
      set.DeleteFile(dir_.Path(c.rel), "");
    } else {
      // An owner that resolves keeps the owner check from failing first, so the error must come
      // from the link.
      set.WriteFileOwned(dir_.Path(c.rel), "owned\n", 0644, "0:0", "");
    }
    auto out = Run(set);
    ASSERT_FALSE(out.ok()) << c.name;
    // Only the beginning is compared; the cause after the last colon is left open.
    EXPECT_EQ(out.err->message().rfind("refusing path " + Quote(dir_.Path(c.rel)) +
                                           " below the home " + Quote(dir_.Path("home/bob")) + ": ",
                                       0),
              0u)
        << c.name << ": " << out.err->message();
    EXPECT_TRUE(out.result.Written.empty() && out.result.Deleted.empty()) << c.name;
    // The file outside must keep its content, and no "new" folder may appear beside it: a refusal
    // that came only after making the parents would show up there.
    EXPECT_EQ(ReadFileOrEmpty(outside), "root only\n") << c.name;
    EXPECT_FALSE(Exists(dir_.Path("outside/new"))) << c.name;
  }

  // A link as the last component is replaced, not written through; its
  // backup is skipped.
  ChangeSet replace;
  replace.WriteFile(dir_.Path("home/bob/public_html/.htaccess"), "mine\n", 0644, "");
  auto out = Run(replace);
  ASSERT_TRUE(out.ok()) << out.err->message();
  EXPECT_EQ(ReadFileOrEmpty(outside), "root only\n");
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("home/bob/public_html/.htaccess")), "mine\n");
  // The result names a directory, but it was not created: the entry replaced was a link, not a
  // regular file, so there was nothing to copy.
  EXPECT_FALSE(Exists(out.result.BackupDir));
}

TEST_F(ChangeSetTest, HomeFilesAreWrittenBackedUpAndOwned) {
  // bob is no system account: the preview reads his page as 1234:5678.
  testutil::ScopedIdLookups bob(1234, 5678);
  std::string index = dir_.WriteFile("home/bob/public_html/index.html", "old\n", 0640);
  // With mode 0640 the page is readable only to its owner and group, so it must belong to the
  // identity the preview reads with, or the expected diff would be missing.
  ASSERT_TRUE(bob.Own(index));
  ChangeSet set;
  set.WriteFileOwned(index, "new\n", 0644, "1234:5678", "page");
  set.WriteFileOwned(dir_.Path("home/bob/domains/x.com/public_html/a/b.txt"), "b\n", 0, "1234",
                     "nested new");
  set.WriteFile(dir_.Path("home/carol/.ssh/authorized_keys"), "k\n", 0600, "new home");
  // Neither this home nor, in the next entry, the parent folder exists; a delete then counts as
  // done and is listed, and it must not create the folders on its way.
  set.DeleteFile(dir_.Path("home/dave/none"), "no home, no file");
  set.DeleteFile(dir_.Path("home/bob/public_html/missing/x"), "no parent, no file");

  EXPECT_TRUE(set.Preview()[2].New);
  EXPECT_EQ(set.Preview()[0].Diff, "- old\n+ new\n");

  auto out = Run(set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  EXPECT_EQ(out.result.Written.size(), 3u);
  EXPECT_EQ(out.result.Deleted.size(), 2u);
  EXPECT_EQ(ReadFileOrEmpty(index), "new\n");
  EXPECT_EQ(ModeOf(index), 0644u);
  EXPECT_EQ(ReadFileOrEmpty(out.result.BackupDir + index), "old\n");
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("home/bob/domains/x.com/public_html/a/b.txt")), "b\n");
  // The entry gave mode 0, which stands for 0600 and not for a file without permissions.
  EXPECT_EQ(ModeOf(dir_.Path("home/bob/domains/x.com/public_html/a/b.txt")), 0600u);
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("home/carol/.ssh/authorized_keys")), "k\n");

  ChangeSet del;
  del.DeleteFile(index, "");
  ASSERT_TRUE(Run(del).ok());
  EXPECT_FALSE(Exists(index));

  if (::geteuid() != 0) GTEST_SKIP() << "owners other than one's own need root";
  struct stat st;
  ASSERT_EQ(::stat(dir_.Path("home/bob/domains/x.com/public_html/a/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 0u) << "a numeric user alone leaves the group";
}

// The preview reads a file inside a home with its account's rights: a hard
// link to a file the account may not read shows nothing of it.
TEST_F(ChangeSetTest, HomePreviewReadsWithTheAccountsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read with another filesystem identity";
  testutil::ScopedIdLookups bob(1234, 5678);
  std::string secret = dir_.WriteFile("root-only", "root secret\n", 0600);
  dir_.MkdirAll("home/bob/public_html");
  std::string linked = dir_.Path("home/bob/public_html/.htaccess");
  // A hard link is a second name of the same file and not a link that could be refused on the way,
  // so only reading with the account's rights keeps the content out of the preview.
  ASSERT_EQ(::link(secret.c_str(), linked.c_str()), 0);
  ChangeSet set;
  set.WriteFileOwned(linked, "new\n", 0644, "1234:5678", "linked");
  std::vector<PreviewItem> items = set.Preview();
  ASSERT_EQ(items.size(), 1u);
  // The name exists, so the item is not new, but an unreadable file gives no diff; an added-lines
  // diff here would wrongly suggest an empty place.
  EXPECT_FALSE(items[0].New);
  EXPECT_EQ(items[0].Diff, "");
}

TEST_F(ChangeSetTest, OwnerFailureIsReported) {
  ChangeSet set;
  std::string path = dir_.Path("da/f");
  // The name has to be looked up before the write: found out afterwards, the new content would
  // already be in place with the wrong owner.
  set.WriteFileOwned(path, "x", 0600, "no_such_user_zz", "");
  auto out = Run(set);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.err->message().rfind("chown " + path + " no_such_user_zz: ", 0), 0u)
      << out.err->message();
  EXPECT_FALSE(Exists(path)) << "refused before the content is written";
  EXPECT_TRUE(out.result.Written.empty());

  ChangeSet home;
  // The same failure inside a home, where writing takes another route; the message has to keep the
  // same form.
  std::string hpath = dir_.Path("home/bob/f");
  home.WriteFileOwned(hpath, "x", 0600, "no_such_user_zz", "");
  out = Run(home);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.err->message().rfind("chown " + hpath + " no_such_user_zz: ", 0), 0u)
      << out.err->message();
}

}  // namespace
}  // namespace zorvik::da
