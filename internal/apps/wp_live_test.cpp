// The WordPress manager against real components: a throwaway system account
// (as root) through the real runuser, the MariaDB test server, real curl and
// sha512sum against a loopback HTTPS server. WP-CLI itself is a fake PHP
// executable that records every call (arguments, user, standard input) and
// answers as WP-CLI does: a version line, JSON after a warning line, plain
// messages and failures on demand.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/apps/wp.h"
#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/databases/mariadb_testutil.h"
#include "internal/databases/shared.h"
#include "internal/domains/throwaway_testutil.h"
#include "internal/httpapi/jobs.h"
#include "testing/exec.h"
#include "testing/https_server.h"

namespace zorvik::apps {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using nlohmann::json;
using Args = std::vector<std::string>;

// PHP with WP-CLI as the tests need it. Each call is recorded as
// calls/NNN.args (the user, then one argument per line) and calls/NNN.stdin.
// Control files beside the script: fail-<word1>-<word2> makes that command
// print "partial out" and fail with the file's text on standard error;
// plain-update makes the update check print a message instead of JSON;
// hold makes updates wait until the file "gate" exists.
constexpr const char* kFakePHP = R"SH(#!/bin/sh
d=$(dirname "$0")
n=$(ls "$d/calls" | wc -l)
n=$(printf '%03d' $((n / 2)))
{ id -un; for a in "$@"; do printf '%s\n' "$a"; done; } > "$d/calls/$n.args"
cat > "$d/calls/$n.stdin"
if [ "${2:-}" = "--info" ]; then echo "WP-CLI version: fake"; exit 0; fi
shift 3
path=""
while [ $# -gt 0 ]; do
  case "$1" in
    --path=*) path=${1#--path=}; shift ;;
    --no-color|--skip-plugins|--skip-themes) shift ;;
    *) break ;;
  esac
done
if [ -f "$d/fail-${1:-}-${2:-}" ]; then echo "partial out"; cat "$d/fail-$1-$2" >&2; exit 1; fi
case "$*" in
  "core version") echo "6.4.2" ;;
  "option get siteurl") echo "https://site.test" ;;
  "core check-update --format=json")
    if [ -f "$d/plain-update" ]; then echo "Success: WordPress is at the latest version."
    else echo "Warning: a notice"; echo '[{"version":"6.5","update_type":"minor"}]'; fi ;;
  "plugin list"*) echo "Warning: noisy plugin"
    echo '[{"name":"akismet","title":"Akismet","status":"active","version":"5.0","update":"available","update_version":"5.1"}]' ;;
  "theme list"*) echo '[{"name":"tt4","title":"Twenty Four","status":"active","version":"1.0","update":"none","update_version":""}]' ;;
  "user list"*) echo '[{"ID":1,"user_login":"jane","user_email":"jane@site.test"}]' ;;
  "config get WP_DEBUG") cat "$path/debug" 2>/dev/null || true ;;
  "config set WP_DEBUG "*) printf '%s\n' "$4" > "$path/debug"; echo "Success: Updated the constant 'WP_DEBUG'." ;;
  "core download") mkdir -p "$path"; echo "Success: WordPress downloaded." ;;
  "config create"*) : > "$path/wp-config.php"; echo "Success: Generated 'wp-config.php' file." ;;
  "core install"*) echo "Success: WordPress installed successfully." ;;
  "core update"*|"plugin update"*|"theme update"*)
    if [ -f "$d/hold" ]; then while [ ! -f "$d/gate" ]; do sleep 0.05; done; fi
    echo "Success: updated ($*)." ;;
  "user update "*) echo "Success: Updated user 1." ;;
  *) echo "Error: unknown command: $*" >&2; exit 1 ;;
esac
)SH";

// One recorded run of the fake. The first line of NNN.args is what "id -un" printed and becomes
// user; each further line becomes one entry of args, so an argument holding a line break would
// show up as several entries.
struct Call {
  std::string user;
  Args args;
  std::string stdin_text;
};

// Shared ground for the tests here: it plants the fake PHP in the test folder, points the panel at
// it, and reads back what it recorded. Requests go through the panel's HTTP routes as the
// account's session, so a test checks both the reply and the command lines that reply caused.
class WPLive : public domains::ThrowawayAccountTest {
 protected:
  void SetUp() override {
    ThrowawayAccountTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the account's fields are used. The derived fixtures repeat the check for
    // the same reason.
    if (IsSkipped() || HasFatalFailure()) return;
    databases::ResetSharedMySQLClientForTesting();
    fake_ = dir_.MkdirAll("fake");
    // The fake runs as the throwaway account, and as nobody in the installer test, while the test
    // process owns these folders. It must be able to create its records in "calls", and chmod sets
    // the mode whatever the umask is.
    ASSERT_EQ(::chmod(fake_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir_.MkdirAll("fake/calls").c_str(), 0777), 0);
    php_ = dir_.WriteFile("fake/php", kFakePHP, 0755);
    // An empty file is enough: the fake never opens it and only sees its path as an argument.
    // Line() expects that same path back.
    cli_ = dir_.WriteFile("fake/wp-cli.phar", "", 0644);
    Configure("wp_php_bin=" + php_ + "\nwp_cli_bin=" + cli_ + "\n");
    me_ = Session(user_, "user");
    site_ = home_ + "/domains/" + domain_ + "/public_html";
  }
  void TearDown() override {
    if (!IsSkipped()) {
      // Jobs still running at the end would outlive the account.
      Control("gate");
      // The gate must exist before this wait. An update held by "hold" polls for it every 0.05
      // seconds and would otherwise use up the whole 30 seconds.
      for (const auto& j : server_->jobsRunner().List()) j->WaitFinished(std::chrono::seconds(30));
      databases::ResetSharedMySQLClientForTesting();
    }
    ThrowawayAccountTest::TearDown();
  }

  // Creates a control file the fake looks for beside itself. Nothing removes one during a test, so
  // its effect lasts: after Control("gate"), later updates pass straight through even though
  // "hold" is still there.
  void Control(const std::string& name, const std::string& text = "") {
    dir_.WriteFile("fake/" + name, text, 0644);
  }
  // The calls of the fake so far, in order; forgets them.
  std::vector<Call> TakeCalls() {
    // Call this only once the reply has come or the job has ended, because the fake writes .args
    // before .stdin and a running call could be caught between the two. Removing both files also
    // restarts the numbering, as the fake takes half the number of files present: with none left
    // the next call is 000, with four it is 002.
    std::vector<std::string> names;
    if (DIR* d = ::opendir((fake_ + "/calls").c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.ends_with(".args")) names.push_back(n.substr(0, n.size() - 5));
      }
      ::closedir(d);
    }
    // readdir gives no particular order. The numbers are padded to three digits, so sorting them
    // as text puts the calls in the order they were made, up to 999.
    std::sort(names.begin(), names.end());
    std::vector<Call> out;
    for (const std::string& n : names) {
      const std::string base = fake_ + "/calls/" + n;
      // The file ends with a line break, so "jane\ncore\n" splits into "jane", "core" and an empty
      // string. Just that one last empty entry is dropped; an empty argument at the end of a
      // command would still be kept.
      std::vector<std::string> lines = Split(testing::ReadFileOrEmpty(base + ".args"), "\n");
      if (!lines.empty() && lines.back().empty()) lines.pop_back();
      Call c;
      if (!lines.empty()) c.user = lines.front();
      // The offset skips the user name. It has to be 0 for an empty record, since stepping past
      // the end of an empty vector is undefined.
      c.args.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
      c.stdin_text = testing::ReadFileOrEmpty(base + ".stdin");
      out.push_back(std::move(c));
      ::unlink((base + ".args").c_str());
      ::unlink((base + ".stdin").c_str());
    }
    return out;
  }
  // The WP-CLI command line of the site with `args`.
  Args Line(const std::string& site, bool skip, const Args& args) const {
    // These are compared element by element, so the order matters here. The fake relies on it too:
    // its "shift 3" drops "-d", the memory limit and the phar path before it looks for "--path".
    Args out = {"-d", "memory_limit=512M", cli_, "--path=" + site, "--no-color"};
    // The site view's reads are expected with both flags, which keep WP-CLI from loading the
    // site's own plugins and themes. Actions, updates and installs are expected without them.
    if (skip) {
      out.push_back("--skip-plugins");
      out.push_back("--skip-themes");
    }
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  // The reply must hold a "job" object: the body is const here, and the const operator[] of
  // nlohmann::json has no fallback for a missing key. A missing id becomes "", and Finish then
  // catches a null job.
  std::shared_ptr<httpapi::Job> JobOf(const Reply& r) {
    return server_->jobsRunner().Get(r.body["job"].value("id", ""));
  }
  // ASSERT needs a function returning void, and a failure leaves only Finish, not the test that
  // called it. Waiting says nothing about success; callers look at ExitCode() themselves.
  static void Finish(const std::shared_ptr<httpapi::Job>& job) {
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->WaitFinished(std::chrono::seconds(60)));
  }
  // Everything both logs wrote.
  std::string Logs() const {
    // Joins the audit log and the program log into one text, so that a single find() shows whether
    // a password reached either of them.
    std::string all;
    for (const auto& l : audit_sink_->Lines()) all += l + "\n";
    for (const auto& l : log_sink_->Lines()) all += l + "\n";
    return all;
  }
  // Makes a folder look like a WordPress site: wp-config.php is there in every case,
  // wp-includes/version.php only when a version is given. rel starts with the domain, below the
  // account's "domains" folder.
  void MakeSite(const std::string& rel, const std::string& version) {
    dir_.WriteFile("home/" + user_ + "/domains/" + rel + "/wp-config.php", "<?php\n");
    if (!version.empty()) {
      dir_.WriteFile("home/" + user_ + "/domains/" + rel + "/wp-includes/version.php",
                     "<?php\n$wp_version = '" + version + "';\n");
    }
    // The files were written by the test process. The account must own them because the fake,
    // running as the account, writes into the site, for example the "debug" file on "config set
    // WP_DEBUG".
    ChownTree(home_);
  }

  std::string fake_, php_, cli_, site_;
  Cookie me_;
};

// Two halves: first which folders the listing reports, then what the site view makes of WP-CLI's
// answers, good and bad. For the depth limit, domains, the domain, public_html, a, b and c are six
// names, and d would be the seventh.
TEST_F(WPLive, DiscoveryAndSiteViewRunAsTheAccount) {
  MakeSite(domain_ + "/public_html", "6.4.2");
  MakeSite(domain_ + "/public_html/blog", "");                       // no version.php
  MakeSite(domain_ + "/public_html/wp-content/backup", "1.0");       // below wp-content
  MakeSite(domain_ + "/public_html/a/b/c", "1.0");                   // depth 6: found
  MakeSite(domain_ + "/public_html/a/b/c/d", "1.0");                 // depth 7: not found
  Reply list = Get("/api/user/wordpress", me_);
  ASSERT_EQ(list.code, 200) << list.text;
  EXPECT_EQ(list.body["allowed"], true);
  std::vector<std::string> found;
  for (const auto& i : list.body["installs"]) {
    EXPECT_EQ(i["domain"], domain_);
    EXPECT_EQ(i["path"], home_ + "/" + i["rel"].get<std::string>());
    found.push_back(i["rel"].get<std::string>() + "=" + i["version"].get<std::string>());
  }
  // The order of the reply is not part of the test. After sorting, "/" comes before "=", so the
  // two subfolders stand ahead of public_html itself. The blog site has no version.php and is
  // still listed, with an empty version.
  std::sort(found.begin(), found.end());
  const std::string base = "domains/" + domain_ + "/public_html";
  EXPECT_EQ(found, (std::vector<std::string>{base + "/a/b/c=1.0", base + "/blog=",
                                             base + "=6.4.2"}));
  EXPECT_EQ(list.body["domains"], json::array({domain_}));

  // The path is sent with a slash at the end and must come back without it, both in the reply and
  // in the --path argument checked below.
  Reply site = Get("/api/user/wordpress/site?path=" + site_ + "/", me_);
  ASSERT_EQ(site.code, 200) << site.text;
  // The update and plugin answers each had a warning line before their JSON, which must not
  // disturb parsing. debug is false because no "debug" file exists yet, so the fake prints nothing
  // for WP_DEBUG.
  EXPECT_EQ(site.body, json::parse(R"({
    "path": ")" + site_ + R"(", "version": "6.4.2", "siteurl": "https://site.test",
    "core_updates": [{"version": "6.5", "update_type": "minor"}],
    "plugins": [{"name":"akismet","title":"Akismet","status":"active","version":"5.0","update":"available","update_version":"5.1"}],
    "themes": [{"name":"tt4","title":"Twenty Four","status":"active","version":"1.0","update":"none","update_version":""}],
    "admins": [{"ID":1,"user_login":"jane","user_email":"jane@site.test"}],
    "debug": false, "errors": {}})"));
  const std::string fields = "--fields=name,title,status,version,update,update_version";
  // The order is checked as well as the commands. The listing request ran before this and no calls
  // were taken in between, so exactly seven records also show that discovery starts no WP-CLI.
  const std::vector<Args> want = {
      {"core", "version"},
      {"option", "get", "siteurl"},
      {"core", "check-update", "--format=json"},
      {"plugin", "list", fields, "--format=json"},
      {"theme", "list", fields, "--format=json"},
      {"user", "list", "--role=administrator", "--fields=ID,user_login,user_email",
       "--format=json"},
      {"config", "get", "WP_DEBUG"},
  };
  std::vector<Call> calls = TakeCalls();
  // Must be an ASSERT: the loop below indexes calls by the size of want.
  ASSERT_EQ(calls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(calls[i].user, user_);
    EXPECT_EQ(calls[i].args, Line(site_, true, want[i]));
    EXPECT_EQ(calls[i].stdin_text, "");
  }

  // Plain messages, failures and WP_DEBUG's forms.
  Control("plain-update");
  Control("fail-plugin-list", "Error: plugins broke");
  Control("fail-option-get", "Error: no database");
  struct Debug {
    std::string value;
    bool want;
  } debugs[] = {{"TRUE", true}, {"1", true}, {"true", true}, {"false", false}, {"", false}};
  // The fake's "config get WP_DEBUG" prints this file, so each round sets what the view reads.
  // "TRUE", "true" and "1" count as on; "false" and an empty line count as off.
  for (const Debug& d : debugs) {
    dir_.WriteFile("home/" + user_ + "/domains/" + domain_ + "/public_html/debug", d.value + "\n");
    Reply r = Get("/api/user/wordpress/site?path=" + site_, me_);
    ASSERT_EQ(r.code, 200);
    EXPECT_EQ(r.body["debug"], d.want) << d.value;
    // The update check exits with 0 here but prints a message, not JSON. The list becomes empty
    // and the message goes under errors, even though it begins with "Success".
    EXPECT_EQ(r.body["core_updates"], json::array());
    EXPECT_EQ(r.body["plugins"], json::array());
    // A failed command is reported as its standard output followed by its standard error, without
    // the last line break. For siteurl that text stands in the field itself as well as under
    // errors. Themes and admins still answer normally, so they have no entry there.
    EXPECT_EQ(r.body["siteurl"], "partial out\nError: no database");
    EXPECT_EQ(r.body["errors"],
              json({{"siteurl", "partial out\nError: no database"},
                    {"core_updates", "Success: WordPress is at the latest version."},
                    {"plugins", "partial out\nError: plugins broke"}}));
  }
  // The file now says "1", which would read as on. The view must still give false when the command
  // fails, and this is the one failure tested here that leaves no entry under errors: a site may
  // simply not define the constant.
  Control("fail-config-get", "Error: broken");
  dir_.WriteFile("home/" + user_ + "/domains/" + domain_ + "/public_html/debug", "1\n");
  Reply failing = Get("/api/user/wordpress/site?path=" + site_, me_);
  EXPECT_EQ(failing.body["debug"], false);
  EXPECT_FALSE(failing.body["errors"].contains("debug"));
}

TEST_F(WPLive, ActionsRunAtOnceAsTheAccount) {
  MakeSite(domain_ + "/public_html", "6.4.2");
  Configure("writes=on\n");
  Reply on = Post("/api/user/wordpress/site/action", me_, {{"path", site_}, {"action", "debug-on"}});
  ASSERT_EQ(on.code, 200) << on.text;
  EXPECT_EQ(on.text, httpapi::logintest::JSONText(R"({"ok":true,"title":"Done","changes":[],
      "output":"Success: Updated the constant 'WP_DEBUG'."})"));
  std::vector<Call> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].user, user_);
  EXPECT_EQ(calls[0].args,
            Line(site_, false, {"config", "set", "WP_DEBUG", "true", "--raw", "--type=constant"}));
  // A full round trip: the action made the fake store its fourth word, "true", in the site's
  // "debug" file, and the view reads it back from there.
  EXPECT_EQ(Get("/api/user/wordpress/site?path=" + site_, me_).body["debug"], true);
  // Throws away the view's own calls, so that the counts below cover only the action under test.
  TakeCalls();

  // WP-CLI's own failure: 500 with its output.
  Control("fail-config-set", "Error: wp-config.php is not writable.");
  Reply off =
      Post("/api/user/wordpress/site/action", me_, {{"path", site_}, {"action", "debug-off"}});
  EXPECT_EQ(off.code, 500);
  EXPECT_EQ(off.ErrorCode(), "wp_cli");
  EXPECT_EQ(off.ErrorMessage(), "partial out\nError: wp-config.php is not writable.");
  TakeCalls();

  // A new password: on standard input only, shown once in the reply.
  Reply reset = Post("/api/user/wordpress/site/action", me_,
                     {{"path", site_}, {"action", "reset-password"}, {"user", "jane doe"}});
  ASSERT_EQ(reset.code, 200) << reset.text;
  EXPECT_THAT(httpapi::logintest::Keys(reset.text),
              ::testing::ElementsAre("ok", "title", "changes", "output", "password"));
  const std::string password = reset.body.value("password", "");
  // The generated password has exactly 20 characters and must also pass the panel's own strict
  // policy at that length.
  EXPECT_EQ(password.size(), 20u);
  const auth::PasswordPolicy strict{.Difficult = true, .MinLength = 20};
  EXPECT_TRUE(strict.Check(password));
  EXPECT_EQ(reset.body["output"], "Success: Updated user 1.");
  calls = TakeCalls();
  // "jane doe" has to arrive as one argument, which shows that the blank is not split on the way
  // through runuser. With --prompt=user_pass WP-CLI asks for the value and reads it from standard
  // input, so the password stays out of the process list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            Line(site_, false, {"user", "update", "jane doe", "--skip-email", "--prompt=user_pass"}));
  EXPECT_EQ(calls[0].stdin_text, password + "\n");
  EXPECT_EQ(Logs().find(password), std::string::npos);

  auto audit = Audit("wordpress_action");
  // Three entries for three actions: debug-on, the failed debug-off and the reset. A failure
  // inside WP-CLI is therefore audited too.
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[2]["user"], user_);
  EXPECT_EQ(audit[2]["path"], site_);
  EXPECT_EQ(audit[2]["action"], "reset-password");
  // "name" is the request's plugin or theme name, absent here and so empty. "user" above is the
  // panel account, not the WordPress user "jane doe" whose password was changed.
  EXPECT_EQ(audit[2]["name"], "");
  EXPECT_EQ(audit[2]["ip"], httpapi::logintest::kClient);
}

TEST_F(WPLive, UpdatesRunAsJobsOnePerAccount) {
  MakeSite(domain_ + "/public_html", "6.4.2");
  Configure("writes=on\n");
  // Keeps the first update running until the gate opens, so the second request is certain to meet
  // it. Without this the fake would finish at once and the conflict would depend on timing.
  Control("hold");
  Reply first = Post("/api/user/wordpress/site/action", me_,
                     {{"path", site_}, {"action", "update-plugin"}, {"name", "my-plugin"}});
  ASSERT_EQ(first.code, 200) << first.text;
  EXPECT_THAT(httpapi::logintest::Keys(first.text),
              ::testing::ElementsAre("ok", "title", "changes", "job"));
  EXPECT_EQ(first.body["title"], "Started");
  const std::string title =
      "WordPress: update-plugin my-plugin in domains/" + domain_ + "/public_html";
  EXPECT_EQ(first.body["job"]["title"], title);
  // The kind carries the account name, and only one job of a kind may run at a time. That is why a
  // different action on the same account is refused below, while the message names the job in the
  // way.
  EXPECT_EQ(first.body["job"]["kind"], "wordpress:" + user_);
  EXPECT_EQ(first.body["job"]["user"], user_);

  Reply second =
      Post("/api/user/wordpress/site/action", me_, {{"path", site_}, {"action", "update-plugins"}});
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.ErrorCode(), "busy");
  EXPECT_EQ(second.ErrorMessage(),
            "another wordpress:" + user_ + " job (" + title + ") is still running");
  Control("gate");
  auto job = JobOf(first);
  Finish(job);
  EXPECT_EQ(job->ExitCode(), 0);
  EXPECT_NE(job->Buffer().find("Success: updated (plugin update my-plugin)."), std::string::npos);
  std::vector<Call> calls = TakeCalls();
  // One record only: the refused update-plugins request never reached WP-CLI.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].user, user_);
  EXPECT_EQ(calls[0].args, Line(site_, false, {"plugin", "update", "my-plugin"}));

  // No name: two blanks before "in". Core: update, then the database.
  Reply all = Post("/api/user/wordpress/site/action", me_,
                   {{"path", site_}, {"action", "update-themes"}});
  EXPECT_EQ(all.body["job"]["title"],
            "WordPress: update-themes  in domains/" + domain_ + "/public_html");
  Finish(JobOf(all));
  TakeCalls();
  Reply core =
      Post("/api/user/wordpress/site/action", me_, {{"path", site_}, {"action", "update-core"}});
  ASSERT_EQ(core.code, 200) << core.text;
  Finish(JobOf(core));
  // One job runs both commands in turn. The fake's pattern for "core update" also matches "core
  // update-db", so both answer with success.
  calls = TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, Line(site_, false, {"core", "update"}));
  EXPECT_EQ(calls[1].args, Line(site_, false, {"core", "update-db"}));
  // A failed core update stops before the database update.
  Control("fail-core-update", "Error: download failed");
  Reply failed =
      Post("/api/user/wordpress/site/action", me_, {{"path", site_}, {"action", "update-core"}});
  auto fj = JobOf(failed);
  Finish(fj);
  EXPECT_NE(fj->ExitCode(), 0);
  // The fake records a call before it looks for a fail file, so a database update would have been
  // counted even if it had failed. One record means it was never started.
  EXPECT_EQ(TakeCalls().size(), 1u);
}

// Installations against the MariaDB test server.
class WPInstallLive : public WPLive {
 protected:
  // Needs the base fixture's account and folders first, then copies the test server's mysql.conf
  // into the panel's tree. The databases made by an install start with the account name and an
  // underscore, so the prefix given to DropLater covers them whatever random ending they get.
  void SetUp() override {
    WPLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!db_.ok()) GTEST_SKIP() << db_.why();
    dir_.WriteFile("directadmin/conf/mysql.conf",
                   testing::ReadFileOrEmpty(db_.dir().Path("da/conf/mysql.conf")), 0600);
    AppendUserConf(user_, "mysql=unlimited\n");
    db_.DropLater(user_ + "_");
    Configure("writes=on\n");
  }
  std::vector<std::string> Databases() const {
    // An underscore in LIKE matches any one character. The backslash makes it literal, so another
    // account whose name merely begins with this one is not counted.
    std::vector<std::string> out =
        Split(db_.RootSQL("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE "
                          "SCHEMA_NAME LIKE '" + user_ + "\\_%'"),
              "\n");
    // Splitting the query's output leaves an empty string after the last line break, or alone when
    // there are no rows. Left in, it would count as a database.
    std::erase(out, "");
    return out;
  }
  // The title has double quotes and a shell substitution on purpose: if any shell expanded it, the
  // --title argument checked later would differ.
  json Body(const std::string& sub) const {
    return {{"domain", domain_},
            {"sub", sub},
            {"title", "My \"blog\" $(id)"},
            {"admin_user", "site-admin"},
            {"admin_email", "jane@" + domain_}};
  }
  // Counts the install's short-lived secrets files in the account's home by their prefix. The
  // tests expect 0 after a dry run, a finished job, a refusal and a failed start.
  size_t SecretsFiles() const {
    size_t n = 0;
    if (DIR* d = ::opendir(home_.c_str())) {
      while (dirent* e = ::readdir(d)) n += std::string(e->d_name).starts_with(".zorvik-wp-");
      ::closedir(d);
    }
    return n;
  }

  databases::testutil::MariaDBTree db_;
};

TEST_F(WPInstallLive, InstallsWithSecretsOnlyOnStandardInput) {
  // Kept to compare with later: a finished install must have changed the account's usage file.
  const std::string usage_before = testing::ReadFileOrEmpty(UserFile(user_, "user.usage"));
  // " /blog/ " must be reduced to "blog": blanks and outer slashes do not appear in the title, the
  // address or the folder. The dry run comes first so that the checks after it can show that it
  // made no database, no file and no call.
  Reply dry = Post("/api/user/wordpress/install?dry_run=1", me_, Body(" /blog/ "));
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_THAT(httpapi::logintest::Keys(dry.text),
              ::testing::ElementsAre("dry_run", "title", "changes", "writes_enabled"));
  EXPECT_EQ(dry.body["title"], "Install WordPress on https://" + domain_ + "/blog");
  const json& changes = dry.body["changes"];
  // The database's lines (its statements and the count), then WordPress's.
  ASSERT_GE(changes.size(), 2u);
  size_t sql = 0;
  for (const auto& c : changes) sql += c["kind"] == "sql";
  EXPECT_GE(sql, 2u);
  EXPECT_EQ(changes.back()["kind"], "command");
  EXPECT_EQ(changes.back()["target"], "wp core download / config create / core install");
  EXPECT_EQ(changes.back()["why"], "installs WordPress in " + site_ + "/blog as " + user_ +
                                       "; site https://" + domain_ + "/blog");
  EXPECT_TRUE(Databases().empty());
  EXPECT_EQ(SecretsFiles(), 0u);
  EXPECT_TRUE(TakeCalls().empty());

  Reply r = Post("/api/user/wordpress/install", me_, Body(" /blog/ "));
  ASSERT_EQ(r.code, 200) << r.text;
  // The administrator's password is in the reply, but the database password is not. The test
  // learns the latter further down, from what the fake was given on standard input.
  EXPECT_THAT(httpapi::logintest::Keys(r.text),
              ::testing::ElementsAre("ok", "title", "changes", "job", "admin_user",
                                     "admin_password", "url"));
  EXPECT_EQ(r.body["title"], "Installing WordPress");
  EXPECT_EQ(r.body["url"], "https://" + domain_ + "/blog/wp-admin/");
  EXPECT_EQ(r.body["admin_user"], "site-admin");
  const std::string admin_password = r.body.value("admin_password", "");
  EXPECT_EQ(admin_password.size(), 18u);
  auto job = JobOf(r);
  Finish(job);
  EXPECT_EQ(job->ExitCode(), 0) << job->Buffer();
  EXPECT_EQ(job->Title, "WordPress: install https://" + domain_ + "/blog");

  // One database and one user of one name: account, "_wp", six characters.
  std::vector<std::string> dbs = Databases();
  ASSERT_EQ(dbs.size(), 1u);
  const std::string name = dbs[0];
  EXPECT_TRUE(name.starts_with(user_ + "_wp")) << name;
  // "_wp" is three characters and the random part six, hence nine more than the account name. A
  // 10-character account gives a 19-character name.
  EXPECT_EQ(name.size(), user_.size() + 9);
  // The exact output also rules out a second row, so the user exists for localhost only.
  EXPECT_EQ(db_.RootSQL("SELECT User, Host FROM mysql.user WHERE User = '" + name + "'"),
            name + "\tlocalhost\n");

  const std::string site = site_ + "/blog";
  std::vector<Call> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 3u);
  for (const Call& c : calls) EXPECT_EQ(c.user, user_);
  EXPECT_EQ(calls[0].args, Line(site, false, {"core", "download"}));
  EXPECT_EQ(calls[1].args,
            Line(site, false, {"config", "create", "--dbname=" + name, "--dbuser=" + name,
                               "--dbhost=localhost", "--prompt=dbpass"}));
  EXPECT_EQ(calls[2].args,
            Line(site, false,
                 {"core", "install", "--url=https://" + domain_ + "/blog",
                  "--title=My \"blog\" $(id)", "--admin_user=site-admin",
                  "--admin_email=jane@" + domain_, "--skip-email", "--prompt=admin_password"}));
  EXPECT_EQ(calls[0].stdin_text, "");
  EXPECT_EQ(calls[2].stdin_text, admin_password + "\n");
  // Checked before the last character is cut off: on an empty input, size() - 1 would wrap around.
  // What is left is the bare database password.
  ASSERT_TRUE(calls[1].stdin_text.ends_with("\n"));
  const std::string db_password = calls[1].stdin_text.substr(0, calls[1].stdin_text.size() - 1);
  EXPECT_EQ(db_password.size(), 24u);
  // The password WP-CLI was handed logs in to the new database.
  auto login = testing::Exec({"/usr/bin/mariadb", "--no-defaults", "--protocol=socket",
                              "--socket=" + db_.socket(), "-u" + name, "-p" + db_password,
                              "--batch", "--skip-column-names", "-e", "SELECT DATABASE()", name});
  // The client is told to open the new database directly, so success needs the right password and
  // also rights on that database. SELECT DATABASE() then prints its name.
  EXPECT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(login.out, name + "\n");

  // No password in any argument, log or job log; the secrets file is gone.
  const std::string job_log = testing::ReadFileOrEmpty(job->LogFile);
  // Both secrets are looked for in the job's log file, its command line, the two panel logs and
  // each recorded argument.
  for (const std::string& secret : {admin_password, db_password}) {
    EXPECT_EQ(job_log.find(secret), std::string::npos);
    EXPECT_EQ(job->Command.find(secret), std::string::npos);
    EXPECT_EQ(Logs().find(secret), std::string::npos);
    for (const Call& c : calls) {
      for (const std::string& a : c.args) EXPECT_EQ(a.find(secret), std::string::npos);
    }
  }
  EXPECT_EQ(SecretsFiles(), 0u);
  struct stat st {};
  ASSERT_EQ(::stat((site + "/wp-config.php").c_str(), &st), 0);
  // The fake creates wp-config.php with a plain redirection and sets no mode, so 0640 comes from
  // the way the install job runs it.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_uid, uid_);
  EXPECT_NE(testing::ReadFileOrEmpty(UserFile(user_, "user.usage")), usage_before);
  auto audit = Audit("wordpress_install");
  // Two requests were sent so far, but the dry run is not audited.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["url"], "https://" + domain_ + "/blog");
  EXPECT_EQ(audit[0]["db"], name);
  EXPECT_EQ(audit[0]["user"], user_);
  EXPECT_TRUE(Audit("write").empty());

  // The same folder again: refused before anything is made.
  Reply again = Post("/api/user/wordpress/install", me_, Body("blog"));
  // "blog" names the same folder as " /blog/ " did, and wp-config.php is there now. The database
  // count staying at 1 shows that the refusal comes before the database step.
  EXPECT_EQ(again.code, 409);
  EXPECT_EQ(again.ErrorCode(), "exists");
  EXPECT_EQ(Databases().size(), 1u);
}

// Checks the order of an install: the account's job kind is claimed before anything is created.
// The update runs in the domain's root and the install aims at "shop", so it is the account that
// is busy, not the folder.
TEST_F(WPInstallLive, BusyAccountGetsNoDatabaseUserCountOrSecretsFile) {
  MakeSite(domain_ + "/public_html", "6.4.2");
  Control("hold");
  Reply update =
      Post("/api/user/wordpress/site/action", me_, {{"path", site_}, {"action", "update-plugins"}});
  ASSERT_EQ(update.code, 200) << update.text;
  // Read while the update is already held, so a difference later could only come from the refused
  // install.
  const std::string usage_before = testing::ReadFileOrEmpty(UserFile(user_, "user.usage"));
  Reply busy = Post("/api/user/wordpress/install", me_, Body("shop"));
  EXPECT_EQ(busy.code, 409);
  EXPECT_EQ(busy.ErrorCode(), "busy");
  EXPECT_TRUE(Databases().empty());
  EXPECT_EQ(db_.RootSQL("SELECT COUNT(*) FROM mysql.user WHERE User LIKE '" + user_ + "\\_%'"),
            "0\n");
  EXPECT_EQ(testing::ReadFileOrEmpty(UserFile(user_, "user.usage")), usage_before);
  EXPECT_EQ(SecretsFiles(), 0u);
  Control("gate");
  // Waiting for the end is needed, not just opening the gate: the kind stays taken until the job
  // has finished, and the next install would still get "busy".
  Finish(JobOf(update));
  // Once the update has ended the kind is free again.
  Reply ok = Post("/api/user/wordpress/install", me_, Body("shop"));
  ASSERT_EQ(ok.code, 200) << ok.text;
  Finish(JobOf(ok));
  EXPECT_EQ(Databases().size(), 1u);
}

TEST_F(WPInstallLive, AJobThatCannotStartLeavesNoSecretsFile) {
  // A jobs folder below a plain file: the runner cannot create the job's log.
  dir_.WriteFile("not-a-folder", "");
  // No folder can be made below a plain file, not even by root, which makes this failure
  // dependable where removing permissions would not be.
  Configure("jobs_dir=" + dir_.Path("not-a-folder/jobs") + "\n");
  Reply r = Post("/api/user/wordpress/install", me_, Body(""));
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "internal");
  EXPECT_NE(r.ErrorMessage().find("not-a-folder/jobs/"), std::string::npos) << r.ErrorMessage();
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 1u);
  // The same text goes to the client and the program log, and it names the path that could not be
  // made.
  EXPECT_EQ(logged[0]["err"], r.ErrorMessage());
  EXPECT_EQ(SecretsFiles(), 0u);
  // What the steps before made stays: the database, its user and the count.
  EXPECT_EQ(Databases().size(), 1u);
  // The install is audited only once its job has started, so a failed start leaves no entry.
  EXPECT_TRUE(Audit("wordpress_install").empty());
  // The reservation went with the failure.
  EXPECT_TRUE(server_->jobsRunner().Reserve("wordpress:" + user_, "next"));
}

TEST_F(WPInstallLive, AnAccountNameOver23CharactersCannotInstall) {
  // The database user would pass 32 bytes: the plan is refused before
  // anything exists. Nothing runs as this account, so it needs no system user.
  const std::string name = "zvl" + databases::testutil::MariaDBTree::Tail(21);
  // The limit worked out: the generated name adds nine characters, so 24 + 9 = 33 is one over 32,
  // while 23 + 9 = 32 would still fit.
  ASSERT_EQ(name.size(), 24u);
  dir_.WriteFile("directadmin/data/users/" + name + "/user.conf",
                 "creator=admin\nmysql=unlimited\nusername=" + name + "\nusertype=user\n", 0600);
  dir_.WriteFile("directadmin/data/users/" + name + "/domains.list", name + ".test\n", 0600);
  dir_.MkdirAll("home/" + name + "/domains/" + name + ".test/public_html");
  db_.DropLater(name + "_");
  json body = Body("");
  body["domain"] = name + ".test";
  // The dry run and the real request must fail with the same answer, which shows that the length
  // is checked while planning and not by the database server.
  for (const char* q : {"?dry_run=1", ""}) {
    Reply r = Post(std::string("/api/user/wordpress/install") + q, Session(name, "user"), body);
    EXPECT_EQ(r.code, 400) << r.text;
    EXPECT_EQ(r.ErrorCode(), "invalid");
    EXPECT_EQ(r.ErrorMessage(), "database user name too long (max 32)");
  }
}

// The WP-CLI installer: real curl and sha512sum against a loopback HTTPS
// server whose CA reaches curl through CURL_CA_BUNDLE in the panel's
// environment; the --info check runs as nobody.
class WPCliInstallerLive : public WPLive {
 protected:
  void SetUp() override {
    WPLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"/usr/bin/curl", "/usr/bin/sha512sum"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
    }
    const testing::TestTLS& tls = testing::TestTLSCerts();
    ca_ = dir_.WriteFile("ca.pem", tls.ca_pem, 0644);
    tmp_ = dir_.MkdirAll("tmp");
    // Both variables are set in the test process, whose children inherit them. CURL_CA_BUNDLE lets
    // curl accept the test server's certificate; TMPDIR gives downloads a private folder that
    // TmpEmpty can inspect.
    Setenv("CURL_CA_BUNDLE", ca_);
    Setenv("TMPDIR", tmp_);
    plain_ = std::make_unique<testing::TestHTTPServer>(
        [](const testing::TestRequest&) { return testing::TestReply{.body = "plain build"}; });
    // Any path serves the build, except /to-http, which redirects to the unencrypted server. The
    // handler reads plain_ for that address, so plain_ has to be created first.
    server_tls_ = std::make_unique<testing::TestHTTPServer>(
        [this](const testing::TestRequest& req) {
          if (req.target == "/to-http") {
            return testing::TestReply{
                .status = 302, .headers = {{"Location", plain_->URL() + "/wp-cli.phar"}}};
          }
          return testing::TestReply{.body = std::string(kBuild)};
        },
        tls.leaf_pem, tls.leaf_key);
    admin_ = Session("admin", "admin");
    Configure("writes=on\n");
  }
  void TearDown() override {
    // Puts the environment back for later tests in the same process. Entries are applied from
    // first to last, so each variable should be set only once per test: a second entry would hold
    // the test's own value and win.
    for (auto& [name, old] : saved_env_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    WPLive::TearDown();
  }
  void Setenv(const std::string& name, const std::string& value) {
    // getenv returns a pointer that the following setenv may invalidate, so the old value is
    // copied first. nullopt records that the variable was not set at all, which differs from an
    // empty one.
    const char* old = std::getenv(name.c_str());
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::string SHA512(const std::string& content) {
    const std::string f = dir_.WriteFile("sum-input", content);
    auto r = testing::Exec({"/usr/bin/sha512sum", f});
    // sha512sum prints the digest and then the file name. A SHA-512 digest is 64 bytes, thus 128
    // hex digits.
    return r.out.substr(0, 128);
  }
  // Names beginning with a dot are left out, which covers "." and "..", so a hidden leftover would
  // not be counted.
  bool TmpEmpty() const {
    size_t n = 0;
    if (DIR* d = ::opendir(tmp_.c_str())) {
      while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
      ::closedir(d);
    }
    return n == 0;
  }
  // Starts the installer as the administrator and returns its job after it has ended, whatever its
  // result, since two of the three runs below are meant to fail.
  std::shared_ptr<httpapi::Job> Install() {
    Reply r = Post("/api/admin/wordpress/wp-cli", admin_, json::object());
    EXPECT_EQ(r.code, 200) << r.text;
    EXPECT_THAT(httpapi::logintest::Keys(r.text),
                ::testing::ElementsAre("ok", "title", "changes", "job"));
    EXPECT_EQ(r.body["title"], "Installing WP-CLI");
    auto job = JobOf(r);
    Finish(job);
    return job;
  }

  static constexpr std::string_view kBuild = "<?php // the WP-CLI build\n";
  std::string ca_, tmp_;
  // Members are destroyed in reverse order, so the TLS server, whose handler uses plain_, goes
  // before plain_ does.
  std::unique_ptr<testing::TestHTTPServer> plain_, server_tls_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  Cookie admin_;
};

TEST_F(WPCliInstallerLive, InstallsOnlyThePinnedBuild) {
  const std::string dst = dir_.Path("zorvik/bin/wp-cli.phar");
  // The pin is compared in lower case, whatever case the setting uses.
  std::string pin = SHA512(std::string(kBuild));
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Configure("wp_cli_sha512=" + pin + "\nwp_cli_url=" +
            server_tls_->URL() + "/wp-cli.phar\nwp_cli_phar=" + dst + "\n");
  auto job = Install();
  EXPECT_EQ(job->ExitCode(), 0) << job->Buffer();
  EXPECT_EQ(job->Kind, "wp-cli");
  EXPECT_NE(job->Buffer().find("checksum ok"), std::string::npos);
  EXPECT_EQ(testing::ReadFileOrEmpty(dst), kBuild);
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::vector<Call> calls = TakeCalls();
  // The installer's one call is the --info check, made on the file at its final path. The fake
  // answers it before its "shift 3", as this command line has no memory limit and no site path.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].user, "nobody");
  EXPECT_EQ(calls[0].args, (Args{dst, "--info"}));
  EXPECT_TRUE(TmpEmpty());
  // The installed build is where the search finds it.
  Configure("wp_cli_bin=\n");
  // With no binary configured and the only candidate, none/wp, never created, the listing can name
  // dst only by looking at the installer's target path.
  da::SetPathSetting("wp_cli_bin", "");
  SetWPSearchForTesting({}, {dir_.Path("none/wp")});
  EXPECT_EQ(Get("/api/user/wordpress", me_).body["wpcli"], dst);
  // Clears the override again, as it would otherwise stay in force for what runs after it.
  SetWPSearchForTesting({}, {});

  // A build that does not match the pin: nothing installed, no temporary
  // file left.
  const std::string other = dir_.Path("zorvik/other/wp-cli.phar");
  // A new target path is used because dst already holds the good build; only a path that never
  // existed can show that nothing was installed.
  Configure("wp_cli_sha512=" + SHA512("something else") + "\nwp_cli_phar=" + other + "\n");
  auto bad = Install();
  EXPECT_EQ(bad->ExitCode(), 1);
  EXPECT_NE(bad->Buffer().find("checksum mismatch"), std::string::npos);
  EXPECT_NE(::access(other.c_str(), F_OK), 0);
  // No --info call either: a build with the wrong checksum is not run, not even as nobody.
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(TmpEmpty());

  // A redirect to plain http is not followed.
  Configure("wp_cli_sha512=" + SHA512("plain build") + "\nwp_cli_url=" + server_tls_->URL() +
            "/to-http\n");
  // The pin is that of "plain build", exactly what the plain server would send. Had curl followed
  // the redirect, the checksum would have matched, so the failure must come from refusing the
  // redirect, and the plain server's empty request list confirms it.
  auto redirected = Install();
  EXPECT_NE(redirected->ExitCode(), 0);
  EXPECT_NE(::access(other.c_str(), F_OK), 0);
  EXPECT_TRUE(plain_->Requests().empty());
  EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace zorvik::apps
