/*
 * Tests the request path of Syncer: the pause per host, retries, rate-limit blocking, redirects,
 * TLS failures, receiver errors and cancellation. Requests go through the real curl client to
 * local scripted servers, while waits go to a fake clock that records them. Most tests therefore
 * check three things: the error text, how many requests the server saw, and which sleeps were
 * asked for. A Syncer remembers hosts that limited it, so tests that need a clean state build a
 * new one and reuse only the client.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/repo/curl_lib.h"
#include "internal/repo/repo_testutil.h"

namespace zorvik::repo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Holds one Syncer with captured log lines and a fake clock. Tests that would be disturbed by its
// per-host memory create their own Syncer and clock.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TrustTestCA();
    clock_.Install(s_);
    s_.UserAgent = "ZorvikPanel-repo/test";
    s_.Log = [this](const std::string& line) { log_.push_back(line); };
    // The predicate allows https only and excludes DirectAdmin addresses. RedirectsWithinTheRules
    // relies on it to show that a redirect target is checked as well as the first URL.
    s_.client = NewCurlClient(seconds(30), [](std::string_view u) {
      return u.starts_with("https://") && !IsDirectAdminURL(u);
    });
  }

  ScriptedServer server_;
  Syncer s_;
  FakeTime clock_;
  Context ctx_;
  std::vector<std::string> log_;
};

TEST_F(FetchTest, BodyUserAgentAndHostPause) {
  server_.Body("/a", "hello");
  auto a = s_.getBody(ctx_, server_.URL("/a"), 1 << 20);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, "hello");
  // A first request to a host has no predecessor and must not pause.
  EXPECT_TRUE(clock_.sleeps.empty());
  auto b = s_.getBody(ctx_, server_.URL("/a"), 1 << 20);
  ASSERT_TRUE(b);
  // The second request to the host waits 500 ms after the first returned.
  EXPECT_THAT(clock_.sleeps, ElementsAre(milliseconds(500)));
  EXPECT_EQ(server_.Requests()[0].headers.at("user-agent"), "ZorvikPanel-repo/test");
}

TEST_F(FetchTest, BodyCap) {
  // The body is 9 MiB and the cap 8 MiB, so the last 1 MiB is dropped and the call still succeeds
  // with exactly 8,388,608 bytes.
  server_.Body("/big", std::string(9 << 20, 'x'));
  auto body = s_.getBody(ctx_, server_.URL("/big"), 8 << 20);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), size_t{8 << 20});
}

// Maps each status, with and without rate-limit headers, to its message, its error id and the
// number of requests sent.
TEST_F(FetchTest, StatusRules) {
  // tries counts the requests the server must see: 3 for retried statuses, 1 for the rest.
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;  // "{url}" and "{host}" are replaced
    int tries;
    bool limited;
  };
  // The "00" case guards the exact comparison with "0". The 503 pair shows that Retry-After
  // changes the final error from a plain status to a rate limit but not the number of tries.
  const Case cases[] = {
      {404, {}, "{url}: not found (HTTP 404)", 1, false},
      {410, {}, "{url}: not found (HTTP 410)", 1, false},
      {204, {}, "{url}: HTTP 204", 1, false},
      {403, {}, "{url}: HTTP 403", 1, false},
      {403, {{"X-RateLimit-Remaining", "00"}}, "{url}: HTTP 403", 1, false},
      {503, {}, "{url}: HTTP 503", 3, false},
      {302, {}, "{url}: HTTP 302", 1, false},  // no Location: nothing to follow
      {429, {}, "{host}: rate limited by upstream (HTTP 429)", 1, true},
      {403,
       {{"X-RateLimit-Remaining", "0"}},
       "{host}: rate limited by upstream (HTTP 403)",
       1,
       true},
      {403, {{"RateLimit-Remaining", "0"}}, "{host}: rate limited by upstream (HTTP 403)", 1, true},
      {503, {{"Retry-After", "120"}}, "{host}: rate limited by upstream (HTTP 503)", 3, true},
  };
  for (const Case& c : cases) {
    // A new server and Syncer per case: a rate-limited host would stay blocked for the cases after
    // it, and the 500 ms pause would show up among the recorded sleeps.
    ScriptedServer server;
    server.Status("/x", c.status, c.headers);
    Syncer s;
    FakeTime clock;
    clock.Install(s);
    s.client = s_.client;
    const std::string url = server.URL("/x");
    auto r = s.getBody(ctx_, url, 100);
    ASSERT_FALSE(r) << c.status;
    std::string want = c.want;
    // The second argument is a length. It works because each text starts with its placeholder, so
    // the index of the closing brace plus one is the placeholder's size: 5 for {url}, 6 for
    // {host}.
    want.replace(want.find('{'), want.find('}') + 1,
                 want.starts_with("{url}") ? url : server.Host());
    EXPECT_EQ(r.error().message(), want);
    EXPECT_EQ(r.error().Is(errRateLimited), c.limited) << want;
    EXPECT_EQ(r.error().Is(errUpstreamNotFound), c.status == 404 || c.status == 410);
    EXPECT_EQ(server.Targets().size(), static_cast<size_t>(c.tries)) << want;
    if (c.tries == 3) {
      // Only the two retry waits are recorded; the 500 ms host pause applies once per call, before
      // the first attempt, and not between attempts.
      EXPECT_THAT(clock.sleeps, ElementsAre(seconds(2), seconds(4)));
    }
  }
}

// After one 429 a different, working path on the same host must fail without being requested.
TEST_F(FetchTest, RateLimitBlocksHostForTheRun) {
  // Mixes the two header spellings: the reset value arrives under the name without the X- prefix
  // and must still appear in the log line. No remaining count is sent, which the log shows as an
  // empty quoted string.
  server_.Status("/limited", 429,
                 {{"Retry-After", "60"}, {"X-RateLimit-Limit", "60"}, {"RateLimit-Reset", "99"}});
  server_.Body("/ok", "fine");
  auto first = s_.getBody(ctx_, server_.URL("/limited"), 100);
  ASSERT_FALSE(first);
  auto second = s_.getBody(ctx_, server_.URL("/ok"), 100);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            server_.Host() + ": rate limited by upstream (status 429 earlier this run)");
  EXPECT_TRUE(second.error().Is(errRateLimited));
  // One request in total: the second call was refused before it reached the network.
  EXPECT_EQ(server_.Targets().size(), 1u);
  EXPECT_THAT(log_, ElementsAre("RATE LIMIT " + server_.Host() +
                                ": HTTP 429 retry-after=\"60\" remaining=\"\" reset=\"99\""));
}

// Follows redirects to a second https host, to a rate-limited path, to plain http, to an excluded
// address and to itself. The steps depend on order, because the rate limit in the middle blocks
// server_ for s_.
TEST_F(FetchTest, RedirectsWithinTheRules) {
  ScriptedServer other;
  other.Status("/limited", 429);
  other.Body("/file", "moved");
  // Serves http without TLS. Its request list must stay empty, which proves that the redirect was
  // refused before connecting.
  testing::TestHTTPServer plain(
      [](const testing::TestRequest&) { return testing::TestReply{.body = "plain"}; });
  server_.Status("/to-other", 302, {{"Location", other.URL("/file")}});
  server_.Status("/to-limited", 301, {{"Location", other.URL("/limited")}});
  server_.Status("/to-http", 302, {{"Location", plain.URL() + "/x"}});
  server_.Status("/to-da", 302, {{"Location", "https://files.directadmin.com/x"}});
  server_.Status("/loop", 302, {{"Location", server_.URL("/loop")}});

  auto moved = s_.getBody(ctx_, server_.URL("/to-other"), 100);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, "moved");

  // The note names the host that answered; the block applies to the one asked.
  auto limited = s_.getBody(ctx_, server_.URL("/to-limited"), 100);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message(), server_.Host() + ": rate limited by upstream (HTTP 429)");
  // server_ is blocked now although it only sent the redirect, while the other host, which sent
  // the 429, can still be asked directly.
  EXPECT_FALSE(s_.getBody(ctx_, server_.URL("/to-other"), 100));
  EXPECT_TRUE(s_.getBody(ctx_, other.URL("/file"), 100));

  // s_ can no longer reach server_ after the rate limit, so the remaining redirects need a Syncer
  // without that memory. The client holds no such state and is shared.
  Syncer fresh;
  FakeTime clock;
  clock.Install(fresh);
  fresh.client = s_.client;
  for (const char* path : {"/to-http", "/to-da"}) {
    auto r = fresh.getBody(ctx_, server_.URL(path), 100);
    ASSERT_FALSE(r);
    // A refused redirect is not followed; the 302 itself becomes the final status and is reported
    // like any other unexpected one.
    EXPECT_THAT(r.error().message(), HasSubstr(": HTTP 302")) << path;
  }
  EXPECT_TRUE(plain.Requests().empty());
  auto loop = fresh.getBody(ctx_, server_.URL("/loop"), 100);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), server_.URL("/loop") + ": HTTP 302");
  // Counts only /loop, as server_ has also served the earlier paths. A 302 is below 500 and so not
  // retried, which makes all 11 hits part of a single attempt.
  size_t loops = 0;
  for (const std::string& t : server_.Targets()) loops += t == "/loop";
  EXPECT_EQ(loops, 11u);  // the request and 10 redirects
}

// Uses two bad certificates, one from an unknown issuer and one for another name. Both must fail
// as transport errors, with the usual retries and the URL in the message.
TEST_F(FetchTest, TLSFailuresAreRetriedAndNameTheURL) {
  const testing::TestTLS& certs = testing::TestTLSCerts();
  for (auto [pem, key] : {std::pair{certs.unknown_pem, certs.unknown_key},
                          std::pair{certs.wrong_name_pem, certs.wrong_name_key}}) {
    // The server presents the bad certificate in place of the default one that the test CA makes
    // acceptable.
    ScriptedServer bad(pem, key);
    bad.Body("/x", "never");
    Syncer s;
    FakeTime clock;
    clock.Install(s);
    s.client = s_.client;
    auto r = s.getBody(ctx_, bad.URL("/x"), 100);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr(bad.URL("/x")));
    EXPECT_THAT(clock.sleeps, ElementsAre(seconds(2), seconds(4)));
    // The handshake fails before any HTTP is sent, so the server never sees a path even after
    // three attempts.
    EXPECT_TRUE(bad.Targets().empty());
  }
}

// A body that began is never fetched again: the receiver's failure (a full
// disk) ends the request at once.
TEST_F(FetchTest, ReceiverFailureIsNotRetried) {
  server_.Body("/f", "data");
  Syncer::BodyHandler h;
  // Fails on the first chunk as a full disk would. start is left unset, which get allows.
  h.write = [](std::string_view) -> Result<void> {
    return Fail(PathError("write", "/m/.part-1", ENOSPC));
  };
  auto r = s_.get(ctx_, server_.URL("/f"), h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "write /m/.part-1: no space left on device");
  // The errno survives the way through the client, so a caller can tell a full disk from other
  // failures without reading the text.
  EXPECT_EQ(r.error().Errno(), ENOSPC);
  // One request and no sleeps: neither a retry nor a backoff took place.
  EXPECT_EQ(server_.Targets().size(), 1u);
  EXPECT_TRUE(clock_.sleeps.empty());
}

// libcurl is loaded at the first request: without it a request fails with
// the loader's text, and nothing is sent.
TEST_F(FetchTest, MissingCurlLibraryIsAnError) {
  server_.Body("/a", "x");
  Syncer s;
  FakeTime clock;
  clock.Install(s);
  // The third argument names the library to load; a name that does not exist forces the loader
  // error without touching the system's libcurl.
  s.client = NewCurlClient(seconds(30), [](std::string_view) { return true; },
                           "libzorvik-no-such-curl.so.4");
  for (int i = 0; i < 2; ++i) {  // the second try answers the same
    auto r = s.getBody(ctx_, server_.URL("/a"), 100);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr("curl: libzorvik-no-such-curl.so.4: cannot open"));
  }
  EXPECT_TRUE(server_.Targets().empty());
  // The failed load must not be remembered for the whole process, or the tests that run later
  // would fail too.
  EXPECT_TRUE(LoadCurl());  // the installed one still loads
}

TEST_F(FetchTest, CancelledRunSendsNothing) {
  server_.Body("/a", "x");
  // Cancelled before the call, so get returns at its first check, before parsing the URL or
  // looking at the host.
  ctx_.Cancel();
  auto r = s_.getBody(ctx_, server_.URL("/a"), 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_TRUE(r.error().Is(platform::kCanceled));
  EXPECT_TRUE(server_.Targets().empty());
}

}  // namespace
}  // namespace zorvik::repo
