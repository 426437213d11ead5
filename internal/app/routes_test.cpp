/*
 * Builds a complete server from RegisterRoutes on a temporary tree and checks both the route table
 * and the answers it gives. Make hands RegisterRoutes to Server::New, and Do sends one request
 * through the server's whole handler chain and returns the recorded reply. Some tests read the
 * table itself through routeInfo() and mux(), others judge it by status codes, bodies and headers.
 * kExpected and kLegacy are the shared reference, and their order counts because rows are compared
 * by index. No test here logs in, so a guarded route is only seen refusing with 401.
 */
#include "internal/app/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/paths.h"
#include "internal/httpapi/server.h"
#include "testing/tempdir.h"

namespace zorvik::app {
namespace {

using httpapi::Guard;
using httpapi::Handler;
using httpapi::Headers;
using httpapi::NewTestRequest;
using httpapi::Request;
using httpapi::ResponseRecorder;
using httpapi::ResponseWriter;
using httpapi::RouteInfo;
using httpapi::Server;

using ::testing::HasSubstr;

// The route table as the registry must build it, in registration order:
// pattern, guard ("public", "any" or a level).
const std::vector<std::pair<std::string, std::string>> kExpected = {
    {"GET /api/version", "public"},
    {"POST /api/login", "public"},
    {"POST /api/login/otp", "public"},
    {"POST /api/logout", "public"},
    {"GET /api/session", "any"},
    {"GET /api/session/state", "any"},
    {"GET /api/session/user-config", "any"},
    {"GET /api/session/user-usage", "any"},
    {"GET /api/session/reseller-config", "any"},
    {"POST /api/session/switch-level", "any"},
    {"POST /api/session/switch-active-domain", "any"},
    {"GET /api/session/login-as/user-list", "any"},
    {"POST /api/session/login-as/switch", "any"},
    {"POST /api/session/login-as/return", "any"},
    {"GET /api/sessions", "any"},
    {"POST /api/sessions/destroy-all-other", "any"},
    {"GET /api/info", "any"},
    {"GET /api/system-info/{what}", "any"},
    {"GET /api/search/users", "any"},
    {"GET /api/login-history", "any"},
    {"GET /api/login-keys/keys", "any"},
    {"GET /api/messages/list", "any"},
    {"GET /api/messages/id/{id}", "any"},
    {"GET /api/user/domains", "any"},
    {"GET /api/user/domains/{domain}", "any"},
    {"GET /api/user/stats", "any"},
    {"GET /api/user/bandwidth-breakdown", "any"},
    {"GET /api/user/du-breakdown", "any"},
    {"POST /api/user/domains/{domain}/settings", "any"},
    {"GET /api/user/dns/{domain}", "any"},
    {"POST /api/user/dns/{domain}/records", "any"},
    {"POST /api/user/dns/{domain}/records/delete", "any"},
    {"GET /api/user/cron", "any"},
    {"POST /api/user/cron/jobs", "any"},
    {"POST /api/user/cron/jobs/delete", "any"},
    {"POST /api/user/cron/jobs/{id}", "any"},
    {"POST /api/user/cron/mailto", "any"},
    {"GET /api/user/email/{domain}", "any"},
    {"POST /api/user/email/{domain}/accounts", "any"},
    {"POST /api/user/email/{domain}/accounts/{name}/password", "any"},
    {"POST /api/user/email/{domain}/accounts/{name}/quota", "any"},
    {"POST /api/user/email/{domain}/accounts/{name}/delete", "any"},
    {"POST /api/user/email/{domain}/forwarders", "any"},
    {"POST /api/user/email/{domain}/forwarders/{name}/delete", "any"},
    {"POST /api/user/email/{domain}/catch-all", "any"},
    {"GET /api/user/ftp", "any"},
    {"POST /api/user/ftp/accounts", "any"},
    {"POST /api/user/ftp/accounts/password", "any"},
    {"POST /api/user/ftp/accounts/delete", "any"},
    {"POST /api/user/domains/{domain}/subdomains", "any"},
    {"POST /api/user/domains/{domain}/subdomains/{name}/delete", "any"},
    {"POST /api/change-password", "any"},
    {"GET /api/reseller/users", "reseller"},
    {"GET /api/reseller/users/{name}", "reseller"},
    {"GET /api/reseller/packages", "reseller"},
    {"GET /api/reseller/packages/{name}", "reseller"},
    {"GET /api/reseller/ips", "reseller"},
    {"GET /api/reseller/stats", "reseller"},
    {"GET /api/admin/users", "admin"},
    {"GET /api/admin/users/{name}", "admin"},
    {"GET /api/admin/resellers", "admin"},
    {"GET /api/admin/admins", "admin"},
    {"GET /api/admin/ips", "admin"},
    {"GET /api/admin/ips/{ip}", "admin"},
    {"GET /api/admin/reseller-packages", "admin"},
    {"GET /api/admin/reseller-packages/{name}", "admin"},
    {"GET /api/admin/services", "admin"},
    {"GET /api/admin/settings", "admin"},
    {"GET /api/admin/stats", "admin"},
    {"GET /api/admin/backup-config", "admin"},
};

// Path and required level of each legacy command. One entry stands for two registered rows, GET
// and then POST, and TableOrderGuardsAndLevels expands it in that order, so moving an entry here
// moves two expected rows.
const std::vector<std::pair<std::string, std::string>> kLegacy = {
    {"/CMD_API_LOGIN_TEST", "user"},         {"/CMD_API_SHOW_ALL_USERS", "admin"},
    {"/CMD_API_SHOW_USERS", "reseller"},     {"/CMD_API_SHOW_RESELLERS", "admin"},
    {"/CMD_API_SHOW_ADMINS", "admin"},       {"/CMD_API_SHOW_DOMAINS", "user"},
    {"/CMD_API_SHOW_USER_DOMAINS", "user"},  {"/CMD_API_SHOW_USER_CONFIG", "user"},
    {"/CMD_API_SHOW_USER_USAGE", "user"},    {"/CMD_API_SHOW_SERVICES", "admin"},
    {"/CMD_API_PACKAGES_USER", "reseller"},  {"/CMD_API_SHOW_USER_PACKAGE", "reseller"},
    {"/CMD_API_PACKAGES_RESELLER", "admin"}, {"/CMD_API_SHOW_RESELLER_IPS", "reseller"},
};

// Reduces a row's guard to the single word used in the tables above. A level guard is named by its
// level, so Guard::kLevel with level "admin" compares as "admin" and a wrong level fails just like
// a wrong guard kind.
std::string GuardText(const RouteInfo& ri) {
  switch (ri.guard) {
    case Guard::kPublic:
      return "public";
    case Guard::kAny:
      return "any";
    case Guard::kLevel:
      return ri.level;
  }
  // Reached only when the guard holds a value without a case above. The text matches no expected
  // word, so such a row fails its comparison.
  return "?";
}

// A concrete path for a pattern: every {name} becomes "x1".
std::string SamplePath(std::string path) {
  // The leftmost placeholder is replaced in each round and "x1" holds no brace, so the loop ends
  // once they are used up: "/accounts/{name}/quota" becomes "/accounts/x1/quota". It relies on
  // each "{" having its "}".
  size_t open;
  while ((open = path.find('{')) != std::string::npos) {
    // The + 1 takes in the closing brace. In "/a/{id}" the braces stand at 3 and 6, so 6 - 3 + 1 =
    // 4 characters are replaced.
    path.replace(open, path.find('}', open) - open + 1, "x1");
  }
  return path;
}

// A small tree standing in for the embedded front end.
const web::FileTree& TestTree() {
  // Built once and kept until the program ends, so the pointer given to Make stays valid for as
  // long as a server may use it. An entry is a path without leading slash, the content, and an
  // entity tag whose quotes are part of the value, as HTTP wants them in ETag.
  static const web::FileTree tree({
      {"index.html", {"<!doctype html><div id=\"root\"></div>", "\"idx\""}},
      {"favicon.svg", {"<svg/>", "\"fav\""}},
      {"assets/index-AbCd1234.js", {"console.log(1)", "\"js1\""}},
      {"assets/index-AbCd1234.css", {"body{}", "\"css1\""}},
  });
  return tree;
}

// googletest makes a new fixture object for each test, so each one gets its own directory. The
// servers are locals of the test bodies and are therefore destroyed before dir_.
class RoutesTest : public ::testing::Test {
 protected:
  // These folders must be in place before Make opens the tree under "da".
  void SetUp() override {
    dir_.MkdirAll("da/data/admin");
    dir_.MkdirAll("da/data/users");
  }
  // The path settings are reset through a free function because they do not belong to the fixture.
  // Without this call, settings made while one test runs could reach the next test in the same
  // process.
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  // A null tree gives a server without a front end, which NoFrontEnd relies on. RegisterRoutes is
  // passed as the last argument, so the routes are registered while the server is being built and
  // a returned server already has its full table.
  std::unique_ptr<Server> Make(const web::FileTree* tree) {
    // The family is set by hand, so the result does not depend on the machine that runs the tests.
    platform::OS os;
    os.Family = "el";
    auto s = Server::New(da::Root::Open(dir_.Path("da")), os, nullptr, tree, false, Logger(),
                         Logger(), false, "", RegisterRoutes);
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }

  // Serves one request through the whole chain.
  ResponseRecorder Do(Server& s, std::string method, std::string target,
                      std::map<std::string, std::string> headers = {}, std::string body = "") {
    // The request and the recorder are new for each call, so no header or body text carries over
    // between the rows of a case table.
    Request r = NewTestRequest(std::move(method), std::move(target), std::move(body));
    for (auto& [k, v] : headers) r.headers.Set(k, v);
    ResponseRecorder w;
    s.handler()(w, r);
    return w;
  }

  testing::TempDir dir_;
};

// Checks the registered rows without sending requests: the expected front part of the table, the
// last row, and the total.
TEST_F(RoutesTest, TableOrderGuardsAndLevels) {
  auto s = Make(&TestTree());
  const auto& got = s->routeInfo();
  std::vector<std::pair<std::string, std::string>> want = kExpected;
  for (const auto& [path, level] : kLegacy) {
    want.emplace_back("GET " + path, level);
    want.emplace_back("POST " + path, level);
  }
  // The core table and the legacy paths come first, in order; the feature
  // registrars add theirs after them; the catch-all is last.
  ASSERT_GT(got.size(), want.size());
  // The fatal size check above keeps got[i] in range. It is strict, so at least one further row
  // exists and got.back() below cannot be one of the rows compared here.
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].pattern, want[i].first) << i;
    EXPECT_EQ(GuardText(got[i]), want[i].second) << got[i].pattern;
  }
  EXPECT_EQ(got.back().pattern, "/");
  EXPECT_EQ(GuardText(got.back()), "public");
  // Both records of the registration must have the same size. A pattern known only to the mux
  // would be served while its guard stayed unseen by this test.
  EXPECT_EQ(s->mux().size(), got.size());
}

// Requests carry no session, so a guarded row answers 401 whatever its level. Which level a row
// asks for is checked in TableOrderGuardsAndLevels.
TEST_F(RoutesTest, EveryRowAnswersBehindItsGuard) {
  auto s = Make(&TestTree());
  for (const auto& [pattern, guard] : kExpected) {
    // Splits at the first blank: "GET /api/version" has it at 3, giving the method "GET" and the
    // path from position 4.
    size_t sp = pattern.find(' ');
    std::string method = pattern.substr(0, sp), path = SamplePath(pattern.substr(sp + 1));
    // The matched pattern is compared, not just the fact of a match, because rows overlap. POST
    // "/api/user/cron/jobs/delete" also fits "/api/user/cron/jobs/{id}", and the literal row has
    // to win, while "/api/user/cron/jobs/x1" must reach the {id} row.
    EXPECT_EQ(s->mux().Match(method, path), pattern);
    ResponseRecorder w = Do(*s, method, path);
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing. That matters for the public rows, whose body is not looked at.
    auto body = nlohmann::json::parse(w.body(), nullptr, false);
    if (guard == "public") {
      // No guard: the handler itself answers (an empty login body is refused
      // by the handler, not by authentication).
      EXPECT_NE(w.code(), 401) << pattern;
      // 501 is the HTTP code for "not implemented", so a public row must lead to a working
      // handler.
      EXPECT_NE(w.code(), 501) << pattern;
    } else {
      EXPECT_EQ(w.code(), 401) << pattern;
      EXPECT_EQ(body["error"]["code"], "unauthorized") << pattern;
      EXPECT_EQ(body["error"]["message"], "authentication required") << pattern;
      // With this header and the Basic scheme a browser would open its own password dialog in
      // front of the panel's login page.
      EXPECT_FALSE(w.headers().Has("WWW-Authenticate"));
    }
  }
  // The 401 also shows that the path is registered for both methods: an unknown "/CMD_" path falls
  // through to the catch-all, which answers 200 with an error text (see CatchAll).
  for (const auto& [path, level] : kLegacy) {
    for (const char* method : {"GET", "POST"}) {
      ResponseRecorder w = Do(*s, method, path);
      EXPECT_EQ(w.code(), 401) << method << " " << path;
      EXPECT_THAT(w.body(), HasSubstr("\"unauthorized\""));
    }
  }
}

// Compares the complete list, so adding, removing or moving a slot needs the same change here. The
// order is that in which the slots' rows enter the route table.
TEST_F(RoutesTest, RegistrarListOrder) {
  std::vector<std::string> names;
  for (const auto& e : registrars()) names.emplace_back(e.file);
  EXPECT_EQ(names, (std::vector<std::string>{"feat_access",
                                             "feat_accounts",
                                             "feat_accounttools",
                                             "feat_clamav",
                                             "feat_custombuild",
                                             "feat_files",
                                             "feat_git",
                                             "feat_ips",
                                             "feat_license",
                                             "feat_mailextra",
                                             "feat_mailtrack",
                                             "feat_mysql",
                                             "feat_packages",
                                             "feat_prefs",
                                             "feat_redis",
                                             "feat_server",
                                             "feat_ssl",
                                             "feat_support",
                                             "feat_tasks",
                                             "feat_terminal",
                                             "feat_webextras",
                                             "feat_wordpress",
                                             "jobs"}));
}

TEST_F(RoutesTest, DuplicateOrConflictingPatternIsADefect) {
  // No front end is needed, as the errors come from the Register calls themselves.
  auto s = Make(nullptr);
  // Fills the handler argument only. Each registration below is refused, so it does not run.
  auto noop = [](ResponseWriter&, Request&) {};
  EXPECT_THROW(s->Register("GET /api/version", Guard::kPublic, "", noop), std::logic_error);
  // The placeholder's name makes no difference: {other} and the registered {id} both match
  // "/api/user/cron/jobs/5" and neither is more specific. A literal such as
  // "/api/user/cron/jobs/delete" may stand beside {id}, because it is more specific.
  EXPECT_THROW(s->Register("POST /api/user/cron/jobs/{other}", Guard::kAny, "", noop),
               std::logic_error);
  EXPECT_THROW(s->RegisterLegacy("/CMD_API_LOGIN_TEST", "user", noop), std::logic_error);
}

// The catch-all chooses its answer by path: JSON 404 under "/api/", a legacy error with status 200
// under "/CMD_", and the front end elsewhere, which refuses POST with 405.
TEST_F(RoutesTest, CatchAll) {
  auto s = Make(&TestTree());
  struct Case {
    std::string method, target;
    int code;
    std::string body_has;
  };
  // The first four rows use existing paths with a method they are not registered for. As "/"
  // accepts any method, the mux still finds a match, so the reply is the catch-all's 404 and not a
  // 405. PUT on a known legacy command likewise ends as an unknown command.
  const Case cases[] = {
      {"POST", "/api/version", 404, "\"no such endpoint\""},
      {"DELETE", "/api/session", 404, "\"no such endpoint\""},
      {"GET", "/api/login", 404, "\"no such endpoint\""},
      {"GET", "/api/user/cron/jobs/delete", 404, "\"no such endpoint\""},
      {"GET", "/api/nope", 404,
       "{\"error\":{\"code\":\"not_found\",\"message\":\"no such endpoint\"}}"},
      {"PUT", "/CMD_API_LOGIN_TEST", 200,
       "details=This+command+is+not+implemented+by+ZorvikPanel+yet&error=1&text=Unknown+command"},
      {"GET", "/CMD_NOPE", 200, "text=Unknown+command"},
      {"GET", "/", 200, "<div id=\"root\">"},
      {"GET", "/user/domains", 200, "<div id=\"root\">"},
      {"POST", "/", 405, "{\"error\":{\"code\":\"method_not_allowed\",\"message\":\"\"}}"},
      {"POST", "/user/domains", 405, "method_not_allowed"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = Do(*s, c.method, c.target);
    EXPECT_EQ(w.code(), c.code) << c.method << " " << c.target;
    EXPECT_THAT(w.body(), HasSubstr(c.body_has)) << c.method << " " << c.target;
  }
  // The legacy error's text form: status 200, plain text, no final line feed.
  ResponseRecorder w = Do(*s, "GET", "/CMD_X");
  EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(w.headers().Has("Cache-Control"));
  // The fields are form-encoded, with "+" for a blank. The whole body is compared here, where the
  // table above looks for a part of it, so an added byte would fail.
  EXPECT_EQ(
      w.body(),
      "details=This+command+is+not+implemented+by+ZorvikPanel+yet&error=1&text=Unknown+command");
}

// An unclean path never reaches a route by its segments and no method but GET
// and HEAD is redirected; under "/api/" and "/CMD_" nothing is redirected.
TEST_F(RoutesTest, UncleanPaths) {
  auto s = Make(&TestTree());
  struct Case {
    std::string method, target;
    int code;
    std::string body_has, location;
  };
  const std::string no_endpoint =
      "{\"error\":{\"code\":\"not_found\",\"message\":\"no such endpoint\"}}";
  // An escaped slash stays inside its segment and so still fits a placeholder, while "%2e%2e"
  // counts as "..". The clean form decides the kind of answer, but does not reach the route:
  // "/x/../api/login" cleans to "/api/login" and gets the JSON 404, and "//CMD_API_LOGIN_TEST"
  // gets the legacy error.
  const Case cases[] = {
      // One segment holding "../prefs/carol": the feature-access route and its
      // guard answer, not the route the decoded text would name.
      {"POST", "/api/admin/feature-access/..%2fprefs%2fcarol", 401, "unauthorized", ""},
      {"POST", "/api/admin/feature-access/../prefs/carol", 404, no_endpoint, ""},
      {"POST", "/api/admin/feature-access/%2e%2e/prefs/carol", 404, no_endpoint, ""},
      {"POST", "/api/admin//feature-access/carol", 404, no_endpoint, ""},
      {"POST", "/api/./login", 404, no_endpoint, ""},
      {"GET", "/api//version", 404, no_endpoint, ""},
      {"HEAD", "/api/./version", 404, "", ""},
      {"GET", "//api/version", 404, no_endpoint, ""},
      {"POST", "/x/../api/login", 404, no_endpoint, ""},
      {"POST", "//CMD_API_LOGIN_TEST", 200, "text=Unknown+command", ""},
      {"GET", "/CMD_API_LOGIN_TEST/.", 200, "text=Unknown+command", ""},
      {"PUT", "/user/./domains", 405, "method_not_allowed", ""},
      // GET of the front end: still to the clean form.
      {"GET", "/user//domains", 301, "Moved Permanently", "/user/domains"},
      {"GET", "/assets/%2e%2e/favicon.svg", 301, "Moved Permanently", "/favicon.svg"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = Do(*s, c.method, c.target);
    EXPECT_EQ(w.code(), c.code) << c.method << " " << c.target;
    // An empty body_has is found in any body, so the HEAD row is judged by its code and Location
    // alone.
    EXPECT_THAT(w.body(), HasSubstr(c.body_has)) << c.method << " " << c.target;
    // Compared for each row, so an empty location states that no redirect target is sent.
    EXPECT_EQ(w.headers().Get("Location"), c.location) << c.method << " " << c.target;
  }
}

// Without a tree even "/" is a plain-text 404. The "/api/" branch of the catch-all does not depend
// on the front end and keeps its JSON error.
TEST_F(RoutesTest, NoFrontEnd) {
  auto s = Make(nullptr);
  for (const char* target : {"/", "/user/domains", "/favicon.svg"}) {
    ResponseRecorder w = Do(*s, "GET", target);
    EXPECT_EQ(w.code(), 404) << target;
    EXPECT_EQ(w.body(), "404 page not found\n");
    EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  }
  ResponseRecorder api = Do(*s, "GET", "/api/nope");
  EXPECT_EQ(api.code(), 404);
  EXPECT_THAT(api.body(), HasSubstr("no such endpoint"));
}

// The three targets stand for three sources of a reply: a registered handler, the front end, and
// the catch-all's error. The headers must be on all of them.
TEST_F(RoutesTest, SecurityHeaders) {
  auto s = Make(&TestTree());
  for (bool tls : {false, true}) {
    for (const char* target : {"/api/version", "/", "/api/nope"}) {
      Request r = NewTestRequest("GET", target);
      // Do has no parameter for tls, so the request is built and served by hand here.
      r.tls = tls;
      ResponseRecorder w;
      s->handler()(w, r);
      const Headers& h = w.headers();
      EXPECT_EQ(h.Get("X-Content-Type-Options"), "nosniff") << target;
      EXPECT_EQ(h.Get("X-Frame-Options"), "DENY");
      EXPECT_EQ(h.Get("Referrer-Policy"), "same-origin");
      EXPECT_TRUE(h.Has("Content-Security-Policy"));
      // Compares presence with tls, which tests both directions: the header must be there over TLS
      // and must be missing over plain HTTP, where browsers ignore it.
      EXPECT_EQ(h.Has("Strict-Transport-Security"), tls) << target;
    }
  }
}

TEST_F(RoutesTest, FrontEndFiles) {
  auto s = Make(&TestTree());
  struct Case {
    std::string target;
    int code;
    std::string body, content_type, cache;
  };
  const std::string shell = "<!doctype html><div id=\"root\"></div>";
  // Files under "/assets/" may be cached for a year (365 * 86400 = 31536000 seconds). The shell
  // keeps its address when its content changes, so it is sent with "no-cache". A missing asset
  // gets the shell together with the shell's cache rule; with the asset rule a browser could keep
  // the wrong content for a year. "/assets" names a folder and not a file, so it gets the shell
  // too.
  const Case cases[] = {
      {"/", 200, shell, "text/html; charset=utf-8", "no-cache"},
      {"/user/domains", 200, shell, "text/html; charset=utf-8", "no-cache"},
      {"/assets/index-AbCd1234.js", 200, "console.log(1)", "text/javascript; charset=utf-8",
       "public, max-age=31536000, immutable"},
      {"/assets/index-AbCd1234.css", 200, "body{}", "text/css; charset=utf-8",
       "public, max-age=31536000, immutable"},
      {"/favicon.svg", 200, "<svg/>", "image/svg+xml", "no-cache"},
      {"/assets/missing.js", 200, shell, "text/html; charset=utf-8", "no-cache"},
      {"/assets", 200, shell, "text/html; charset=utf-8", "no-cache"},
      {"/index.html", 301, "", "", "no-cache"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = Do(*s, "GET", c.target);
    EXPECT_EQ(w.code(), c.code) << c.target;
    EXPECT_EQ(w.body(), c.body) << c.target;
    // The redirect row leaves its content type empty, which means that it is not checked.
    if (!c.content_type.empty()) {
      EXPECT_EQ(w.headers().Get("Content-Type"), c.content_type) << c.target;
    }
    EXPECT_EQ(w.headers().Get("Cache-Control"), c.cache) << c.target;
  }
  // The relative target "./" resolves against "/index.html" to "/", so the shell is served from
  // there.
  EXPECT_EQ(Do(*s, "GET", "/index.html").headers().Get("Location"), "./");
}

TEST_F(RoutesTest, FrontEndPathsStayInsideTheTree) {
  auto s = Make(&TestTree());
  // The front-end handler is called directly because the full chain redirects an unclean GET first
  // (see UncleanPaths), and these targets would not reach it unchanged.
  Handler spa = s->spaHandler();
  // Resolved against the root, the targets become "/etc/passwd", "/x", "/" and "/etc/passwd". None
  // of them is a file of the tree, so each gets the shell.
  for (const char* target : {"/../../etc/passwd", "/assets/../../index.html/../x", "/..",
                             "/assets/%2e%2e/%2e%2e/etc/passwd"}) {
    Request r = NewTestRequest("GET", target);
    ResponseRecorder w;
    spa(w, r);
    EXPECT_EQ(w.code(), 200) << target;
    EXPECT_EQ(w.headers().Get("Content-Type"), "text/html; charset=utf-8") << target;
  }
  // ".." resolved against the root lands on a real file of the tree.
  Request r = NewTestRequest("GET", "/x/../../favicon.svg");
  ResponseRecorder w;
  spa(w, r);
  EXPECT_EQ(w.body(), "<svg/>");
}

TEST_F(RoutesTest, HeadRangesAndConditionalRequests) {
  auto s = Make(&TestTree());
  const std::string js = "/assets/index-AbCd1234.js";  // "console.log(1)", 14 bytes

  // HEAD must carry the headers of the matching GET, so Content-Length is 14 although no body is
  // sent.
  ResponseRecorder head = Do(*s, "HEAD", js);
  EXPECT_EQ(head.code(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head.headers().Get("Content-Length"), "14");
  EXPECT_EQ(head.headers().Get("ETag"), "\"js1\"");
  EXPECT_EQ(head.headers().Get("Accept-Ranges"), "bytes");
  ResponseRecorder head_shell = Do(*s, "HEAD", "/some/page");
  EXPECT_EQ(head_shell.body(), "");
  EXPECT_EQ(head_shell.code(), 200);

  // content_range stays empty for replies that are not partial: a 200 with the whole file and a
  // 304 without a body.
  struct Case {
    std::map<std::string, std::string> headers;
    int code;
    std::string body, content_range;
  };
  // Taken from a real reply so that the If-Modified-Since rows can send back exactly the date the
  // server gave out.
  std::string last_modified = Do(*s, "GET", js).headers().Get("Last-Modified");
  EXPECT_EQ(last_modified, "Thu, 05 Nov 2026 10:07:18 GMT");
  // If-None-Match compares weakly, so W/"js1" matches "js1" and any entry of the list is enough.
  // Range ends are inclusive: 0-6 is 7 bytes, -3 starts at 14 - 3 = 11, and 10-100 is cut to 13. A
  // start of 20 lies past the end and gives 416. Several ranges, an unknown unit or an If-Range
  // tag that does not match give the whole file with 200.
  const Case cases[] = {
      {{{"If-None-Match", "\"js1\""}}, 304, "", ""},
      {{{"If-None-Match", "\"old\", W/\"js1\""}}, 304, "", ""},
      {{{"If-None-Match", "*"}}, 304, "", ""},
      {{{"If-None-Match", "\"old\""}}, 200, "console.log(1)", ""},
      {{{"If-Modified-Since", last_modified}}, 304, "", ""},
      {{{"If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}}, 200, "console.log(1)", ""},
      // If-None-Match wins over If-Modified-Since.
      {{{"If-None-Match", "\"old\""}, {"If-Modified-Since", last_modified}},
       200,
       "console.log(1)",
       ""},
      {{{"Range", "bytes=0-6"}}, 206, "console", "bytes 0-6/14"},
      {{{"Range", "bytes=8-"}}, 206, "log(1)", "bytes 8-13/14"},
      {{{"Range", "bytes=-3"}}, 206, "(1)", "bytes 11-13/14"},
      {{{"Range", "bytes=10-100"}}, 206, "g(1)", "bytes 10-13/14"},
      {{{"Range", "bytes=20-"}}, 416, "invalid range: failed to overlap\n", "bytes */14"},
      {{{"Range", "bytes=0-1,3-4"}}, 200, "console.log(1)", ""},
      {{{"Range", "items=0-1"}}, 200, "console.log(1)", ""},
      {{{"Range", "bytes=0-1"}, {"If-Range", "\"js1\""}}, 206, "co", "bytes 0-1/14"},
      {{{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}, 200, "console.log(1)", ""},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = Do(*s, "GET", js, c.headers);
    // Each case has at least one header, so begin() is valid. The map is sorted, so a case with
    // two headers is named after the first in key order, for example If-Range before Range.
    std::string desc = c.headers.begin()->first + ": " + c.headers.begin()->second;
    EXPECT_EQ(w.code(), c.code) << desc;
    EXPECT_EQ(w.body(), c.body) << desc;
    EXPECT_EQ(w.headers().Get("Content-Range"), c.content_range) << desc;
  }
}

}  // namespace
}  // namespace zorvik::app
