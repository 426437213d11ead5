// The database engine routes through the real route table: fake server
// executables below the probe root (and Debian's real mariadbd), a fake
// systemctl answering "show", a fake CustomBuild build script, and a job seam
// that runs a harmless script printing the install script's stage lines.
#include "internal/databases/routes_dbengine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "internal/httpapi/jobs.h"
#include "internal/platform/process.h"
#include "testing/exec.h"
#include "testing/routetest.h"

namespace zorvik::databases {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Prints the stage lines of the script it is given, then what the seam was
// told to do: sleep while "hold" exists.
constexpr const char* kJobSeam = R"sh(#!/bin/sh
grep "^echo '== " "$1" | sed "s/^echo //"
while [ -e "$(dirname "$0")/hold" ]; do sleep 0.05; done
echo "seam done"
)sh";

// Only the "show" verb gets output; other verbs fall through the `if`, print nothing and exit 0.
// The view test reads these values back, for example MainPID=4242 as "pid" 4242.
constexpr const char* kFakeSystemctl = R"sh(#!/bin/sh
if [ "$1" = show ]; then
  printf 'ActiveState=active\nUnitFileState=enabled\nMainPID=4242\nLoadState=loaded\n'
fi
)sh";

// Takes the permission bits alone: the mask 07777 drops the file type, so a directory made with
// 0700 compares equal to 0700. A missing path gives 0, which fails the comparisons made here, and
// lstat reports a symlink itself instead of its target.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Each test starts with an empty probe root, a client path and a build script path where no file
// exists, and writes off. A test then adds just what it needs: a server with FakeServer,
// credentials with MySQLConf, or "writes=on" through Configure.
class DBEngineRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
    dir_.WriteFile("bin/systemctl", kFakeSystemctl, 0755);
    dir_.WriteFile("bin/seam", kJobSeam, 0755);
    dir_.MkdirAll("probe");
    // Later Configure calls add to these settings: a test that only sets "writes=on" still gets
    // its working directory under backups and its job run by the seam.
    Configure(
        "db_probe_root=" + dir_.Path("probe") + "\nsystemctl_bin=" + dir_.Path("bin/systemctl") +
        "\ndb_engine_job_bin=" + dir_.Path("bin/seam") + "\nbackup_dir=" + dir_.Path("backups") +
        "\njobs_dir=" + dir_.Path("jobs") + "\nbuild_bin=" + dir_.Path("no-build") +
        "\nmysql_bin=" + dir_.Path("no-mysql") + "\n");
  }
  // A server executable below the probe root printing `version`.
  void FakeServer(const std::string& path, const std::string& version) {
    // `path` must begin with a slash because it is appended straight to "probe". `version` lands
    // between single quotes in the shell script, so it must not hold a single quote itself.
    dir_.WriteFile("probe" + path, "#!/bin/sh\necho '" + version + "'\n", 0755);
  }
  void MySQLConf() {
    // The password is a distinctive string so that the install test can search the reply, the job
    // log and the audit record for it.
    dir_.WriteFile("directadmin/conf/mysql.conf", "user=da_admin\npasswd=s3cret-pw\n", 0600);
  }
  // The dry run is chosen by the query string, not by the body, so one body can be sent both ways
  // and the answers compared.
  Reply Install(const json& body, bool dry_run) {
    return Post(std::string("/api/custombuild/db-engine/install") + (dry_run ? "?dry_run=1" : ""),
                admin_, body);
  }
  // The working directories made so far.
  std::vector<std::string> WorkDirs() const {
    // The error_code form of the iterator turns a missing backups directory into an empty list
    // instead of an exception, which is how tests check that nothing was created. Sorting makes
    // two listings comparable with ==, since directory order is unspecified.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path("backups"), ec)) {
      out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // An unknown id therefore returns null, and a caller that reads the job must check it. Tests
  // that start a job wait here before they end, so the seam is not still running while the fixture
  // is torn down.
  std::shared_ptr<httpapi::Job> WaitJob(const std::string& id) {
    auto job = server_->jobsRunner().Get(id);
    EXPECT_TRUE(job);
    if (job) EXPECT_TRUE(job->WaitFinished(std::chrono::seconds(20)));
    return job;
  }

  Cookie admin_;
};

TEST_F(DBEngineRoutesTest, RecognisesVersionTexts) {
  struct Case {
    std::string text, engine, series;
  };
  // The second text begins with "mysqld" but must come out as mariadb, so the program name alone
  // cannot decide the engine. The series keeps two parts of the version: 11.4.2 gives "11.4".
  const std::vector<Case> cases = {
      {"/usr/sbin/mysqld  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)", "mysql",
       "8.0"},
      {"mysqld  Ver 11.4.2-MariaDB for Linux", "mariadb", "11.4"},
      {"something else", "", ""},
  };
  for (const Case& c : cases) {
    EngineSeries got = dbEngineInstalled(c.text);
    EXPECT_EQ(got.engine, c.engine) << c.text;
    EXPECT_EQ(got.series, c.series) << c.text;
  }
  // Debian's own server, through the probe list.
  std::filesystem::create_directories(dir_.Path("probe/usr/sbin"));
  // This part needs a host with MariaDB 10.11 installed at /usr/sbin/mariadbd. The link places the
  // real program below the probe root, while the reply must name it by its host path, without the
  // probe prefix.
  ASSERT_EQ(::symlink("/usr/sbin/mariadbd", dir_.Path("probe/usr/sbin/mariadbd").c_str()), 0);
  Reply got = Get("/api/custombuild/db-engine", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["binary"], "/usr/sbin/mariadbd");
  EngineSeries real = dbEngineInstalled(got.body["installed"].get<std::string>());
  EXPECT_EQ(real.engine, "mariadb");
  EXPECT_EQ(real.series, "10.11");
}

TEST_F(DBEngineRoutesTest, ViewReportsServerServiceAndGuide) {
  // This path is third in the probe list, so the probe has to pass over two missing candidates
  // before it finds the server.
  FakeServer("/usr/libexec/mysqld",
             "/usr/libexec/mysqld  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)");
  Reply got = Get("/api/custombuild/db-engine", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_THAT(got.body["installed"].get<std::string>(), HasSubstr("Ver 8.0.36"));
  EXPECT_EQ(got.body["binary"], "/usr/libexec/mysqld");
  EXPECT_EQ(got.body["custombuild_build"], false);
  // These are the options CustomBuild is configured with, not what was detected: they say mariadb
  // 10.11 while the server found is MySQL 8.0.36.
  EXPECT_EQ(got.body["custombuild"], json({{"mysql_inst", "mariadb"}, {"mysql", "10.11"}}));
  EXPECT_EQ(got.body["service"]["active"], "active");
  EXPECT_EQ(got.body["service"]["running"], true);
  EXPECT_EQ(got.body["service"]["pid"], 4242);
  EXPECT_EQ(got.body["os_family"], "el");
  // Both guides are sent whatever "os_family" says, so the client can show either one.
  ASSERT_EQ(got.body["guide"]["el"].size(), 5u);
  ASSERT_EQ(got.body["guide"]["debian"].size(), 5u);
  EXPECT_EQ(got.body["guide"]["debian"][2]["title"], "MySQL (Oracle) on Debian/Ubuntu");
  EXPECT_THAT(got.body["note"].get<std::string>(), HasSubstr("Keep a tested backup"));

  // Users never see it.
  EXPECT_EQ(Get("/api/custombuild/db-engine", Session("alice", "user")).code, 403);
}

TEST_F(DBEngineRoutesTest, NoServerFallsBackToTheClient) {
  // SetUp pointed mysql_bin at this path without creating it; writing the script now makes a
  // client available while the probe root stays empty.
  dir_.WriteFile("no-mysql", "#!/bin/sh\necho 'mysql  Ver 15.1 Distrib 10.11.6-MariaDB'\n", 0755);
  Reply got = Get("/api/custombuild/db-engine", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["binary"], "");
  EXPECT_EQ(got.body["installed"], "mysql  Ver 15.1 Distrib 10.11.6-MariaDB");

  // The install treats the host as having none: no switch, mysqld stopped.
  Reply plan = Install({{"engine", "mysql"}, {"version", "8.4"}}, true);
  ASSERT_EQ(plan.code, 200) << plan.text;
  // The client's text names MariaDB, yet the plan must not take it as the current engine: a client
  // can be installed without a server. With no engine known, the service to stop is "mysqld".
  EXPECT_EQ(plan.body["current_engine"], "");
  EXPECT_EQ(plan.body["installed"], "");
  EXPECT_EQ(plan.body["plan"]["service_before"], "mysqld");
}

TEST_F(DBEngineRoutesTest, CustomBuildsOwnServerIsRefused) {
  FakeServer("/usr/local/mysql/bin/mysqld", "mysqld  Ver 8.0.36 for Linux");
  EXPECT_EQ(Get("/api/custombuild/db-engine", admin_).body["custombuild_build"], true);
  // Writes are off and no confirmation is sent, yet the real request answers 409 like the dry run.
  // The check for CustomBuild's own build therefore has to come before the read-only and
  // confirmation checks.
  for (bool dry : {true, false}) {
    Reply got = Install({{"engine", "mysql"}, {"version", "8.4"}}, dry);
    EXPECT_EQ(got.code, 409);
    EXPECT_EQ(got.ErrorCode(), "custombuild_build");
    EXPECT_THAT(got.ErrorMessage(),
                HasSubstr("CustomBuild's own build (/usr/local/mysql/bin/mysqld), not a package."));
  }
}

TEST_F(DBEngineRoutesTest, DryRunPreviewsWithWritesOff) {
  FakeServer("/usr/sbin/mariadbd", "mariadbd  Ver 10.11.6-MariaDB for debian-linux-gnu");
  // The engine is sent in mixed case on purpose; the plan below must carry it as "mariadb".
  Reply got = Install({{"engine", "MariaDB"}, {"version", "11.8"}}, true);
  ASSERT_EQ(got.code, 200) << got.text;
  // The whole key list is compared, so a field added to or removed from the preview has to be
  // changed here too.
  EXPECT_THAT(httpapi::logintest::Keys(got.text),
              ::testing::ElementsAre("changes", "current_engine", "current_version", "dry_run",
                                     "installed", "plan", "writes_enabled"));
  EXPECT_EQ(got.body["installed"], "mariadbd  Ver 10.11.6-MariaDB for debian-linux-gnu");
  EXPECT_EQ(got.body["dry_run"], true);
  EXPECT_EQ(got.body["writes_enabled"], false);
  EXPECT_EQ(got.body["current_engine"], "mariadb");
  EXPECT_EQ(got.body["current_version"], "10.11");
  EXPECT_EQ(got.body["plan"]["engine"], "mariadb");
  EXPECT_EQ(got.body["plan"]["service_before"], "mariadb");
  const json& changes = got.body["changes"];
  // The order is the order of work: dump, install, stop, start. There are four entries because no
  // CustomBuild build script exists here; the hand-over test has one and gets a fifth.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_THAT(changes[0]["target"].get<std::string>(), HasSubstr("mysqldump --all-databases > "));
  EXPECT_EQ(changes[1]["target"], "configure vendor repository + install mariadb 11.8");
  EXPECT_EQ(changes[2]["target"], "systemctl stop mariadb");
  EXPECT_EQ(changes[3]["target"], "systemctl enable --now mariadb");
  EXPECT_EQ(got.body["plan"]["warnings"].size(), 3u);
  // The first change names a dump path, but a preview must only name it: no working directory may
  // appear on disk.
  EXPECT_TRUE(WorkDirs().empty());

  // The series must be compared as numbers. Minor 6 is below 11, so this is a downgrade, whereas a
  // text comparison would put "10.6" after "10.11" and let it through.
  Reply refused = Install({{"engine", "mariadb"}, {"version", "10.6"}}, true);
  EXPECT_EQ(refused.code, 400);
  EXPECT_EQ(refused.ErrorCode(), "invalid");
  EXPECT_THAT(refused.ErrorMessage(), HasSubstr("downgrading mariadb from 10.11 to 10.6"));
  // The unknown field is reported as a bad body, although "version" is missing as well.
  EXPECT_EQ(Install({{"engine", "mysql"}, {"extra", 1}}, true).ErrorCode(), "bad_request");
}

TEST_F(DBEngineRoutesTest, HandOverToCustomBuild) {
  // The space and the single quote in the directory name test the shell quoting. The fake build
  // script appends its arguments to "calls" beside itself, so the file shows both that it ran and
  // how often.
  dir_.WriteFile("cb dir's/build", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n", 0755);
  Configure("custombuild_dir=" + dir_.Path("cb dir's") +
            "\nbuild_bin=" + dir_.Path("cb dir's/build") + "\n");
  Reply got = Install({{"engine", "mysql"}, {"version", "8.4"}}, true);
  ASSERT_EQ(got.code, 200) << got.text;
  ASSERT_EQ(got.body["changes"].size(), 5u);
  // The preview shows the command as plain text for reading; only the script below carries the
  // quoted form.
  EXPECT_EQ(got.body["changes"][4]["target"], dir_.Path("cb dir's/build") + " set mysql_inst no");
  const std::string script = got.body["plan"]["script"];
  // A single quote inside a single-quoted shell word is written by closing the word, adding an
  // escaped quote and opening it again, so dir's becomes dir'\''s.
  const std::string quoted_dir = "'" + dir_.Path("cb dir'\\''s") + "'";
  // Dropping the last character removes the closing quote, so "/build'" continues the same quoted
  // word and the script path is one argument. The `||` branch turns a failed hand-over into a
  // printed warning.
  EXPECT_THAT(script, HasSubstr("( cd " + quoted_dir + " && " +
                                quoted_dir.substr(0, quoted_dir.size() - 1) +
                                "/build' set mysql_inst no ) || echo 'WARNING"));
  EXPECT_THAT(script, HasSubstr("mysql_inst=no'\n( cd "));
  // The hand-over goes in before the closing message, so the line that tells where the dump is
  // stays last.
  EXPECT_TRUE(script.ends_with("\necho 'done. Dump kept at' \"$DUMP\"\n"));
  EXPECT_THAT(got.body["plan"]["warnings"].back().get<std::string>(),
              HasSubstr("Afterwards CustomBuild is set to mysql_inst=no"));

  // The hand-over line itself, run by bash: the build script is called in its
  // directory with the one option change.
  size_t from = script.find("( cd ");
  // Cuts from the subshell's opening up to the end of its line. This works only while the
  // hand-over is a single line that needs no variable set earlier in the script.
  const std::string line = script.substr(from, script.find('\n', from) - from);
  testing::ExecResult run = testing::Exec({"/bin/bash", "-c", line});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // One exact line proves that bash resolved the quoting to the right file and that the option
  // change was made once.
  EXPECT_EQ(testing::ReadFileOrEmpty(dir_.Path("cb dir's/calls")), "set mysql_inst no\n");
}

TEST_F(DBEngineRoutesTest, InstallRefusals) {
  FakeServer("/usr/sbin/mysqld", "mysqld  Ver 8.0.36 for Linux");
  Reply off =
      Install({{"engine", "mysql"}, {"version", "8.4"}, {"confirm", "INSTALL mysql 8.4"}}, false);
  // The confirmation text is right here, so read-only mode is the only thing left to refuse the
  // request.
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));

  Configure("writes=on\n");
  Reply lower =
      Install({{"engine", " MySQL "}, {"version", "8.4"}, {"confirm", "install mysql 8.4"}}, false);
  // The engine name is trimmed and lowercased before use, but the confirmation is case-sensitive:
  // "install mysql 8.4" is refused. The message quotes the normalised name, so what it asks for is
  // what will be accepted.
  EXPECT_EQ(lower.code, 400);
  EXPECT_EQ(lower.ErrorCode(), "confirm");
  EXPECT_EQ(lower.ErrorMessage(), "type INSTALL mysql 8.4 to confirm");

  // A server is running, so its databases must be dumped: no mysql.conf, no
  // install.
  Reply conf =
      Install({{"engine", "mysql"}, {"version", "8.4"}, {"confirm", "INSTALL mysql 8.4"}}, false);
  // Now the confirmation matches, and the request gets as far as the credentials, which this test
  // never wrote.
  EXPECT_EQ(conf.code, 409);
  EXPECT_EQ(conf.ErrorCode(), "mysql_conf");
  EXPECT_THAT(conf.ErrorMessage(), HasSubstr("cannot dump databases: mysql.conf"));
  // The refusals must come before the working directory is made, or each failed try would leave
  // one behind.
  EXPECT_TRUE(WorkDirs().empty());

  // Clears the pinned vendor key. Even the dry run has to refuse then, so a plan that could not
  // verify its repository is never previewed.
  Configure("mysql_key_fingerprint=\n");
  Reply pin = Install({{"engine", "mysql"}, {"version", "8.4"}}, true);
  EXPECT_EQ(pin.code, 400);
  EXPECT_THAT(pin.ErrorMessage(), HasSubstr("mysql_key_fingerprint is not set"));
}

TEST_F(DBEngineRoutesTest, ConfirmedInstallStartsTheJob) {
  FakeServer("/usr/sbin/mysqld", "mysqld  Ver 8.0.36 for Linux");
  MySQLConf();
  Configure("writes=on\n");
  Reply got =
      Install({{"engine", " MySQL "}, {"version", "8.4"}, {"confirm", "INSTALL mysql 8.4"}}, false);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["ok"], true);
  // The started install answers with the job beside the plan and carries none of the preview's
  // other fields.
  EXPECT_THAT(httpapi::logintest::Keys(got.text), ::testing::ElementsAre("job", "ok", "plan"));
  EXPECT_EQ(got.body["job"]["kind"], "custombuild");
  EXPECT_EQ(got.body["job"]["title"], "Database engine: install mysql 8.4 from vendor repository");
  EXPECT_EQ(got.body["job"]["user"], "admin");
  const std::string id = got.body["job"]["id"];

  std::vector<std::string> dirs = WorkDirs();
  // Exactly one directory is expected, and the paths checked below are all built from it.
  ASSERT_EQ(dirs.size(), 1u);
  const std::string wd = dirs[0];
  EXPECT_THAT(wd, HasSubstr("/backups/db-engine-"));
  // The directory and the script are for the owner alone, and the option file is not executable.
  // It holds the database password in clear text, so wider modes would expose it to other users of
  // the host.
  EXPECT_EQ(ModeOf(wd), 0700u);
  EXPECT_EQ(ModeOf(wd + "/install.sh"), 0700u);
  EXPECT_EQ(ModeOf(wd + "/.client.cnf"), 0600u);
  // The script sent to the client must be the one on disk, byte for byte, so that what the
  // administrator sees is what the job runs.
  EXPECT_EQ(testing::ReadFileOrEmpty(wd + "/install.sh"), got.body["plan"]["script"]);
  EXPECT_EQ(got.body["plan"]["dump_path"], wd + "/all-databases.sql.gz");
  // The script path is the one argument of the configured job program. The seam reads it as $1,
  // and bash in its place would execute it.
  EXPECT_EQ(got.body["job"]["command"], dir_.Path("bin/seam") + " " + wd + "/install.sh");

  auto job = WaitJob(id);
  ASSERT_TRUE(job);
  // The seam only prints the script's stage lines, so success here covers the job handling and not
  // the install steps themselves.
  EXPECT_EQ(job->ExitCode(), 0);
  Reply log = Get("/api/jobs/" + id + "/log", admin_);
  ASSERT_EQ(log.code, 200);
  // The log route may answer with JSON or with plain text; either way the search below runs on one
  // string.
  const std::string text = log.body.is_object() ? log.body.dump() : log.text;
  for (const char* stage : {"== 1/5 dumping", "== 2/5 configuring the mysql repository",
                            "== 3/5 stopping mysqld", "== 5/5 starting mysqld", "seam done"}) {
    EXPECT_THAT(text, HasSubstr(stage));
  }

  // The audit entry uses the kind "db-engine", while the job itself has the kind "custombuild"
  // that it shares with CustomBuild's builds.
  std::vector<json> audit = Audit("job_start");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["kind"], "db-engine");
  EXPECT_EQ(audit[0]["job"], id);
  EXPECT_EQ(audit[0]["engine"], "mysql");
  EXPECT_EQ(audit[0]["script"], wd + "/install.sh");
  EXPECT_EQ(audit[0]["user"], "admin");
  // The password stays in the option file.
  for (const std::string& where : {got.text, log.text, Audit()[0].dump()}) {
    EXPECT_THAT(where, Not(HasSubstr("s3cret-pw")));
  }
  // Finding the password here gives the checks above their meaning: it was read and used, and
  // still did not reach the other outputs.
  EXPECT_THAT(testing::ReadFileOrEmpty(wd + "/.client.cnf"), HasSubstr("s3cret-pw"));
}

TEST_F(DBEngineRoutesTest, NoCredentialsAndNoServerRunsWithoutOptionFile) {
  // No mysql.conf is written and no server exists. InstallRefusals gets 409 for the missing file
  // because a server is there to dump; without one the same gap is acceptable.
  Configure("writes=on\n");
  Reply got = Install(
      {{"engine", "mariadb"}, {"version", "11.8"}, {"confirm", "INSTALL mariadb 11.8"}}, false);
  ASSERT_EQ(got.code, 200) << got.text;
  const std::string wd = WorkDirs().at(0);
  EXPECT_FALSE(std::filesystem::exists(wd + "/.client.cnf"));
  const std::string script = testing::ReadFileOrEmpty(wd + "/install.sh");
  // The script must not mention the option file in any form, since a reference to a file that was
  // never made would break its commands.
  EXPECT_THAT(script, Not(HasSubstr("defaults-extra-file")));
  EXPECT_THAT(script, Not(HasSubstr("CNF=")));
  WaitJob(got.body["job"]["id"]);
}

TEST_F(DBEngineRoutesTest, BusyWhileACustomBuildJobRuns) {
  Configure("writes=on\n");
  // Must exist before the first install: the seam loops while this file is there, which keeps the
  // job running when the second request arrives.
  dir_.WriteFile("bin/hold", "");
  const json body = {
      {"engine", "mariadb"}, {"version", "11.8"}, {"confirm", "INSTALL mariadb 11.8"}};
  Reply first = Install(body, false);
  ASSERT_EQ(first.code, 200) << first.text;
  // Directory names carry the time to the second. After the pause, a directory wrongly made by the
  // refused request would have a new name and show up in the comparison below.
  const std::vector<std::string> before = WorkDirs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second, a new name

  Reply second = Install(body, false);
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.ErrorCode(), "busy");
  // The message quotes the title of the job that is in the way, so the administrator knows what to
  // wait for.
  EXPECT_EQ(second.ErrorMessage(),
            "another custombuild job (Database engine: install mariadb 11.8 from vendor "
            "repository) is still running");
  EXPECT_EQ(WorkDirs(), before);
  // A dry run is still answered.
  EXPECT_EQ(Install(body, true).code, 200);

  ::unlink(dir_.Path("bin/hold").c_str());
  // The hold file has to be gone by now, or the seam would keep sleeping and this wait would run
  // into its 20 second limit.
  WaitJob(first.body["job"]["id"]);
}

// A job that cannot start for the system's own reason (its log folder is a
// file) is a fault: 500 "internal", logged once.
TEST_F(DBEngineRoutesTest, JobStartFaultIsInternal) {
  Configure("writes=on\n");
  // Clears whatever is at the path so that a plain file can take its place. A file there stops the
  // log folder from being created even for root, which changed permissions would not do.
  std::filesystem::remove_all(dir_.Path("jobs"));
  dir_.WriteFile("jobs", "");
  Reply r = Install({{"engine", "mariadb"}, {"version", "11.8"}, {"confirm", "INSTALL mariadb 11.8"}},
                    false);
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "internal");
  EXPECT_THAT(r.ErrorMessage(), ::testing::HasSubstr(dir_.Path("jobs")));
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  EXPECT_EQ(logged[0]["err"], r.ErrorMessage());
  // The failed start must leave no job in the list; a leftover one could make later installs
  // answer "busy".
  EXPECT_TRUE(server_->jobsRunner().List().empty());
}

TEST_F(DBEngineRoutesTest, TakenDirectoryNameGetsASuffix) {
  Configure("writes=on\n");
  // Every name of the next few seconds is taken by an earlier install.
  const auto now = std::chrono::system_clock::now();
  // Takes the names of the current second and the next three, so the request meets a taken name
  // even if the clock moves on before it is handled. The names use local time, hence localtime_r.
  for (int i = 0; i < 4; i++) {
    time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(i));
    struct tm tm;
    localtime_r(&t, &tm);
    char name[64];
    strftime(name, sizeof name, "backups/db-engine-%Y%m%d-%H%M%S", &tm);
    dir_.WriteFile(std::string(name) + "/install.sh", "earlier\n", 0700);
  }
  Reply got = Install(
      {{"engine", "mariadb"}, {"version", "11.8"}, {"confirm", "INSTALL mariadb 11.8"}}, false);
  ASSERT_EQ(got.code, 200) << got.text;
  const std::string dump = got.body["plan"]["dump_path"];
  // The first free suffix is "-2"; the directory without a suffix counts as the first.
  EXPECT_THAT(dump, HasSubstr("-2/all-databases.sql.gz"));
  const std::string wd = dump.substr(0, dump.rfind('/'));
  EXPECT_EQ(testing::ReadFileOrEmpty(wd + "/install.sh"), got.body["plan"]["script"]);
  // Removing the two characters of "-2" gives the name that was taken. Its script must still read
  // "earlier", which shows that the older install was not overwritten.
  EXPECT_EQ(testing::ReadFileOrEmpty(wd.substr(0, wd.size() - 2) + "/install.sh"), "earlier\n");
  WaitJob(got.body["job"]["id"]);
}

}  // namespace
}  // namespace zorvik::databases
