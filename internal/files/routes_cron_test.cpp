/*
 * Drives the cron routes over HTTP and checks three places after each step: the reply, the
 * account's crontab.conf, and the crontab that was installed. Most tests use a shell script in
 * place of the crontab tool, which keeps each user's crontab in a file the test can read, replace
 * or make fail. The last test repeats the basic path with the system's own tool on a temporary
 * account. Changes need writes=on, which each test sets for itself.
 */
#include "internal/files/routes_cron.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/files/services_testutil.h"
#include "testing/exec.h"

namespace zorvik::files {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

constexpr const char* kHeader =
    "#direct_crons enabled. Safe to edit this file. DirectAdmin will update accordingly.\n";

// A job that runs every hour at the given minute. The id is sent as 0, so the numbers found in the
// file later were given out by the server.
json JobBody(const std::string& minute, const std::string& command = "/usr/bin/true") {
  return {{"id", 0},      {"minute", minute}, {"hour", "*"},       {"day", "*"},
          {"month", "*"}, {"weekday", "*"},   {"command", command}};
}

// A stand-in for crontab: "-u USER -" stores standard input, "-u USER -l"
// prints it or says "no crontab for USER"; the file "fail" makes every call
// fail. States the real tool cannot be brought into on call.
class CronRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    const std::string d = dir_.Path("fakecron");
    dir_.MkdirAll("fakecron");
    // The script's directory is written into its text, so it finds its files whatever directory it
    // is run from. Its second argument is the user name, which is also the name of the file that
    // holds that user's crontab.
    tool_ = dir_.WriteFile(
        "fakecron/crontab",
        "#!/bin/sh\n"
        "d='" +
            d +
            "'\n"
            "if [ -e \"$d/fail\" ]; then echo 'crontab: errors in crontab file' >&2; exit 1; fi\n"
            "if [ \"$3\" = -l ]; then\n"
            "  if [ -f \"$d/$2\" ]; then cat \"$d/$2\"; exit 0; fi\n"
            "  echo \"no crontab for $2\" >&2; exit 1\n"
            "fi\n"
            "cat > \"$d/$2\"\n",
        0755);
    // Points the panel at the script. The later writes=on calls have to add to this setting, since
    // the expected commands still name the script after them.
    Configure("crontab_bin=" + tool_ + "\n");
    bob_ = Session("bob", "user");
  }
  // An account with nothing installed has no file here and reads as an empty string.
  std::string Installed(const std::string& user) const {
    return testing::ReadFileOrEmpty(dir_.Path("fakecron/" + user));
  }
  std::string BobConf() const { return testing::ReadFileOrEmpty(UserFile("bob", "crontab.conf")); }

  std::string tool_;
  Cookie bob_;
};

TEST_F(CronRoutesTest, AddListUpdateDeleteAndMailto) {
  // Read before the first write, because the text from PATH= to the end of this file is reused
  // below in the expected crontab.
  const std::string path_line = testing::ReadFileOrEmpty(UserFile("bob", "crontab.conf"));
  Reply empty = Get("/api/user/cron", bob_);
  ASSERT_EQ(empty.code, 200) << empty.text;
  EXPECT_EQ(empty.body["enabled"], true);
  EXPECT_EQ(empty.body["jobs"], json::array());
  EXPECT_EQ(empty.body["installed"], "");
  EXPECT_EQ(empty.body["in_sync"], false);
  EXPECT_EQ(empty.body["env"]["MAILTO"], "");
  EXPECT_TRUE(empty.body["env"].contains("PATH"));

  // Writes are off on the demo tree: the preview shows the file and the
  // install, the write is refused.
  Reply preview = Post("/api/user/cron/jobs?dry_run=1", bob_, JobBody("*/5"));
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["title"], "Save cron jobs for bob");
  // The order matters: the data file comes first, then the command that installs the crontab.
  ASSERT_EQ(preview.body["changes"].size(), 2u);
  EXPECT_EQ(preview.body["changes"][0]["target"], UserFile("bob", "crontab.conf"));
  EXPECT_EQ(preview.body["changes"][1]["target"], tool_ + " -u bob -");
  EXPECT_EQ(Post("/api/user/cron/jobs", bob_, JobBody("*/5")).ErrorCode(), "writes_disabled");

  Configure("writes=on\n");
  // The blanks around the minute and the command must be gone in both the data file and the
  // installed text.
  Reply added = Post("/api/user/cron/jobs", bob_, JobBody(" */5 ", "  php run.php  "));
  ASSERT_EQ(added.code, 200) << added.text;
  EXPECT_EQ(added.body["result"]["commands"], json{tool_ + " -u bob -"});
  // The data file numbers each job, "1=" here, while the installed crontab carries the same line
  // without the number.
  EXPECT_NE(BobConf().find("\n1=*/5 * * * * php run.php\n"), std::string::npos) << BobConf();
  EXPECT_NE(Installed("bob").find("MAILTO=\"\"\n"), std::string::npos);
  EXPECT_TRUE(Installed("bob").ends_with("\n*/5 * * * * php run.php\n")) << Installed("bob");
  ASSERT_EQ(Audit("write").size(), 1u);
  EXPECT_EQ(Audit("write")[0]["what"], "cron_add");

  Reply listed = Get("/api/user/cron", bob_);
  ASSERT_EQ(listed.code, 200);
  EXPECT_EQ(listed.body["in_sync"], true);
  EXPECT_EQ(listed.body["installed"], Installed("bob"));
  EXPECT_EQ(listed.body["jobs"], (json{{{"id", 1},
                                        {"minute", "*/5"},
                                        {"hour", "*"},
                                        {"day", "*"},
                                        {"month", "*"},
                                        {"weekday", "*"},
                                        {"command", "php run.php"}}}));

  ASSERT_EQ(Post("/api/user/cron/jobs", bob_, JobBody("0")).code, 200);
  // The job is chosen by the 1 in the path, although the body still says 0. Job 1 changes in
  // place, and job 2, added just before, keeps its number.
  Reply updated = Post("/api/user/cron/jobs/1", bob_, JobBody("15", "echo again"));
  ASSERT_EQ(updated.code, 200) << updated.text;
  EXPECT_NE(BobConf().find("\n1=15 * * * * echo again\n2=0 * * * * /usr/bin/true\n"),
            std::string::npos)
      << BobConf();
  ASSERT_EQ(Post("/api/user/cron/mailto", bob_, json{{"mailto", " ops@bob.test "}}).code, 200);
  EXPECT_NE(BobConf().find("MAILTO=ops@bob.test\n"), std::string::npos);
  // Job 99 does not exist, yet the request succeeds because job 1 does. Only a list that matches
  // nothing is answered with 404.
  ASSERT_EQ(Post("/api/user/cron/jobs/delete", bob_, json{{"ids", {1, 99}}}).code, 200);
  // The whole crontab in its fixed order: header, MAILTO, PATH, then the one job left. MAILTO is
  // quoted here but not in the data file.
  EXPECT_EQ(Installed("bob"), std::string(kHeader) + "MAILTO=\"ops@bob.test\"\n" +
                                  path_line.substr(path_line.find("PATH=")) +
                                  "0 * * * * /usr/bin/true\n");
  std::vector<std::string> what;
  for (const json& rec : Audit("write")) what.push_back(rec["what"]);
  // Five successful writes, five records in order. The preview and the write refused while writes
  // were off left none.
  EXPECT_EQ(what, (std::vector<std::string>{"cron_add", "cron_add", "cron_update", "cron_mailto",
                                            "cron_delete"}));

  // Another tool's edit shows as out of sync.
  dir_.WriteFile("fakecron/bob", "* * * * * other\n", 0600);
  EXPECT_EQ(Get("/api/user/cron", bob_).body["in_sync"], false);
}

TEST_F(CronRoutesTest, RefusalsWriteNothing) {
  Configure("writes=on\n");
  const std::string conf = BobConf();
  struct Case {
    std::string name, path;
    json body;
    int code;
    std::string err_code, message;
  };
  // The data file holds one job per line, so a line feed let through in a field or command would
  // add a job of its own, such as "2=* * * * * evil". The length 3 given with the NUL case keeps
  // the string from ending at "a". The long path id has 20 digits, more than a 64-bit integer can
  // hold. An empty message means that only the codes are compared.
  const std::vector<Case> cases = {
      {"bad schedule", "/api/user/cron/jobs", JobBody("61"), 400, "invalid",
       "minute value 61 out of range"},
      {"line feed in a field", "/api/user/cron/jobs", JobBody("1\n2=* * * * * evil"), 400,
       "invalid", "invalid minute \"1\\n2=* * * * * evil\""},
      {"line feed in the command", "/api/user/cron/jobs", JobBody("1", "a\n2=* * * * * evil"), 400,
       "invalid", "command is required and must be a single line"},
      {"NUL in the command", "/api/user/cron/jobs", JobBody("1", std::string("a\0b", 3)), 400,
       "invalid", "command may not contain control characters"},
      {"update of a missing job", "/api/user/cron/jobs/7", JobBody("1"), 404, "not_found",
       "job not found"},
      {"path id not digits", "/api/user/cron/jobs/-1", JobBody("1"), 400, "invalid", "bad job id"},
      {"path id too large", "/api/user/cron/jobs/99999999999999999999", JobBody("1"), 400,
       "invalid", "bad job id"},
      {"no ids", "/api/user/cron/jobs/delete", json::object(), 404, "not_found", "no such job"},
      {"empty ids", "/api/user/cron/jobs/delete", json{{"ids", json::array()}}, 404, "not_found",
       "no such job"},
      {"ids not integers", "/api/user/cron/jobs/delete", json{{"ids", {"1"}}}, 400, "bad_request",
       ""},
      {"mailto with a line feed", "/api/user/cron/mailto", json{{"mailto", "a@b\nX=1"}}, 400,
       "invalid", "MAILTO must be an email address or empty"},
      {"unknown field", "/api/user/cron/mailto", json{{"mailto", ""}, {"x", 1}}, 400, "bad_request",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Post(c.path, bob_, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorCode(), c.err_code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.ErrorMessage(), c.message);
    }
  }
  // Compared after the whole table has run, so a change made by any one case would show.
  EXPECT_EQ(BobConf(), conf);
  EXPECT_EQ(Installed("bob"), "");
  EXPECT_TRUE(Audit("write").empty());

  // Cron off for the account.
  AppendUserConf("bob", "cron=OFF\n");
  Reply off = Post("/api/user/cron/jobs", bob_, JobBody("1"));
  EXPECT_EQ(off.code, 400);
  EXPECT_EQ(off.ErrorMessage(), "cron is not enabled for this account");
  EXPECT_EQ(Get("/api/user/cron", bob_).body["enabled"], false);
}

TEST_F(CronRoutesTest, ARefusedCrontabLeavesTheDataFile) {
  Configure("writes=on\n");
  const std::string conf = BobConf();
  // From here on the script fails for installing and for listing alike, which the second half of
  // the test relies on.
  dir_.WriteFile("fakecron/fail", "", 0600);
  Reply r = Post("/api/user/cron/jobs", bob_, JobBody("1"));
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "apply_failed");
  // What the tool printed on standard error has to reach the user, as it is the only explanation
  // of why the crontab was refused.
  EXPECT_NE(r.ErrorMessage().find("errors in crontab file"), std::string::npos);
  EXPECT_EQ(BobConf(), conf);
  ASSERT_EQ(Audit("write_failed").size(), 1u);

  // The listing does not fail when the installed crontab cannot be read.
  Reply listed = Get("/api/user/cron", bob_);
  ASSERT_EQ(listed.code, 200);
  EXPECT_EQ(listed.body["installed"], "");
  EXPECT_EQ(listed.body["in_sync"], false);
}

TEST_F(CronRoutesTest, NumberedLinesThatAreNoJobStayUninstalled) {
  Configure("writes=on\n");
  // "3=0 1 * *" has a number but only four schedule fields and no command, so it is not a job.
  dir_.WriteFile("directadmin/data/users/bob/crontab.conf", "MAILTO=\n3=0 1 * *\n", 0600);
  Reply listed = Get("/api/user/cron", bob_);
  EXPECT_EQ(listed.body["jobs"], json::array());
  ASSERT_EQ(Post("/api/user/cron/jobs", bob_, JobBody("1")).code, 200);
  // The stray line still occupies number 3, so the new job becomes 4. It is written above that
  // line, which is kept as it was, and only the real job is installed.
  EXPECT_EQ(BobConf(), "MAILTO=\n4=1 * * * * /usr/bin/true\n3=0 1 * *\n");
  EXPECT_EQ(Installed("bob"), std::string(kHeader) + "MAILTO=\"\"\n1 * * * * /usr/bin/true\n");
}

// With the real crontab for a throwaway account: installed, read back, in
// sync; removed afterwards.
class RealCrontabTest : public testutil::ThrowawayAccountTest {};

TEST_F(RealCrontabTest, InstallsAndReadsBack) {
  // Machines without the tool skip the test instead of failing it.
  if (access("/usr/bin/crontab", X_OK) != 0) GTEST_SKIP() << "cron is not installed";
  Configure("writes=on\ncrontab_bin=/usr/bin/crontab\n");
  Reply empty = Get("/api/user/cron", who_);
  ASSERT_EQ(empty.code, 200) << empty.text;
  EXPECT_EQ(empty.body["installed"], "");
  EXPECT_EQ(empty.body["in_sync"], false);

  // The text after the # must survive, since it belongs to the command and does not start a
  // comment line.
  Reply added = Post("/api/user/cron/jobs", who_, JobBody("7", "/usr/bin/true # nightly"));
  ASSERT_EQ(added.code, 200) << added.text;
  ASSERT_EQ(Post("/api/user/cron/mailto", who_, json{{"mailto", "me@" + domain_}}).code, 200);
  Reply listed = Get("/api/user/cron", who_);
  ASSERT_EQ(listed.code, 200);
  // Compared after two writes, so the second install must have replaced the first completely, with
  // the new MAILTO and the job together.
  EXPECT_EQ(listed.body["in_sync"], true) << listed.body["installed"];
  EXPECT_NE(listed.body["installed"].get<std::string>().find("7 * * * * /usr/bin/true # nightly\n"),
            std::string::npos);
  // Removes the crontab from the system's own spool, which lies outside the test's temporary tree.
  testing::Exec({"/usr/bin/crontab", "-u", acct_.name, "-r"});
}

}  // namespace
}  // namespace zorvik::files
