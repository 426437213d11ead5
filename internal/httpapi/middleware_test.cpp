/*
 * Drives the middleware functions directly with test requests and response recorders. Tests of
 * logging put a LogCapture behind the handler and compare the parsed records with what the handler
 * did. Most wrap a Mux or a lambda in the one function under test, while the recoverer test nests
 * three of them, since it checks how they act together. Address and path rules are checked through
 * tables, one request for each row.
 */
#include "internal/httpapi/middleware.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/httpapi/json.h"
#include "internal/httpapi/router.h"

namespace zorvik::httpapi {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A JSON-lines logger writing into memory; Records() parses every line.
struct LogCapture {
  // Declared before log, whose initializer reads it: members are initialized in the order of
  // declaration.
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  Logger log{sink, LogFormat::kJSON};
  // ordered_json keeps keys in the order they were written, which the key list check in
  // RecordsAndSkips needs. A line that is not JSON makes parse throw, and that fails the test.
  std::vector<nlohmann::ordered_json> Records() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& line : sink->Lines()) out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }
};

TEST(SecurityHeadersTest, FixedHeadersWithAndWithoutTLS) {
  Handler h = securityHeaders([](ResponseWriter& w, Request&) {
    w.Header().Set("X-Frame-Options", "SAMEORIGIN");  // the chain's value was set first
    (void)w.Write("ok");
  });
  const char* fixed[] = {"X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy",
                         "Permissions-Policy", "Cross-Origin-Opener-Policy",
                         "Cross-Origin-Resource-Policy", "Content-Security-Policy"};
  for (bool tls : {false, true}) {
    Request r = NewTestRequest("GET", "/assets/app.js");
    r.tls = tls;
    ResponseRecorder w;
    w.Header().Set("X-Content-Type-Options", "sniff");  // replaced
    h(w, r);
    // X-Frame-Options can be checked only for presence here, because the handler replaced the
    // chain's value with its own.
    for (const char* name : fixed) EXPECT_TRUE(w.headers().Has(name)) << name;
    EXPECT_EQ(w.headers().Get("X-Content-Type-Options"), "nosniff");
    // The recorder began with "sniff", so a second value would mean the header had been added to
    // instead of replaced.
    EXPECT_EQ(w.headers().Values("X-Content-Type-Options").size(), 1u);
    EXPECT_EQ(w.headers().Get("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
    EXPECT_THAT(w.headers().Get("Content-Security-Policy"), HasSubstr("frame-ancestors 'none'"));
    // Compared with tls itself, so the plain request also proves that the header is absent.
    EXPECT_EQ(w.headers().Has("Strict-Transport-Security"), tls);
    if (tls) {
      EXPECT_EQ(w.headers().Get("Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
    }
  }
}

TEST(RequestLogTest, RecordsAndSkips) {
  LogCapture cap;
  Mux mux;
  mux.Handle("GET /api/version", [](ResponseWriter& w, Request&) {
    writeJSON(w, 200, nlohmann::json{{"v", "1"}});
  });
  mux.Handle("GET /api/session", [](ResponseWriter& w, Request& r) {
    // Set while the handler runs, so the record can show it only if the user is read after the
    // handler returns.
    r.SetAuthUser("bob");  // what the authentication guard does
    w.WriteHeader(204);
  });
  mux.Handle("GET /api/silent", [](ResponseWriter&, Request&) {});
  // The token is the second segment after the prefix here, which the webhook rule of LoggedPath
  // would keep. REDACTED must therefore come from the route option that names the token as secret.
  mux.Handle("POST /api/git/webhook/{name}/{token}", [](ResponseWriter& w, Request&) {
    (void)w.Write("queued");
  }, RouteOptions{{"token"}});
  mux.Handle("/", [](ResponseWriter& w, Request&) { (void)w.Write("<html>"); });
  Handler h = requestLog(mux.AsHandler(), cap.log, false);

  auto serve = [&](const char* method, const char* target) {
    Request r = NewTestRequest(method, target);
    r.remote_addr = "198.51.100.4:5555";
    ResponseRecorder w;
    h(w, r);
    return w.code();
  };
  // Neither path begins with /api/ or /CMD_, so both are served without leaving a record.
  EXPECT_EQ(serve("GET", "/assets/app.js"), 200);
  EXPECT_EQ(serve("GET", "/"), 200);
  EXPECT_THAT(cap.Records(), IsEmpty());

  // The records are indexed by call order below: version is 0, session 1, silent 2, webhook 3 and
  // the CMD_ path 4.
  serve("GET", "/api/version?x=1");
  serve("GET", "/api/session");
  EXPECT_EQ(serve("GET", "/api/silent"), 200);  // the client gets 200; the log says 0
  serve("POST", "/api/git/webhook/site/TOPSECRET");
  // No route is registered for this path, so the catch-all answers it. Logging goes by the prefix,
  // not by the route that matched.
  serve("GET", "/CMD_API_SHOW_USERS");

  auto recs = cap.Records();
  // ASSERT ends the test on a wrong count, before the indexing below could run past the end.
  ASSERT_THAT(recs, SizeIs(5));
  const auto& v = recs[0];
  EXPECT_EQ(v["msg"], "http");
  EXPECT_EQ(v["level"], "INFO");
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("time", "level", "msg", "method", "path", "status",
                                                    "bytes", "ms", "ip", "user"));
  EXPECT_EQ(v["method"], "GET");
  EXPECT_EQ(v["path"], "/api/version");
  EXPECT_EQ(v["status"], 200);
  // The body {"v":"1"} is 9 bytes long, and its closing newline makes 10.
  EXPECT_EQ(v["bytes"], 10);
  EXPECT_EQ(v["ip"], "198.51.100.4");
  EXPECT_EQ(v["user"], "");
  EXPECT_EQ(recs[1]["status"], 204);
  EXPECT_EQ(recs[1]["user"], "bob");
  EXPECT_EQ(recs[2]["status"], 0);
  EXPECT_EQ(recs[2]["bytes"], 0);
  EXPECT_EQ(recs[3]["path"], "/api/git/webhook/site/REDACTED");
  EXPECT_THAT(cap.sink->Contents(), ::testing::Not(HasSubstr("TOPSECRET")));
  EXPECT_EQ(recs[4]["path"], "/CMD_API_SHOW_USERS");
  EXPECT_EQ(recs[4]["status"], 200);
}

// A webhook address that reaches no webhook route names its token all the
// same: a browser GET of it, an extra segment, an unclean path.
TEST(RequestLogTest, WebhookTokensNeverReachTheLog) {
  LogCapture cap;
  Mux mux;
  mux.Handle("POST /api/git/webhook/{user}/{name}/{token}",
             [](ResponseWriter& w, Request&) { w.WriteHeader(202); }, RouteOptions{{"token"}});
  // Requests that miss the webhook route land here, where no route option masks the token, so
  // LoggedPath has to hide it by the path alone.
  mux.Handle("/", [](ResponseWriter& w, Request&) { w.WriteHeader(404); });
  Handler h = requestLog(mux.AsHandler(), cap.log, false);
  // In the targets, %53 is the letter S and the x/../ steps collapse before the path is logged. A
  // path that stops at the account has nothing to hide, and one outside the webhook prefix is
  // logged whole.
  struct Case {
    const char* method;
    const char* target;
    const char* logged;
  } cases[] = {
      {"POST", "/api/git/webhook/bob/site/TOPSECRET", "/api/git/webhook/bob/site/REDACTED"},
      {"GET", "/api/git/webhook/bob/site/TOPSECRET", "/api/git/webhook/bob/site/REDACTED"},
      {"POST", "/api/git/webhook/bob/site/TOPSECRET/x", "/api/git/webhook/bob/site/REDACTED"},
      {"POST", "/api/git/webhook/bob/site/TOPSECRET/", "/api/git/webhook/bob/site/REDACTED"},
      {"POST", "/api/git/webhook/bob/site/x/../TOPSECRET", "/api/git/webhook/bob/site/REDACTED"},
      {"POST", "/api/x/../git/webhook/bob/site/TOPSECRET", "/api/git/webhook/bob/site/REDACTED"},
      {"POST", "/api/git/webhook/bob/site/TOP%53ECRET?q=1", "/api/git/webhook/bob/site/REDACTED"},
      {"POST", "/api/git/webhook/bob", "/api/git/webhook/bob"},
      {"POST", "/api/git/other/bob/site/t", "/api/git/other/bob/site/t"},
  };
  for (const Case& c : cases) {
    Request r = NewTestRequest(c.method, c.target);
    r.remote_addr = "198.51.100.4:5555";
    ResponseRecorder w;
    h(w, r);
  }
  auto recs = cap.Records();
  ASSERT_THAT(recs, SizeIs(std::size(cases)));
  // Each request leaves one record in table order, so index i pairs a record with its case.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(recs[i]["path"], cases[i].logged) << cases[i].method << " " << cases[i].target;
  }
  // Searches the raw lines, so a token in a field other than path is caught too.
  EXPECT_THAT(cap.sink->Contents(), ::testing::Not(HasSubstr("TOPSECRET")));
}

TEST(RecovererTest, PanicBecomes500AndARecord) {
  LogCapture cap;
  // The query picks the scenario: started=1 sends a 202 and some body before the throw, and
  // kind=int throws a value that is no std::exception and so carries no text.
  auto thrower = [](ResponseWriter& w, Request& r) {
    if (r.Query("started") == "1") {
      w.WriteHeader(202);
      (void)w.Write("partial");
    }
    if (r.Query("kind") == "int") throw 42;
    throw std::runtime_error("boom");
  };
  // The full chain: the panic record stands in for the access record.
  Handler h = recoverer(securityHeaders(requestLog(thrower, cap.log, false)), cap.log);

  Request r = NewTestRequest("GET", "/api/x?kind=err");
  ResponseRecorder w;
  h(w, r);
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), "{\"error\":{\"code\":\"internal\",\"message\":\"internal server error\"}}\n");
  // securityHeaders sits inside the recoverer and set this before the throw, so it is still there
  // when the 500 is written.
  EXPECT_EQ(w.headers().Get("X-Frame-Options"), "DENY");
  auto recs = cap.Records();
  // requestLog writes to the same sink, so a count of one shows that it added nothing for the
  // failed request.
  ASSERT_THAT(recs, SizeIs(1));
  EXPECT_EQ(recs[0]["level"], "ERROR");
  EXPECT_EQ(recs[0]["msg"], "panic");
  EXPECT_EQ(recs[0]["err"], "boom");
  EXPECT_EQ(recs[0]["path"], "/api/x");
  // The trace is the throw site's: it names the handler lambda's frames.
  EXPECT_THAT(recs[0]["stack"].get<std::string>(), HasSubstr("middleware_test.cpp"));

  Request started = NewTestRequest("GET", "/api/x?started=1&kind=int");
  ResponseRecorder w2;
  h(w2, started);
  // The reply had started, so the status stays 202 and the error object follows the partial body
  // directly.
  EXPECT_EQ(w2.code(), 202);
  EXPECT_EQ(w2.body(), "partial{\"error\":{\"code\":\"internal\",\"message\":\"internal server error\"}}\n");
  recs = cap.Records();
  // Both requests share the sink: the first panic is still at index 0 and the new one is at 1.
  ASSERT_THAT(recs, SizeIs(2));
  EXPECT_EQ(recs[1]["err"], "unknown exception");

  // Without a panic the recoverer is transparent.
  Handler fine = recoverer([](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, cap.log);
  ResponseRecorder w3;
  Request plain = NewTestRequest("GET", "/");
  fine(w3, plain);
  EXPECT_EQ(w3.body(), "ok");
}

TEST(ClientIPTest, Table) {
  struct Case {
    const char* peer;
    std::vector<const char*> xff;
    bool trust;
    const char* want;
  } cases[] = {
      {"192.0.2.5:4000", {}, false, "192.0.2.5"},
      {"[2001:db8::1]:4000", {}, false, "2001:db8::1"},
      {"no-port", {}, false, "no-port"},
      {"127.0.0.1:9", {"203.0.113.7"}, false, "127.0.0.1"},  // no trust: header ignored
      {"127.0.0.1:9", {" 10.9.9.9 , 203.0.113.7 "}, true, "203.0.113.7"},  // right-most entry
      {"127.0.0.1:9", {"6.6.6.6", "203.0.113.8"}, true, "203.0.113.8"},   // last header line
      {"[::1]:9", {"2001:DB8:0:0::7"}, true, "2001:db8::7"},               // canonical form
      {"127.0.0.1:9", {"::ffff:198.51.100.1"}, true, "198.51.100.1"},
      {"127.0.0.1:9", {"203.0.113.7, not-an-ip"}, true, "127.0.0.1"},
      {"127.0.0.1:9", {""}, true, "127.0.0.1"},
      {"192.0.2.5:4000", {"203.0.113.7"}, true, "192.0.2.5"},  // not a loopback peer
      {"127.0.0.2:9", {"203.0.113.7"}, true, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    Request r = NewTestRequest("GET", "/");
    r.remote_addr = c.peer;
    // Add instead of Set, so that two strings stay two header lines.
    for (const char* v : c.xff) r.headers.Add("X-Forwarded-For", v);
    EXPECT_EQ(clientIP(r, c.trust), c.want) << c.peer << " trust=" << c.trust;
  }
}

TEST(StatusWriterTest, CountsAndPassesThrough) {
  ResponseRecorder inner;
  statusWriter sw(inner);
  EXPECT_EQ(sw.status(), 0);
  sw.Header().Set("X-A", "1");
  // No WriteHeader came before, so this first Write implies status 200. The 3 and 2 bytes written
  // make up the 5 expected below.
  ASSERT_TRUE(sw.Write("abc"));
  ASSERT_TRUE(sw.Write("de"));
  sw.Flush();
  EXPECT_EQ(sw.status(), 200);
  EXPECT_EQ(sw.bytes(), 5);
  EXPECT_EQ(inner.headers().Get("X-A"), "1");
  EXPECT_EQ(inner.flushes(), 1);
  EXPECT_TRUE(sw.HeaderSent());
}

}  // namespace
}  // namespace zorvik::httpapi
