// The WordPress routes' refusals, previews and gates on the demo tree (alice,
// who has no system account: nothing here runs as her).
#include "internal/apps/routes_wp.h"

#include <glob.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/apps/wp.h"
#include "internal/base/strings.h"
#include "internal/databases/shared.h"
#include "internal/httpapi/jobs.h"
#include "testing/routetest.h"

namespace zorvik::apps {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using nlohmann::json;

// Gives each test a tree with one site of alice's, her session, and stub PHP and WP-CLI files. The
// tests need only the paths of the stubs: a configured path is used as it stands, and nothing here
// depends on output from either file.
class WPRoutes : public httpapi::logintest::LoginTest {
 protected:
  // The base SetUp comes first because the tree, Configure and Session are used right after it.
  // The MySQL client is shared by the process, so it is reset here and again in TearDown to keep
  // one test's client out of the next.
  void SetUp() override {
    LoginTest::SetUp();
    databases::ResetSharedMySQLClientForTesting();
    php_ = dir_.WriteFile("bin/php", "#!/bin/sh\nexit 1\n", 0755);
    cli_ = dir_.WriteFile("bin/wp-cli.phar", "");
    Configure("wp_php_bin=" + php_ + "\nwp_cli_bin=" + cli_ + "\n");
    alice_ = Session("alice", "user");
    site_ = Home("domains/alice.test/public_html");
    // The content does not matter: wpConfigLookup asks only whether this is a regular file and
    // does not read it.
    dir_.WriteFile("home/alice/domains/alice.test/public_html/wp-config.php", "<?php\n");
  }
  void TearDown() override {
    databases::ResetSharedMySQLClientForTesting();
    // The search places live in a static object that outlives the fixture. Two empty lists put the
    // built-in places back for the next test.
    SetWPSearchForTesting({}, {});
    LoginTest::TearDown();
  }
  std::string Home(const std::string& rel) const { return dir_.Path("home/alice/" + rel); }
  // The secrets files in alice's home.
  size_t SecretsFiles() const {
    // The leading dot is written out in the pattern, so hidden files match. glob returns nonzero
    // when nothing matches, and that counts as zero files.
    glob_t g{};
    const int rc = ::glob(dir_.Path("home/alice/.zorvik-wp-*").c_str(), 0, nullptr, &g);
    const size_t n = rc == 0 ? g.gl_pathc : 0;
    globfree(&g);
    return n;
  }
  // Each field passes its check, so a test that replaces one field sees the refusal of that field
  // alone. Left unchanged, the body gets as far as the database step, which answers "mysql" on
  // this tree.
  json InstallBody() const {
    return {{"domain", "alice.test"},
            {"sub", "blog"},
            {"title", "My blog"},
            {"admin_user", "site-admin"},
            {"admin_email", "jane@alice.test"}};
  }

  // site_ is absolute and has no final slash, which is the form the previews print after cleaning
  // a path.
  std::string php_, cli_, site_;
  Cookie alice_;
};

// The list is the one user route that does not refuse when the feature is off: it answers 200 with
// "allowed" false and still names both executables. "installs" is empty although SetUp put a
// wp-config.php in the tree.
TEST_F(WPRoutes, ListAnswersWithTheFeatureOff) {
  Configure("wordpress_default=off\n");
  Reply r = Get("/api/user/wordpress", alice_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body, json({{"allowed", false},
                          {"php", php_},
                          {"wpcli", cli_},
                          {"installs", json::array()},
                          {"domains", {"alice.test", "alice-shop.test"}}}));
}

// Two gates stand before the three routes: the feature first (403), then the executables (409).
// The shared body is no valid install body, so these answers also show that both gates come before
// the check of the fields.
TEST_F(WPRoutes, GateOfTheSiteActionAndInstallRoutes) {
  struct Route {
    std::string method, path;
  } routes[] = {
      {"GET", "/api/user/wordpress/site?path=" + site_},
      {"POST", "/api/user/wordpress/site/action"},
      {"POST", "/api/user/wordpress/install"},
  };
  const std::string body = json{{"path", site_}, {"action", "debug-on"}}.dump();
  auto call = [&](const Route& rt) { return WithCookie(rt.method, rt.path, alice_, body); };

  // PHP and WP-CLI are still configured at this point, so the 403 can come only from the feature
  // switch.
  Configure("wordpress_default=off\n");
  for (const Route& rt : routes) {
    Reply r = call(rt);
    EXPECT_EQ(r.code, 403) << rt.path;
    EXPECT_EQ(r.ErrorCode(), "feature");
    EXPECT_EQ(r.ErrorMessage(), "WordPress Manager is not enabled for this account");
  }
  Configure("wordpress_default=on\nwp_php_bin=\nwp_cli_bin=\nwp_cli_phar=" +
            dir_.Path("none/wp-cli.phar") + "\n");
  // Places that do not exist are passed instead of empty lists, which would restore the built-in
  // ones and could find a PHP of the test machine.
  SetWPSearchForTesting({dir_.Path("none/php")}, {dir_.Path("none/wp")});
  // An empty setting keeps the value in force: clear the path settings too.
  da::SetPathSetting("wp_php_bin", "");
  da::SetPathSetting("wp_cli_bin", "");
  for (const Route& rt : routes) {
    Reply r = call(rt);
    EXPECT_EQ(r.code, 409) << rt.path;
    EXPECT_EQ(r.ErrorCode(), "not_installed");
    EXPECT_EQ(r.ErrorMessage(), "WP-CLI is not installed on the server");
  }
  // The list has no executable gate either: it reports what is missing as empty strings.
  Reply list = Get("/api/user/wordpress", alice_);
  EXPECT_EQ(list.body["php"], "");
  EXPECT_EQ(list.body["wpcli"], "");
}

// The two codes separate two cases. A path that is malformed or leads out of alice's domains
// folder answers 400, and a path that stays inside but holds no wp-config.php answers 404.
TEST_F(WPRoutes, SitePathConfinement) {
  // This folder does hold a wp-config.php, so the refusals of "private" and of the link to it are
  // about where they lie, not about a missing file.
  dir_.WriteFile("home/alice/private/wp-config.php", "<?php\n");
  // The target is relative to the link's own folder: from domains/alice.test, "../../private"
  // climbs to alice's home and enters private.
  ASSERT_EQ(::symlink("../../private", Home("domains/alice.test/out").c_str()), 0);
  dir_.MkdirAll("home/alice/domains/alice.test/empty");
  // For example, domains/../../etc below alice's home cleans to a path beside that home, so it
  // lacks the domains prefix. bob.test gets 404 because the path is judged by place alone: it
  // would lie below alice's domains, and no such folder exists there.
  struct Case {
    std::string query;
    int code;
  } cases[] = {
      {Home("domains/../../etc"), 400},
      {"domains/alice.test/public_html", 400},
      {"", 400},
      {Home("private"), 400},
      {Home("domains/alice.test/out"), 400},  // a link out of domains/
      {Home("domains/alice.test/public_html") + std::string(1, '\0'), 400},
      {Home("domains/alice.test/public\x01html"), 400},
      {Home("domains/alice.test/public\nhtml"), 400},
      {Home("domains/alice.test/empty"), 404},
      {Home("domains/bob.test/public_html"), 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Escaping carries the NUL, the control byte and the line feed to the route intact, so the
    // route's own check has to refuse them.
    Reply r = Get("/api/user/wordpress/site?path=" + QueryEscape(c.query), alice_);
    EXPECT_EQ(r.code, c.code) << r.text;
    if (c.code == 400) {
      EXPECT_EQ(r.ErrorCode(), "invalid");
      EXPECT_EQ(r.ErrorMessage(), "not a WordPress site of this account");
    } else {
      EXPECT_EQ(r.ErrorCode(), "not_found");
      EXPECT_EQ(r.ErrorMessage(), "no WordPress installation there");
    }
    // The action route confines the same way.
    Reply a = Post("/api/user/wordpress/site/action?dry_run=1", alice_,
                   {{"path", c.query}, {"action", "debug-on"}});
    EXPECT_EQ(a.code, c.code) << a.text;
  }
}

// Covers the action route in three steps: bodies that are refused, exact previews, and a valid
// action stopped by read-only mode.
TEST_F(WPRoutes, ActionRefusalsPreviewsAndReadOnly) {
  struct Case {
    json body;
    int code;
    std::string err_code, message;
  } cases[] = {
      {{{"path", site_}, {"action", "drop-tables"}}, 400, "invalid", "unknown action"},
      {{{"path", site_}, {"action", "update-plugin"}, {"name", "My-Plugin"}}, 400, "invalid",
       "invalid name"},
      {{{"path", site_}, {"action", "update-plugin"}, {"name", "../x"}}, 400, "invalid",
       "invalid name"},
      {{{"path", site_}, {"action", "reset-password"}, {"user", "-x"}}, 400, "invalid",
       "invalid user"},
      {{{"path", site_}, {"action", "reset-password"}, {"user", "--user_pass=1"}}, 400, "invalid",
       "invalid user"},
      {{{"path", site_}, {"action", "reset-password"}, {"user", "a;b"}}, 400, "invalid",
       "invalid user"},
      {{{"path", site_}, {"action", "debug-on"}, {"extra", 1}}, 400, "bad_request", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // Each body is sent as a preview and as a real request. Writes are off in this test, so a 400
    // on the real request shows that the body is checked before the write gate.
    for (const char* q : {"?dry_run=1", ""}) {
      Reply r = Post(std::string("/api/user/wordpress/site/action") + q, alice_, c.body);
      EXPECT_EQ(r.code, c.code) << r.text;
      EXPECT_EQ(r.ErrorCode(), c.err_code);
      // An empty message in a row means that only the status and error code are compared.
      if (!c.message.empty()) {
        EXPECT_EQ(r.ErrorMessage(), c.message);
      }
    }
  }

  // The second row sends a final slash, yet its "why" must show the path without it. The target
  // lists only the WP-CLI arguments joined by blanks, without PHP, the site path or the global
  // flags.
  struct Preview {
    json body;
    std::string title, target, why;
  } previews[] = {
      {{{"path", site_}, {"action", "update-core"}}, "WordPress: update-core", "wp core update",
       "updates WordPress core (then the database); runs as alice in " + site_},
      {{{"path", site_ + "/"}, {"action", "reset-password"}, {"user", "jane doe"}},
       "WordPress: reset-password", "wp user update jane doe --skip-email --prompt=user_pass",
       "sets a new random password for jane doe (shown once); runs as alice in " + site_},
      {{{"path", site_}, {"action", "debug-off"}}, "WordPress: debug-off",
       "wp config set WP_DEBUG false --raw --type=constant",
       "sets WP_DEBUG to false in wp-config.php; runs as alice in " + site_},
  };
  for (const Preview& p : previews) {
    Reply r = Post("/api/user/wordpress/site/action?dry_run=1", alice_, p.body);
    ASSERT_EQ(r.code, 200) << r.text;
    // ordered_json keeps the keys as written and the comparison is on text, so the order of the
    // keys is checked along with the values.
    nlohmann::ordered_json want = {
        {"dry_run", true},
        {"title", p.title},
        {"changes", {{{"kind", "command"}, {"target", p.target}, {"why", p.why}}}},
        {"writes_enabled", false}};
    EXPECT_EQ(r.text, httpapi::EncodeJSON(want));
  }
  // Read-only mode: refused before anything runs or is audited.
  Reply ro = Post("/api/user/wordpress/site/action", alice_,
                  {{"path", site_}, {"action", "update-plugins"}});
  EXPECT_EQ(ro.code, 403);
  EXPECT_EQ(ro.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));
  EXPECT_TRUE(Audit("wordpress_action").empty());
  // update-plugins is marked as a background job in the action table, so an empty list shows that
  // no job was created for it.
  EXPECT_TRUE(server_->jobsRunner().List().empty());
}

TEST_F(WPRoutes, InstallRefusals) {
  dir_.WriteFile("home/alice/domains/alice-shop.test/public_html/wp-config.php", "<?php\n");
  // Creates the private folder, so the link below points at something that exists.
  dir_.WriteFile("home/alice/private/x", "");
  // From public_html, three steps up reach alice's home. The name "out" passes the sub-folder
  // pattern, so only the lookup that follows links can refuse it.
  ASSERT_EQ(::symlink("../../../private", Home("domains/alice.test/public_html/out").c_str()), 0);
  const std::string user_msg = "admin user name: 3-60 letters, digits, . _ - (not \"admin\")";
  // Several rows sit just past a limit: five components where four are allowed, 121 title
  // characters where 120 are, two name characters where three are needed. "alice.test.." is
  // refused because only one final dot is dropped.
  struct Case {
    std::string field;
    json value;
    int code;
    std::string err_code, message;
  } cases[] = {
      {"domain", "bob.test", 400, "invalid", "choose one of your domains"},
      {"domain", "BOB.TEST", 400, "invalid", "choose one of your domains"},
      {"domain", "Bob.Test.", 400, "invalid", "choose one of your domains"},
      {"domain", "alice.test..", 400, "invalid", "choose one of your domains"},
      {"domain", "", 400, "invalid", "choose one of your domains"},
      {"sub", "a/b/c/d/e", 400, "invalid", "sub-folder: letters, digits, . _ - and /"},
      {"sub", "a/../b", 400, "invalid", "sub-folder: letters, digits, . _ - and /"},
      {"sub", "out", 400, "invalid", "not a WordPress site of this account"},
      {"title", "   ", 400, "invalid", "site title is required (one line)"},
      {"title", std::string(121, 't'), 400, "invalid", "site title is required (one line)"},
      {"title", "two\nlines", 400, "invalid", "site title is required (one line)"},
      {"title", "cr\rhere", 400, "invalid", "site title is required (one line)"},
      {"admin_user", "ADMIN", 400, "invalid", user_msg},
      {"admin_user", "ab", 400, "invalid", user_msg},
      {"admin_user", "-rf x", 400, "invalid", user_msg},
      {"admin_email", "Jane <jane@alice.test>", 400, "invalid", "a valid admin e-mail is required"},
      {"admin_email", "jane@alice.test, bob@x.test", 400, "invalid",
       "a valid admin e-mail is required"},
      {"admin_email", "", 400, "invalid", "a valid admin e-mail is required"},
      {"unknown", 1, 400, "bad_request", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " = " + c.value.dump());
    json body = InstallBody();
    // For the "unknown" row this adds a key instead of replacing one, and the strict body parser
    // answers "bad_request".
    body[c.field] = c.value;
    Reply r = Post("/api/user/wordpress/install?dry_run=1", alice_, body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorCode(), c.err_code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.ErrorMessage(), c.message);
    }
  }
  // An empty sub-folder means public_html itself, where a wp-config.php was written above. That is
  // a conflict with existing state, hence 409 and not 400.
  json there = InstallBody();
  there["domain"] = "alice-shop.test";
  there["sub"] = "";
  Reply r = Post("/api/user/wordpress/install?dry_run=1", alice_, there);
  EXPECT_EQ(r.code, 409);
  EXPECT_EQ(r.ErrorCode(), "exists");
  EXPECT_EQ(r.ErrorMessage(), "WordPress is already installed there");
  // Capitals and a final dot name the same domain and site.
  there["domain"] = "Alice-Shop.Test.";
  EXPECT_EQ(Post("/api/user/wordpress/install?dry_run=1", alice_, there).ErrorCode(), "exists");
  // The longest title passes the checks (and meets the database step).
  json longest = InstallBody();
  // This is 123 characters as sent but 120 after trimming, so the limit applies to the trimmed
  // title.
  longest["title"] = "  " + std::string(120, 't') + " ";
  EXPECT_EQ(Post("/api/user/wordpress/install?dry_run=1", alice_, longest).ErrorCode(), "mysql");
}

// The install must reserve the account's job kind before it asks for the database client, and must
// give the reservation back when the client fails.
TEST_F(WPRoutes, BusyAccountGetsItsAnswerBeforeTheDatabaseClient) {
  // These are real requests, so without writes they would stop at the read-only gate.
  Configure("writes=on\n");
  // The demo tree has no database login: asking the client answers 409
  // "mysql". A held WordPress job kind answers first.
  Reply free = Post("/api/user/wordpress/install", alice_, InstallBody());
  EXPECT_EQ(free.code, 409);
  EXPECT_EQ(free.ErrorCode(), "mysql");
  {
    // The kind carries the account name. The reservation lasts as long as this variable, and the
    // enclosing block ends it before the last Reserve call.
    auto held = server_->jobsRunner().Reserve("wordpress:alice", "WordPress: update-plugins");
    ASSERT_TRUE(held);
    Reply busy = Post("/api/user/wordpress/install", alice_, InstallBody());
    EXPECT_EQ(busy.code, 409);
    EXPECT_EQ(busy.ErrorCode(), "busy");
    EXPECT_EQ(busy.ErrorMessage(),
              "another wordpress:alice job (WordPress: update-plugins) is still running");
    // A dry run only previews and is not held up.
    EXPECT_EQ(Post("/api/user/wordpress/install?dry_run=1", alice_, InstallBody()).ErrorCode(),
              "mysql");
  }
  // The failed install released its own reservation.
  auto again = server_->jobsRunner().Reserve("wordpress:alice", "x");
  EXPECT_TRUE(again) << again.error().message();
  EXPECT_EQ(SecretsFiles(), 0u);
  EXPECT_TRUE(Audit("wordpress_install").empty());
}

// Checks the installer's gates in turn: role, pinned checksum and address, write mode, and PHP.
TEST_F(WPRoutes, InstallerIsPinnedAndForAdministratorsOnly) {
  // A SHA-512 digest is 128 hexadecimal digits.
  const std::string pin(128, 'a');
  // No checksum is configured yet, so getting "forbidden" and not "not_configured" shows that the
  // role is checked first.
  for (const Cookie& who : {Session("alice", "user"), Session("resel", "reseller")}) {
    Reply r = Post("/api/admin/wordpress/wp-cli?dry_run=1", who, json::object());
    EXPECT_EQ(r.code, 403);
    EXPECT_EQ(r.ErrorCode(), "forbidden");
  }
  const Cookie admin = Session("admin", "admin");
  // The checksum rows have one digit too few, one too many, or the right length with a "g", which
  // is not hexadecimal. The address rows keep a good checksum, so only the address can cause the
  // refusal.
  struct Case {
    std::string settings;
    std::string err_code;
  } cases[] = {
      {"wp_cli_sha512=\n", "not_configured"},
      {"wp_cli_sha512=" + std::string(127, 'a') + "\n", "not_configured"},
      {"wp_cli_sha512=" + std::string(129, 'a') + "\n", "not_configured"},
      {"wp_cli_sha512=" + std::string(127, 'a') + "g\n", "not_configured"},
      {"wp_cli_sha512=" + pin + "\nwp_cli_url=http://127.0.0.1/wp-cli.phar\n", "not_configured"},
      {"wp_cli_sha512=" + pin + "\nwp_cli_url=ftp://x/wp-cli.phar\n", "not_configured"},
      {"wp_cli_sha512=" + pin + "\nwp_cli_url=https://x/a b\n", "not_configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Configure(c.settings);
    for (const char* q : {"?dry_run=1", ""}) {
      Reply r = Post(std::string("/api/admin/wordpress/wp-cli") + q, admin, json::object());
      EXPECT_EQ(r.code, 409) << r.text;
      EXPECT_EQ(r.ErrorCode(), c.err_code);
    }
    // Clears the address after each row, so that a refused one cannot decide a later answer.
    Configure("wp_cli_url=\n");
  }
  EXPECT_TRUE(server_->jobsRunner().List().empty());

  // Capital digits are accepted too. With no address set, the preview below names
  // kDefaultWPCliURL.
  Configure("wp_cli_sha512=" + std::string(128, 'F') + "\nwp_cli_phar=" + dir_.Path("z/wp.phar") +
            "\n");
  Reply dry = Post("/api/admin/wordpress/wp-cli?dry_run=1", admin, json::object());
  ASSERT_EQ(dry.code, 200) << dry.text;
  // The keys are read from the raw text because a plain json object sorts them and would hide
  // their order.
  EXPECT_THAT(httpapi::logintest::Keys(dry.text),
              ::testing::ElementsAre("dry_run", "title", "changes", "writes_enabled"));
  EXPECT_EQ(dry.body["title"], "Install WP-CLI");
  ASSERT_EQ(dry.body["changes"].size(), 2u);
  EXPECT_EQ(dry.body["changes"][0]["kind"], "command");
  EXPECT_EQ(dry.body["changes"][0]["target"], "curl " + std::string(kDefaultWPCliURL));
  EXPECT_EQ(dry.body["changes"][1]["kind"], "file");
  EXPECT_EQ(dry.body["changes"][1]["target"], dir_.Path("z/wp.phar"));
  // With a good configuration the real request reaches the write gate. The rows above got 409 in
  // the same read-only mode, so the configuration is checked before it.
  Reply ro = Post("/api/admin/wordpress/wp-cli", admin, json::object());
  EXPECT_EQ(ro.code, 403);
  EXPECT_EQ(ro.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));

  // Without PHP: 409 "php", also in a dry run.
  Configure("wp_php_bin=\n");
  da::SetPathSetting("wp_php_bin", "");
  // The empty second list only restores the built-in WP-CLI places. That has no effect here,
  // because the installer needs PHP alone.
  SetWPSearchForTesting({dir_.Path("none/php")}, {});
  for (const char* q : {"?dry_run=1", ""}) {
    Reply r = Post(std::string("/api/admin/wordpress/wp-cli") + q, admin, json::object());
    EXPECT_EQ(r.code, 409);
    EXPECT_EQ(r.ErrorCode(), "php");
    EXPECT_EQ(r.ErrorMessage(), "no PHP CLI found (/usr/local/bin/php or /usr/bin/php)");
  }
  EXPECT_TRUE(server_->jobsRunner().List().empty());
}

// A job that cannot start for the system's own reason (its log folder is a
// file) is a fault: 500 "internal", logged once.
TEST_F(WPRoutes, JobStartFaultIsInternal) {
  // The request has to pass the earlier gates to reach the job start: writes are on, the checksum
  // is well formed and PHP comes from SetUp. WriteFile returns the file's path, so jobs_dir names
  // a file.
  Configure("writes=on\nwp_cli_sha512=" + std::string(128, 'a') + "\nwp_cli_phar=" +
            dir_.Path("z/wp.phar") + "\njobs_dir=" + dir_.WriteFile("jobs-file", "") + "\n");
  Reply r = Post("/api/admin/wordpress/wp-cli", Session("admin", "admin"), json::object());
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "internal");
  EXPECT_THAT(r.ErrorMessage(), ::testing::HasSubstr(dir_.Path("jobs-file")));
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  // The client and the log get the same text, so a reported message can be found in the log.
  EXPECT_EQ(logged[0]["err"], r.ErrorMessage());
  EXPECT_TRUE(server_->jobsRunner().List().empty());
}

}  // namespace
}  // namespace zorvik::apps
