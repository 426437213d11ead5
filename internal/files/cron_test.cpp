/*
 * Tests cron validation, parsing, rendering, saving and reading back. One table of schedules is
 * used twice, against CronJob::Validate and against the real crontab tool, so the two verdicts are
 * held side by side. The save tests inspect the returned change set without applying it, and the
 * read test runs a small shell script in place of crontab; only the comparison with Debian's tool
 * needs root and touches the system.
 */
#include "internal/files/cron.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/files/account_testutil.h"
#include "internal/platform/process.h"
#include "testing/exec.h"
#include "testing/tempdir.h"

namespace zorvik::files {
namespace {

// The id stays 0. The default command is valid, so a case that names only the five fields can fail
// on the schedule alone.
CronJob Job(std::string m, std::string h, std::string d, std::string mo, std::string wd,
            std::string cmd = "echo hi") {
  CronJob j;
  j.Minute = std::move(m);
  j.Hour = std::move(h);
  j.Day = std::move(d);
  j.Month = std::move(mo);
  j.Weekday = std::move(wd);
  j.Command = std::move(cmd);
  return j;
}

// One schedule with the panel's verdict and Debian's crontab's.
struct ValidationCase {
  // Kept untrimmed, so " 0 " tests that both sides put up with blanks around a field.
  CronJob job;
  std::string err;  // "" when the panel accepts it
  bool crontab;     // whether `crontab -u USER -` installs it
};

// Everything the panel accepts crontab installs; what crontab refuses the
// panel refuses. Where the panel is stricter (a step above the field's
// largest number, an empty command, a control character in the command) the
// table says so.
const std::vector<ValidationCase>& ValidationCases() {
  // Built on first use and never deleted; both table tests share it. The last case passes a length
  // of 8 because a plain literal would end at the NUL: "echo a" is 6 bytes, then the NUL and the
  // z.
  static const auto* cases = new std::vector<ValidationCase>{
      {Job("*", "*", "*", "*", "*"), "", true},
      {Job("*/5", "0", "1", "1", "0"), "", true},
      {Job(" 0 ", " 3 ", " 1 ", " * ", " 7 "), "", true},
      {Job("0,15,30-45/5", "0-23/12", "1-31", "1-12/3", "0-7"), "", true},
      {Job("00", "00", "01", "01", "0"), "", true},
      {Job("5-2", "*", "*", "*", "*"), "", true},
      {Job("*", "*", "*", "jan-mar", "mon-fri/2"), "", true},
      {Job("*", "*", "*", "JAN", "MON,tue"), "", true},
      {Job("*", "*", "*", "dec-jan", "sun-sat"), "", true},
      {Job("*", "*", "31", "2", "*"), "", true},
      {Job("*", "*", "*", "*", "*", "echo\tcol 100%"), "", true},
      {Job("", "*", "*", "*", "*"), "invalid minute \"\"", false},
      {Job("*/0", "*", "*", "*", "*"), "invalid minute \"*/0\"", false},
      {Job("1-31/00", "*", "*", "*", "*"), "invalid minute \"1-31/00\"", false},
      {Job("5/2", "*", "*", "*", "*"), "invalid minute \"5/2\"", false},
      {Job("60", "*", "*", "*", "*"), "minute value 60 out of range", false},
      {Job("1-60", "*", "*", "*", "*"), "minute value 60 out of range", false},
      {Job("*/70", "*", "*", "*", "*"), "minute value 70 out of range", true},
      {Job("a", "*", "*", "*", "*"), "invalid minute \"a\"", false},
      {Job("1,,2", "*", "*", "*", "*"), "invalid minute \"1,,2\"", false},
      {Job("*", "24", "*", "*", "*"), "hour value 24 out of range", false},
      {Job("*", "*/30", "*", "*", "*"), "hour value 30 out of range", true},
      {Job("*", "*", "0", "*", "*"), "day value 0 out of range", false},
      {Job("*", "*", "0-5", "*", "*"), "day value 0 out of range", false},
      {Job("*", "*", "32", "*", "*"), "day value 32 out of range", false},
      {Job("*", "*", "*", "0", "*"), "month value 0 out of range", false},
      {Job("*", "*", "*", "13", "*"), "month value 13 out of range", false},
      {Job("*", "*", "*", "abc", "*"), "invalid month \"abc\"", false},
      {Job("*", "*", "*", "jan-abc", "*"), "invalid month \"jan-abc\"", false},
      {Job("*", "*", "*", "mon", "*"), "invalid month \"mon\"", false},
      {Job("*", "*", "*", "mon/2", "*"), "invalid month \"mon/2\"", false},
      {Job("*", "*", "*", "*", "8"), "invalid weekday \"8\"", false},
      {Job("*", "*", "*", "*", "abc"), "invalid weekday \"abc\"", false},
      {Job("*", "*", "*", "*", "jan"), "invalid weekday \"jan\"", false},
      {Job("*", "*", "*", "*", "0/2"), "invalid weekday \"0/2\"", false},
      {Job("*", "*", "*", "*", "mon/2"), "invalid weekday \"mon/2\"", false},
      {Job("*", "*", "*", "*", "*", "  "), "command is required and must be a single line", true},
      {Job("*", "*", "*", "*", "*", "echo a\x01z"), "command may not contain control characters",
       true},
      {Job("*", "*", "*", "*", "*", "echo \x1b[1m"), "command may not contain control characters",
       true},
      {Job("*", "*", "*", "*", "*", "echo a\x7fz"), "command may not contain control characters",
       true},
      {Job("*", "*", "*", "*", "*", std::string("echo a\0z", 8)),
       "command may not contain control characters", false},
  };
  return *cases;
}

// The full message is compared, not just the failure, so the table also fixes which check speaks
// first: "8" as a weekday is invalid by its form, while 60 as a minute is out of range.
TEST(CronValidateTest, Table) {
  for (const ValidationCase& c : ValidationCases()) {
    SCOPED_TRACE(Quote(c.job.schedule() + " " + c.job.Command));
    auto ok = c.job.Validate();
    if (c.err.empty()) {
      EXPECT_TRUE(ok) << ok.error().message();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error().message(), c.err);
    }
  }
  // Line breaks and length: the command is trimmed first.
  EXPECT_TRUE(Job("*", "*", "*", "*", "*", "\n echo ok \r\n").Validate());
  // A break inside the command survives trimming and is refused, unlike the ones at the ends
  // above.
  EXPECT_EQ(Job("*", "*", "*", "*", "*", "echo a\nb").Validate().error().message(),
            "command is required and must be a single line");
  // Both sides of the limit: 4000 bytes pass, 4001 do not.
  EXPECT_TRUE(Job("*", "*", "*", "*", "*", std::string(4000, 'x')).Validate());
  EXPECT_FALSE(Job("*", "*", "*", "*", "*", std::string(4001, 'x')).Validate());
}

// The same table given to Debian's crontab for a throwaway account.
TEST(CronValidateTest, AgreesWithDebiansCrontab) {
  // Skipped rather than failed without root, since -u on another account is reserved to root.
  if (!testutil::IsRoot()) GTEST_SKIP() << "needs root: installs crontabs for a throwaway account";
  if (access("/usr/bin/crontab", X_OK) != 0) GTEST_SKIP() << "cron is not installed";
  testing::TempDir dir;
  // 0755 lets users other than the owner enter the directory.
  chmod(dir.path().c_str(), 0755);
  testutil::Account acct = testutil::MakeAccount(dir.path(), "c");
  for (const ValidationCase& c : ValidationCases()) {
    SCOPED_TRACE(Quote(c.job.schedule() + " " + c.job.Command));
    platform::Cmd cmd;
    cmd.path = "/usr/bin/crontab";
    cmd.args = {"-u", acct.name, "-"};
    // The raw schedule goes in without CrontabText, so the header and MAILTO play no part. The
    // final line feed is needed: crontab refuses a file whose last line lacks one.
    cmd.stdin_data = c.job.schedule() + " " + c.job.Command + "\n";
    cmd.timeout = std::chrono::seconds(30);
    platform::RunResult run = platform::DefaultRunner().Run(cmd);
    // Each run replaces the crontab of the run before, so the cases do not add up.
    EXPECT_EQ(run.ok(), c.crontab) << run.output;
    if (c.err.empty()) {
      // Holds the table to its own rule: a case with no panel error must be installable, even if
      // its crontab flag says otherwise.
      EXPECT_TRUE(run.ok()) << "the panel accepts what crontab refuses";
    }
  }
  // The crontab left by the last accepted case is removed while the account still exists.
  testing::Exec({"/usr/bin/crontab", "-u", acct.name, "-r"});
  testutil::RemoveAccount(acct);
}

// Follows one mixed file through loading and both renderings: a comment, a variable, ids out of
// order, a padded id, a negative id and an entry with too few fields.
TEST(CronFileTest, LoadKeepsWhatIsNoJob) {
  testing::TempDir dir;
  auto root = da::Root::Open(dir.Path("da"));
  dir.WriteFile(
      "da/data/users/bob/crontab.conf",
      "# comment\nPATH=/usr/bin\n10=*/5 * * * * php  run.php   --x\n007=0 3 * * 0 weekly\n"
      "3=0 1 * *\n2=1 2 3 4 5\tcmd\t a\n-1=* * * * * neg\n",
      0600);
  auto tab = LoadCrontab(root, "bob");
  ASSERT_TRUE(tab) << tab.error().message();
  // The entries 10, 007, 2 and -1 are jobs. "3=0 1 * *" has four fields and no command, so it goes
  // to Kept and not into this count.
  ASSERT_EQ(tab->Jobs.size(), 4u);
  EXPECT_EQ(tab->Jobs[0].ID, -1);
  EXPECT_EQ(tab->Jobs[1].ID, 2);
  // The tab between schedule and command is dropped, the one inside the command stays.
  EXPECT_EQ(tab->Jobs[1].Command, "cmd\t a");
  // "007" is read as the number 7.
  EXPECT_EQ(tab->Jobs[2].ID, 7);
  EXPECT_EQ(tab->Jobs[3].ID, 10);
  EXPECT_EQ(tab->Jobs[3].Command, "php  run.php   --x");
  // MAILTO is not in the file; loading adds it after PATH.
  EXPECT_EQ(tab->Env.Keys(), (std::vector<std::string>{"PATH", "MAILTO"}));
  // The highest number is 10, so the next is 11.
  EXPECT_EQ(tab->nextID(), 11);

  auto bytes = tab->Bytes();
  ASSERT_TRUE(bytes);
  // The comment is gone, the jobs stand in numeric order, 007 has become 7 and the short entry 3
  // comes last, unchanged.
  EXPECT_EQ(*bytes,
            "PATH=/usr/bin\nMAILTO=\n-1=* * * * * neg\n2=1 2 3 4 5 cmd\t a\n7=0 3 * * 0 weekly\n"
            "10=*/5 * * * * php  run.php   --x\n3=0 1 * *\n");
  // The installed text has no ids and no trace of entry 3, and MAILTO is quoted although empty.
  EXPECT_EQ(tab->CrontabText(),
            "#direct_crons enabled. Safe to edit this file. DirectAdmin will update "
            "accordingly.\nPATH=/usr/bin\nMAILTO=\"\"\n* * * * * neg\n1 2 3 4 5 cmd\t a\n"
            "0 3 * * 0 weekly\n*/5 * * * * php  run.php   --x\n");

  // A kept entry's number is never given to a new job.
  dir.WriteFile("da/data/users/bob/crontab.conf", "1=* * * * * a\n9=broken\n", 0600);
  tab = LoadCrontab(root, "bob");
  ASSERT_TRUE(tab);
  // The only job is 1, but the kept entry 9 raises the next id to 10.
  EXPECT_EQ(tab->nextID(), 10);

  // Missing file: only an empty MAILTO.
  auto none = LoadCrontab(root, "alice");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Jobs.empty());
  EXPECT_EQ(none->EnvMap(), (std::map<std::string, std::string>{{"MAILTO", ""}}));
  EXPECT_EQ(none->nextID(), 1);
  // A name that would climb out of the users directory is refused before a file is read.
  EXPECT_EQ(LoadCrontab(root, "../x").error().message(), "invalid username \"../x\"");
}

// Success is judged together with the command, since its inner spacing must survive while the
// spacing between the fields may vary.
TEST(CronFileTest, ParseCronLine) {
  struct Case {
    std::string value;
    bool ok;
    // Compared only when ok is true.
    std::string command;
  };
  const std::vector<Case> cases = {
      {"* * * * * a", true, "a"},
      {"  1\t2  3 4 5   run   it  ", true, "run   it"},
      {"* * * * *", false, ""},
      {"* * * * *   ", false, ""},
      {"*\f* * * * cmd x", false, ""},  // five fields only by other white space
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.value));
    auto job = parseCronLine(c.value);
    ASSERT_EQ(job.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(job->Command, c.command);
    } else {
      EXPECT_EQ(job.error().message(), "short cron line");
    }
  }
}

// Gives each test its own directory and an account with cron enabled. The user's directory exists
// but holds no crontab.conf until Conf writes one.
class CronSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = da::Root::Open(dir_.Path("da"));
    dir_.MkdirAll("da/data/users/bob");
    bob_.Username = "bob";
    bob_.Features = {{"cron", true}};
  }
  // Replaces the whole file, so a test can call it again to start from another state.
  void Conf(const std::string& text) {
    dir_.WriteFile("da/data/users/bob/crontab.conf", text, 0600);
  }
  testing::TempDir dir_;
  da::Root root_;
  da::Account bob_;
};

// The tool path does not have to exist, because the set is only looked at and never applied.
TEST_F(CronSaveTest, TheSetInstallsFirstThenWritesTheFile) {
  auto added = AddCronJob(root_, bob_, "/fake/crontab", Job(" 0 ", "3", "*", "*", "*", " job "));
  ASSERT_TRUE(added) << added.error().message();
  // There is no stored file, so the first job gets id 1.
  EXPECT_EQ(added->job.ID, 1);
  EXPECT_EQ(added->job.Minute, "0");
  const da::ChangeSet& set = added->set;
  EXPECT_EQ(set.Title, "Save cron jobs for bob");
  // Without this flag the file would not be held back until the tool has accepted the crontab.
  EXPECT_TRUE(set.FilesLast);
  ASSERT_EQ(set.Files.size(), 1u);
  EXPECT_EQ(set.Files[0].Path, root_.User("bob", "crontab.conf"));
  // The blanks around "0" and "job" are gone, and the empty MAILTO added on loading is written
  // out.
  EXPECT_EQ(set.Files[0].Data, "MAILTO=\n1=0 3 * * * job\n");
  EXPECT_EQ(set.Files[0].Mode, 0600u);
  EXPECT_EQ(set.Files[0].Why, "1 cron job(s)");
  ASSERT_EQ(set.Cmds.size(), 1u);
  EXPECT_EQ(set.Cmds[0].Line(), "/fake/crontab -u bob -");
  EXPECT_EQ(set.Cmds[0].Why, "install crontab for bob");
  // The job appears without its id here, unlike in the file above.
  EXPECT_EQ(*set.Cmds[0].Stdin,
            "#direct_crons enabled. Safe to edit this file. DirectAdmin will update "
            "accordingly.\nMAILTO=\"\"\n0 3 * * * job\n");
}

// The first part lists refusals that return no change set; the second shows how an invalid stored
// job affects later saves.
TEST_F(CronSaveTest, RefusalsAndStoredFaults) {
  struct Case {
    std::string name;
    // Called in the loop below, not while the table is built. The lambdas capture by reference, so
    // the accounts they use have to live until then.
    std::function<Result<da::ChangeSet>()> plan;
    std::string err;
  };
  // Ids 1 and 4 leave a gap, so 2 and 3 serve as unknown ids below.
  Conf("MAILTO=\n1=* * * * * a\n4=* * * * * b\n");
  da::Account off = bob_;
  off.Features = {{"cron", false}};
  const std::vector<Case> cases = {
      {"feature off", [&] { return SetCronMailto(root_, off, "", "crontab"); },
       "cron is not enabled for this account"},
      {"no feature key",
       [&] {
         // A copy, so that bob_ keeps its feature for the later cases.
         da::Account none = bob_;
         none.Features.clear();
         return SetCronMailto(root_, none, "", "crontab");
       },
       "cron is not enabled for this account"},
      {"mailto without @", [&] { return SetCronMailto(root_, bob_, "me", "crontab"); },
       "MAILTO must be an email address or empty"},
      {"mailto with a blank", [&] { return SetCronMailto(root_, bob_, "a b@c", "crontab"); },
       "MAILTO must be an email address or empty"},
      {"update unknown",
       [&] { return UpdateCronJob(root_, bob_, "crontab", 2, Job("*", "*", "*", "*", "*")); },
       "not found"},
      {"update to an invalid job",
       [&] { return UpdateCronJob(root_, bob_, "crontab", 4, Job("*", "*", "0", "*", "*")); },
       "day value 0 out of range"},
      {"delete none", [&] { return DeleteCronJobs(root_, bob_, {}, "crontab"); }, "not found"},
      {"delete unknown",
       [&] {
         return DeleteCronJobs(root_, bob_, {2, 3}, "crontab");
       },
       "not found"},
  };
  // None of these calls changes crontab.conf, so every case sees the same two jobs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = c.plan();
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), c.err);
  }
  // Blanks are trimmed to an empty address, which is allowed and turns the variable into
  // "MAILTO=".
  auto blanks = SetCronMailto(root_, bob_, "   ", "crontab");
  ASSERT_TRUE(blanks) << blanks.error().message();
  EXPECT_EQ(blanks->Files[0].Data, "MAILTO=\n1=* * * * * a\n4=* * * * * b\n");
  auto address = SetCronMailto(root_, bob_, " me@example.test ", "crontab");
  ASSERT_TRUE(address);
  // The surrounding blanks are gone and the installed text has the address in quotes.
  EXPECT_NE(address->Cmds[0].Stdin->find("MAILTO=\"me@example.test\"\n"), std::string::npos);

  // A stored job that fails validation blocks every save but its own
  // deletion.
  Conf("MAILTO=\"x@y.test\"\n1=* * * * * a\n2=* * 0 * * bad\n");
  // The empty address is valid; the message comes from stored job 2, whose day is 0.
  EXPECT_EQ(SetCronMailto(root_, bob_, "", "crontab").error().message(),
            "day value 0 out of range");
  // The new job is valid too, so it passes its own check and the save then stops at job 2.
  EXPECT_EQ(AddCronJob(root_, bob_, "crontab", Job("*", "*", "*", "*", "*")).error().message(),
            "day value 0 out of range");
  // Job 2 is removed before validation, which leaves only valid jobs to save.
  auto fixed = DeleteCronJobs(root_, bob_, {2}, "crontab");
  ASSERT_TRUE(fixed) << fixed.error().message();
  // The file keeps the quotes as they were stored.
  EXPECT_EQ(fixed->Files[0].Data, "MAILTO=\"x@y.test\"\n1=* * * * * a\n");
  // Exactly one pair of quotes: the stored ones are stripped before new ones are added.
  EXPECT_NE(fixed->Cmds[0].Stdin->find("\nMAILTO=\"x@y.test\"\n"), std::string::npos);
}

// The accepted differences are a missing header, other comments, blank lines, padding, extra
// quotes around the address and a missing last line feed. A changed hour, a different order of
// lines and an empty text must each count as out of sync.
TEST(CronSyncTest, Normalised) {
  const std::string rendered =
      "#direct_crons enabled.\nMAILTO=\"a@b.test\"\nPATH=/bin\n0 3 * * * job\n";
  struct Case {
    std::string installed;
    bool in_sync;
  };
  const std::vector<Case> cases = {
      {rendered, true},
      {"MAILTO=a@b.test\n\n# note\n  PATH=/bin  \n0 3 * * * job", true},
      {"MAILTO=\"\"a@b.test\"\"\nPATH=/bin\n0 3 * * * job\n", true},
      {"MAILTO=a@b.test\nPATH=/bin\n0 4 * * * job\n", false},
      {"PATH=/bin\nMAILTO=a@b.test\n0 3 * * * job\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.installed));
    EXPECT_EQ(cronInSync(c.installed, rendered), c.in_sync);
  }
}

TEST(CronInstalledTest, ReadsThroughTheTool) {
  testing::TempDir dir;
  // A stand-in that answers by the user name it is given.
  std::string tool =
      dir.WriteFile("crontab",
                    "#!/bin/sh\n"
                    "case \"$2\" in\n"
                    "none) echo \"no crontab for $2\" >&2; exit 1;;\n"
                    "broken) echo 'crontab: cannot read' >&2; exit 2;;\n"
                    "*) printf '# c\\r\\n0 1 * * * a\\r\\nMAILTO=x\\n* * * * * b';;\n"
                    "esac\n",
                    0755);
  // The script sees "-u bob -l", so "$2" is the user name. Its last branch prints CRLF lines and
  // no final line feed; the result has plain line feeds throughout and keeps the comment line.
  auto got = ReadCrontabInstalled(tool, "bob");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "# c\n0 1 * * * a\nMAILTO=x\n* * * * * b\n");
  // The script exits with 1 and writes to standard error, so this also needs that stream to be
  // part of the captured output.
  auto none = ReadCrontabInstalled(tool, "none");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  // Another failure message is not taken for an empty crontab; the run's own error is passed on.
  auto broken = ReadCrontabInstalled(tool, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "exit status 2");
  // Refused before the tool runs; the script's last branch would otherwise have answered with a
  // crontab.
  EXPECT_EQ(ReadCrontabInstalled(tool, "-r").error().message(), "invalid username");
}

}  // namespace
}  // namespace zorvik::files
