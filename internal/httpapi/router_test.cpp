/*
 * Exercises the route multiplexer by serving it hand-made requests and comparing the replies with
 * expected strings. Each registered handler echoes its own pattern and path values, so the reply
 * itself shows which route won and what was bound. GoogleTest builds a new fixture object for
 * every test, so routes added in one test are absent from the next, and a test registers its
 * patterns before it serves requests for them. Path cleaning and request parsing are tested
 * directly, without a mux.
 */
#include "internal/httpapi/router.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorvik::httpapi {
namespace {

using ::testing::HasSubstr;

// A mux whose every handler answers with its own pattern and the path values.
class MuxTest : public ::testing::Test {
 protected:
  // The handler captures the pattern by value because it runs after this call has returned. The
  // options are taken by value too, so a test can pass the same RouteOptions object to several
  // calls although each call moves its copy into the mux.
  void Add(const std::string& pattern, RouteOptions opts = {}) {
    mux_.Handle(pattern, [pattern](ResponseWriter& w, Request& r) {
      std::string out = pattern;
      // Values print in the order of this list, not of the pattern, and an empty one is left out:
      // "/files/" leaves rest empty and echoes just the pattern. A name missing here, such as
      // {other}, is not echoed, so a test that checks a value must use a listed name.
      for (const char* name : {"id", "domain", "name", "rest", "token", "user", "x", "y"}) {
        if (!r.PathValue(name).empty()) out += " " + std::string(name) + "=" + r.PathValue(name);
      }
      (void)w.Write(out);
    }, std::move(opts));
  }
  // Returns the status and the body joined by a space, such as "200 /". With `out` the request is
  // handed back after serving, so a test can read what the mux set on it: the masked log path or
  // the progress-limits flag.
  std::string Serve(const std::string& method, const std::string& target, Request* out = nullptr) {
    Request r = NewTestRequest(method, target);
    ResponseRecorder w;
    mux_.ServeHTTP(w, r);
    if (out) *out = std::move(r);
    return fmt::format("{} {}", w.code(), w.body());
  }
  Mux mux_;
};

// The patterns overlap on purpose. POST of jobs/delete fits both the literal pattern and {id}, and
// the literal one must win, while GET of the same path has no GET route at either and falls to
// "/". The /CMD_LEGACY pair sets a method against a bare pattern: GET takes the first, PUT the
// second.
TEST_F(MuxTest, MostSpecificPatternWins) {
  Add("GET /api/version");
  Add("POST /api/user/cron/jobs/delete");
  Add("POST /api/user/cron/jobs/{id}");
  Add("GET /api/user/domains/{domain}");
  Add("GET /api/user/domains");
  Add("POST /api/user/email/{domain}/accounts/{name}/password");
  Add("GET /files/{rest...}");
  Add("GET /files/special");
  Add("/CMD_LEGACY");
  Add("GET /CMD_LEGACY");
  Add("/");

  struct Case {
    const char* method;
    const char* target;
    const char* want;
  } cases[] = {
      {"GET", "/api/version", "200 GET /api/version"},
      {"HEAD", "/api/version", "200 GET /api/version"},
      {"POST", "/api/version", "200 /"},  // only GET: the catch-all, not 405
      {"POST", "/api/user/cron/jobs/delete", "200 POST /api/user/cron/jobs/delete"},
      {"POST", "/api/user/cron/jobs/17", "200 POST /api/user/cron/jobs/{id} id=17"},
      {"GET", "/api/user/cron/jobs/delete", "200 /"},
      {"GET", "/api/user/domains", "200 GET /api/user/domains"},
      {"GET", "/api/user/domains/", "200 /"},  // {domain} needs a non-empty segment
      {"GET", "/api/user/domains/a.example", "200 GET /api/user/domains/{domain} domain=a.example"},
      {"GET", "/api/user/domains/a%2Fb", "200 GET /api/user/domains/{domain} domain=a/b"},
      {"POST", "/api/user/email/a.example/accounts/bob/password",
       "200 POST /api/user/email/{domain}/accounts/{name}/password domain=a.example name=bob"},
      {"GET", "/files/", "200 GET /files/{rest...}"},
      {"GET", "/files/a/b%20c", "200 GET /files/{rest...} rest=a/b c"},
      {"GET", "/files/special", "200 GET /files/special"},
      {"GET", "/files/special/x", "200 GET /files/{rest...} rest=special/x"},
      {"GET", "/files", "200 /"},
      {"GET", "/CMD_LEGACY", "200 GET /CMD_LEGACY"},
      {"PUT", "/CMD_LEGACY", "200 /CMD_LEGACY"},
      {"DELETE", "/anything/else?q=1", "200 /"},
      {"GET", "/", "200 /"},
  };
  for (const Case& c : cases) {
    // The streamed method and target identify the failing row, since every row is checked on this
    // one line.
    EXPECT_EQ(Serve(c.method, c.target), c.want) << c.method << " " << c.target;
  }
  EXPECT_EQ(mux_.Match("HEAD", "/api/user/domains/x"), "GET /api/user/domains/{domain}");
  // The bare and the GET form of /CMD_LEGACY count separately, which makes eleven.
  EXPECT_EQ(mux_.size(), 11u);
}

TEST_F(MuxTest, NoRoute) {
  Add("GET /api/version");
  // The first 404 is the status added by Serve, the second belongs to the body text.
  EXPECT_EQ(Serve("GET", "/api/nope"), "404 404 page not found\n");
  EXPECT_EQ(Serve("POST", "/api/version"), "404 404 page not found\n");
  // Without a catch-all an unclean path that is not redirected finds nothing.
  EXPECT_EQ(Serve("POST", "/api//version"), "404 404 page not found\n");
}

// The path is split into segments before anything is decoded: an escaped "/"
// or dot stays inside its segment, a dot segment never moves the match, and
// only GET and HEAD outside the no-redirect prefixes are redirected.
TEST_F(MuxTest, SegmentsFirstThenDecoding) {
  Add("GET /api/version");
  // This route and the prefs one below are siblings, so a match on re-joined text would turn
  // "feature-access/..%2fprefs%2fcarol" into the prefs route, and the echoed pattern would reveal
  // it.
  Add("POST /api/admin/feature-access/{user}");
  Add("POST /api/admin/prefs/{user}");
  Add("GET /page/{name}");
  Add("GET /files/{rest...}");
  // With a catch-all present, an unclean request that is not redirected answers "200 /", which
  // tells it apart from both a redirect and a match by segments.
  Add("/");
  // The prefix is compared with the decoded and clean forms, so "//api/version" is covered
  // although its raw text does not begin with "/api/".
  mux_.SetNoRedirectPrefixes({"/api/"});

  struct Case {
    const char* method;
    const char* target;
    const char* want;      // status and body
    const char* location;  // "" for none
  } cases[] = {
      // The reported request: one segment holding "../prefs/carol".
      {"POST", "/api/admin/feature-access/..%2fprefs%2fcarol",
       "200 POST /api/admin/feature-access/{user} user=../prefs/carol", ""},
      {"POST", "/api/admin/feature-access/a%2Fb",
       "200 POST /api/admin/feature-access/{user} user=a/b", ""},
      // Dot and empty segments, plain or escaped: only the catch-all, never
      // the route they would lead to, never a redirect.
      {"POST", "/api/admin/feature-access/../prefs/carol", "200 /", ""},
      {"POST", "/api/admin/feature-access/%2e%2e/prefs/carol", "200 /", ""},
      {"POST", "/api/admin/feature-access/%2E./prefs/carol", "200 /", ""},
      {"POST", "/api/admin//prefs/carol", "200 /", ""},
      {"POST", "/api/admin/./prefs/carol", "200 /", ""},
      {"POST", "/api/admin/prefs/carol/.", "200 /", ""},
      {"GET", "/api/./version", "200 /", ""},
      {"HEAD", "/api/version/%2e", "200 /", ""},
      {"GET", "//api/version", "200 /", ""},  // its clean form is under /api/
      {"POST", "/page/./x", "200 /", ""},
      {"PUT", "/page//x", "200 /", ""},
      {"DELETE", "/x/..", "200 /", ""},
      {"CONNECT", "/a/../b", "200 /", ""},
      // GET and HEAD elsewhere: to the clean form, escapes kept per segment.
      {"GET", "/page/%2e", "301 <a href=\"/page/\">Moved Permanently</a>.\n\n", "/page/"},
      {"GET", "/page/x/%2e%2e/y", "301 <a href=\"/page/y\">Moved Permanently</a>.\n\n", "/page/y"},
      {"HEAD", "/page/a%2Fb/../c", "301 <a href=\"/page/c\">Moved Permanently</a>.\n\n", "/page/c"},
      {"GET", "/page//a%2Fb", "301 <a href=\"/page/a%2Fb\">Moved Permanently</a>.\n\n",
       "/page/a%2Fb"},
      {"GET", "/files/a/%2e%2e/b?q=1", "301 <a href=\"/files/b?q=1\">Moved Permanently</a>.\n\n",
       "/files/b?q=1"},
      {"GET", "/..", "301 <a href=\"/\">Moved Permanently</a>.\n\n", "/"},
      // Clean paths: decoded per segment, "+" kept.
      {"GET", "/page/a%2Fb", "200 GET /page/{name} name=a/b", ""},
      {"GET", "/page/a+b%2e", "200 GET /page/{name} name=a+b.", ""},
      {"GET", "/page/..a", "200 GET /page/{name} name=..a", ""},
      {"GET", "/%61pi/version", "200 GET /api/version", ""},
  };
  for (const Case& c : cases) {
    // Serve returns just status and body, so the request is served by hand here to keep the
    // recorder and its Location header.
    Request r = NewTestRequest(c.method, c.target);
    ResponseRecorder w;
    mux_.ServeHTTP(w, r);
    EXPECT_EQ(fmt::format("{} {}", w.code(), w.body()), c.want) << c.method << " " << c.target;
    // Rows without a redirect are checked too: their Location must be empty. In redirect rows the
    // target keeps the query and the escapes, since "/page//a%2Fb" sent to "/page/a/b" would have
    // one segment more and miss {name}.
    EXPECT_EQ(w.headers().Get("Location"), c.location) << c.method << " " << c.target;
  }
  // Match reports the route found without following the dot segment: the first path ends at "/",
  // while the prefs path written out directly reaches its own route.
  EXPECT_EQ(mux_.Match("POST", "/api/admin/feature-access/../prefs/carol"), "/");
  EXPECT_EQ(mux_.Match("POST", "/api/admin/prefs/carol"), "POST /api/admin/prefs/{user}");
}

// Heavy follows the route that would serve the request, as Match does.
TEST_F(MuxTest, HeavyFollowsTheMatchedRoute) {
  RouteOptions heavy;
  heavy.heavy = true;
  // This runs before any Add, so it covers the lookup in an empty mux.
  EXPECT_FALSE(mux_.Heavy("GET", "/api/list"));  // no route at all
  Add("GET /api/list", heavy);
  Add("GET /api/list/{name}");
  Add("GET /api/tree/{rest...}", heavy);
  Add("/");
  struct Case {
    const char* method;
    const char* target;
    bool want;
  } cases[] = {
      {"GET", "/api/list", true},
      {"HEAD", "/api/list", true},
      {"GET", "/api/list?path=/big", true},
      {"POST", "/api/list", false},  // the catch-all
      {"GET", "/api/list/x", false},
      {"GET", "/api/tree/a/b", true},
      {"GET", "/api/./list", false},  // unclean: the catch-all only
      {"GET", "/other", false},
  };
  for (const Case& c : cases) {
    Request r = NewTestRequest(c.method, c.target);
    // Heavy gets the raw path without the query. The request has already split
    // "/api/list?path=/big" at the "?", so that row looks up "/api/list".
    EXPECT_EQ(mux_.Heavy(r.method, r.raw_path()), c.want) << c.method << " " << c.target;
  }
}

// A dot segment at the end leaves its slash behind, so "/a/b/." becomes "/a/b/", and ".." at the
// root has nothing to drop. "/a%2Fb" and "/a/b" give the same result, which is why the function
// serves prefix tests and not routing.
TEST(CleanDecodedPathTest, Forms) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"/", "/"},
      {"/api/version", "/api/version"},
      {"/api/x/", "/api/x/"},
      {"//api//x", "/api/x"},
      {"/x/../api/y", "/api/y"},
      {"/x/%2e%2e/api/y", "/api/y"},
      {"/a/b/.", "/a/b/"},
      {"/..", "/"},
      {"/a%2Fb", "/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanDecodedPath(c.raw), c.want) << c.raw;
}

TEST_F(MuxTest, DuplicateAndConflictingPatternsThrow) {
  // These first five patterns must be accepted together: they differ in method or path, or one is
  // more specific than the other. The rejected patterns below are judged against them.
  Add("GET /a/{x}");
  Add("GET /a/b");
  Add("POST /a/{x}");
  Add("/a/{x}");
  Add("GET /c/{rest...}");
  struct Case {
    const char* pattern;
    const char* message;
  } cases[] = {
      {"GET /a/{x}", "duplicates"},
      {"GET /a/{other}", "duplicates"},  // the same requests under another name
      {"GET /{y}/b", "conflicts"},       // overlaps GET /a/{x}, neither more specific
      {"GET /c/", "duplicates"},         // a trailing slash is a trailing {x...}
      {"GET /a/{x}/{y...}/z", "bad route pattern"},
      {"GET a/b", "bad route pattern"},
      {"get /a", "bad route pattern"},
      {"GET /a//b", "bad route pattern"},
      {"GET /a/{x}{y}", "bad route pattern"},
      {"GET /a/{x}/{x}", "bad route pattern"},
  };
  for (const Case& c : cases) {
    try {
      // Handle has to throw here. If it returns, the next line records a failure, and an exception
      // of another type escapes the catch and fails the test as well.
      Add(c.pattern);
      ADD_FAILURE() << c.pattern << " was accepted";
    } catch (const std::logic_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.pattern;
    }
  }
  // More specific or disjoint patterns are fine.
  Add("HEAD /a/b");
  Add("GET /c/d/{x}");
  // A {name} takes exactly one segment, so "/a/{x}" has two segments and this pattern three, and
  // no request fits both.
  Add("GET /a/{x}/more");
  try {
    // The inner braces fill the first field of RouteOptions, secret_path_values, so this form
    // depends on the field order. A secret name must occur in the pattern, and {id} is the one
    // name here.
    Add("GET /z/{id}", RouteOptions{{"token"}});
    ADD_FAILURE() << "unknown secret name accepted";
  } catch (const std::logic_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("token"));
  }
}

TEST_F(MuxTest, SecretPathValuesAreMaskedInTheLogPath) {
  Add("POST /api/git/webhook/{name}/{token}", RouteOptions{{"token"}});
  Add("GET /dl/{rest...}", RouteOptions{{"rest"}});
  Add("GET /plain/{id}");
  Request r;
  // The handler still receives the decoded secret, "s3cret"; masking affects the log path alone.
  EXPECT_EQ(Serve("POST", "/api/git/webhook/site/s3cr%65t?x=1", &r),
            "200 POST /api/git/webhook/{name}/{token} name=site token=s3cret");
  // The masked path has no query either: "?x=1" is gone.
  EXPECT_EQ(r.log_path(), "/api/git/webhook/site/REDACTED");
  Serve("GET", "/dl/a/b/c", &r);
  // A trailing value may span several segments, and "a/b/c" is replaced by one marker as a whole.
  EXPECT_EQ(r.log_path(), "/dl/REDACTED");
  Serve("GET", "/plain/7", &r);
  EXPECT_EQ(r.log_path(), "/plain/7");
}

TEST_F(MuxTest, StreamingRoutesSwitchToProgressLimits) {
  RouteOptions streaming;
  streaming.streaming = true;
  Add("GET /api/export/{name}", streaming);
  Add("GET /api/other");
  Request r;
  Serve("GET", "/api/export/x", &r);
  EXPECT_TRUE(r.progress_limits());
  // Serve overwrites `r` with a newly built request, so the flag set by the export route cannot
  // carry over.
  Serve("GET", "/api/other", &r);
  EXPECT_FALSE(r.progress_limits());
}

TEST(RequestTest, TargetQueryAndBody) {
  Request r = NewTestRequest("GET", "/a%20b/c?x=1&y=a+b%21&flag&x=2", "0123456789");
  EXPECT_EQ(r.path(), "/a b/c");
  EXPECT_EQ(r.raw_path(), "/a%20b/c");
  EXPECT_EQ(r.raw_query(), "x=1&y=a+b%21&flag&x=2");
  // For a repeated key, Query gives the first value.
  EXPECT_EQ(r.Query("x"), "1");
  // In a query "+" stands for a space, unlike in a path, where the routing tests expect it to
  // stay.
  EXPECT_EQ(r.Query("y"), "a b!");
  EXPECT_TRUE(r.HasQuery("flag"));
  EXPECT_FALSE(r.HasQuery("nope"));
  // Both x entries and the valueless flag count as pairs.
  EXPECT_EQ(r.QueryPairs().size(), 4u);

  auto over = r.ReadBodyUpTo(9);
  // ASSERT ends the test if the read succeeded, because the next line needs an error to inspect.
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(kBodyTooLarge));
  Request r2 = NewTestRequest("POST", "/", "0123456789");
  // The limit is inclusive: ten bytes pass a limit of 10, while the same body failed at 9.
  EXPECT_EQ(r2.ReadBodyUpTo(10).value(), "0123456789");

  // Header names compare without regard to case, so both Adds go to one header; Get returns its
  // first value and Set replaces the two with one.
  r.headers.Add("X-Forwarded-For", "a");
  r.headers.Add("x-forwarded-for", "b");
  EXPECT_EQ(r.headers.Get("X-FORWARDED-FOR"), "a");
  EXPECT_EQ(r.headers.Values("X-Forwarded-For").size(), 2u);
  r.headers.Set("x-forwarded-for", "c");
  EXPECT_EQ(r.headers.Values("X-Forwarded-For"), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace zorvik::httpapi
