// Transport tests on a free loopback port, with a small blocking client.
#include "internal/httpapi/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/httpapi/json.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A transport on 127.0.0.1:0 serving `handler` on a thread of its own.
class TestServer {
 public:
  // Builds the options, lets `tweak` override them, then serves on a thread of its own and waits
  // for the bound address. Port 0 makes the kernel pick a port, so the real one is known only once
  // on_listening reports it. A tweak that replaced on_listening would leave this constructor
  // waiting out its 10 seconds and failing the test.
  explicit TestServer(Handler handler, std::function<void(ServeOptions&)> tweak = {},
                      std::shared_ptr<TLSContext> tls = nullptr) {
    ServeOptions o;
    o.address = "127.0.0.1:0";
    o.handler = std::move(handler);
    o.tls = std::move(tls);
    o.error_log = Logger(log_, LogFormat::kText);
    o.stop = stop_.get_token();
    std::promise<std::string> bound;
    auto bound_f = bound.get_future();
    o.on_listening = [&bound](const std::string& a) { bound.set_value(a); };
    if (tweak) tweak(o);
    // launch::async is needed: a deferred task would not start until get(), and the wait for the
    // address below would time out. The lambda is mutable so that the options it owns can be moved
    // on into the transport.
    done_ = std::async(std::launch::async, [o = std::move(o)]() mutable {
      return ListenAndServeTransport(std::move(o));
    });
    if (bound_f.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "server did not start";
      return;
    }
    address_ = bound_f.get();
    port_ = std::stoi(address_.substr(address_.rfind(':') + 1));
  }
  // done_ stays valid until its result is taken, so a test that already called Stop() or
  // done().get() is not stopped twice. Handlers capture test locals by reference; those locals are
  // declared before the server, so this wait runs while they still exist.
  ~TestServer() {
    if (done_.valid()) Stop();
  }
  // Requests the stop and waits for the transport to return.
  Result<void> Stop() {
    // get() consumes the future, so this works once per server and not after done().get().
    stop_.request_stop();
    return done_.get();
  }
  void RequestStop() { stop_.request_stop(); }
  std::future<Result<void>>& done() { return done_; }
  int port() const { return port_; }
  const std::string& address() const { return address_; }
  std::string Log() const { return log_->Contents(); }

 private:
  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  std::stop_source stop_;
  std::future<Result<void>> done_;
  std::string address_;
  int port_ = 0;
};

// A blocking client connection.
class Client {
 public:
  // A failed connect is recorded rather than reported, because the shutdown test expects one to be
  // refused. Tests that need the connection check connected() or the result of their first Send.
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // With a 10 second receive timeout a server that never answers makes Read return nullopt
    // instead of hanging the whole test run.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    // Without Nagle's algorithm, small pieces leave as they are sent. The tests that send a body
    // one byte at a time depend on that pacing.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice. With no move
  // either, tests that keep many clients hold them by unique_ptr.
  Client(const Client&) = delete;

  bool connected() const { return connected_; }
  // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
  // connection into a false result; otherwise SIGPIPE would end the test process.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // True when the server closed the connection within `wait` (EOF or reset).
  bool ClosedWithin(std::chrono::milliseconds wait) {
    // Polls in slices of 50 ms so that the deadline is checked regularly. Bytes that still arrive,
    // and those already buffered, are thrown away, so a reply the test wants must be read before
    // this call.
    pollfd p{fd_, POLLIN, 0};
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
      if (!carry_.empty()) carry_.clear();
      int r = poll(&p, 1, 50);
      if (r > 0) {
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return true;
      }
    }
    return false;
  }

  struct Reply {
    int code = 0;
    Headers headers;
    std::string body;
    std::vector<std::string> chunks;  // the chunks as they arrived, for chunked replies
  };
  // Reads one reply; a HEAD reply has no body whatever its headers say.
  std::optional<Reply> Read(bool head = false) {
    // Reads the head, then picks the body's framing from the status and headers: none, a fixed
    // length, chunks, or everything up to the close. Bytes past the reply stay in carry_ for the
    // next call, which is what lets pipelined replies be read one by one. nullopt means the
    // connection ended, failed or timed out too early, or the status line was too short.
    Reply r;
    size_t end;
    while ((end = carry_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    std::string head_text = carry_.substr(0, end);
    carry_.erase(0, end + 4);
    auto lines = Split(head_text, "\r\n");
    // "HTTP/1.1 200" is 12 characters: the version takes 8, a space follows, and the code sits at
    // offset 9. A shorter line would make the substr and stoi below throw.
    if (lines.empty() || lines[0].size() < 12) return std::nullopt;
    r.code = std::stoi(lines[0].substr(9, 3));
    for (size_t i = 1; i < lines.size(); ++i) {
      auto c = CutString(lines[i], ":");
      r.headers.Add(std::string(c.before), std::string(TrimSpace(c.after)));
    }
    // HTTP gives these statuses no body. Returning here for 1xx also lets a test read "100
    // Continue" as a reply of its own and then call Read again for the final one.
    if (head || r.code == 204 || r.code == 304 || r.code / 100 == 1) return r;
    if (r.headers.Has("Content-Length")) {
      size_t n = std::stoul(r.headers.Get("Content-Length"));
      while (carry_.size() < n) {
        if (!Fill()) return std::nullopt;
      }
      r.body = carry_.substr(0, n);
      carry_.erase(0, n);
    } else if (r.headers.Get("Transfer-Encoding") == "chunked") {
      while (true) {
        size_t eol;
        while ((eol = carry_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return std::nullopt;
        }
        // A chunk is its size in hex, CRLF, the data and another CRLF. For "5\r\nhello\r\n", eol
        // is 1 and n is 5, so 1 + 2 + 5 + 2 = 10 bytes must be buffered before the chunk is cut
        // out.
        size_t n = std::stoul(carry_.substr(0, eol), nullptr, 16);
        while (carry_.size() < eol + 2 + n + 2) {
          if (!Fill()) return std::nullopt;
        }
        std::string chunk = carry_.substr(eol + 2, n);
        carry_.erase(0, eol + 2 + n + 2);
        // The zero chunk is removed from carry_ before the loop ends, so the next reply starts
        // cleanly. "0\r\n\r\n" is 5 bytes: 1 + 2 + 0 + 2. Trailer fields are not handled.
        if (n == 0) break;
        r.chunks.push_back(chunk);
        r.body += chunk;
      }
    } else {
      // Neither a length nor chunks: the body runs until the server closes. Fill also returns
      // false on a receive timeout, so a connection left open ends the body after 10 seconds.
      while (Fill()) {
      }
      r.body = std::move(carry_);
      carry_.clear();
    }
    return r;
  }
  // Reads the next chunk of a chunked body whose headers were read with
  // ReadHead.
  std::optional<std::string> ReadChunk() {
    // Returns one chunk as soon as it is complete, so a test can tell what was flushed before the
    // reply ended. The final chunk comes back as "", with its closing CRLF consumed, and the
    // connection can then carry another request.
    size_t eol;
    while ((eol = carry_.find("\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    size_t n = std::stoul(carry_.substr(0, eol), nullptr, 16);
    while (carry_.size() < eol + 2 + n + 2) {
      if (!Fill()) return std::nullopt;
    }
    std::string chunk = carry_.substr(eol + 2, n);
    carry_.erase(0, eol + 2 + n + 2);
    return chunk;
  }
  // Serves two cases: real HEAD replies, where waiting for Content-Length bytes would block, and
  // streamed replies, whose body stays in carry_ or on the socket for ReadChunk.
  std::optional<Reply> ReadHead() { return Read(/*head=*/true); }
  int fd() const { return fd_; }

 private:
  // Blocks for more bytes and appends them to carry_. End of stream, an error and the receive
  // timeout all give false, so callers cannot tell them apart.
  bool Fill() {
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    carry_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  // Bytes received but not yet consumed; they may belong to the next chunk or the next reply.
  std::string carry_;
};

// Each header in `extra` must bring its own CRLF, since only the blank line that ends the head is
// added after it.
std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// Echo handler: method, path, body size and a few request facts.
void Echo(ResponseWriter& w, Request& r) {
  // The cap is 64 MiB (64 << 20 = 67,108,864 bytes), well above the 5 MiB that the largest test
  // body has, so Echo itself never turns a body down here.
  auto body = r.ReadBodyUpTo(64 << 20);
  w.Header().Set("Content-Type", "text/plain");
  (void)w.Write(fmt::format("{} {} {} tls={} q={}", r.method, r.path(), body ? body->size() : -1,
                            r.tls, r.Query("q")));
}

// One connection goes through every step, so each step also proves that the one before it left the
// connection usable. The HTTP/1.0 request has to come last because the server closes after it.
TEST(TransportTest, KeepAliveHeadAndPipelining) {
  TestServer srv(Echo);
  Client c(srv.port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Send(Get("/a?q=1")));
  auto r1 = c.Read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->code, 200);
  EXPECT_EQ(r1->body, "GET /a 0 tls=false q=1");
  // "GET /a 0 tls=false q=1" is 22 bytes: 4 for "GET ", 3 for "/a ", 2 for "0 ", 10 for "tls=false
  // " and 3 for "q=1".
  EXPECT_EQ(r1->headers.Get("Content-Length"), "22");
  EXPECT_TRUE(r1->headers.Has("Date"));
  // HTTP/1.1 connections persist by default, so a kept connection needs no Connection header.
  EXPECT_FALSE(r1->headers.Has("Connection"));

  // HEAD: the GET's headers, no body; the connection stays usable.
  ASSERT_TRUE(c.Send("HEAD /a?q=1 HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto h = c.ReadHead();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->code, 200);
  EXPECT_EQ(h->headers.Get("Content-Length"), "23");  // "HEAD ..." is one byte longer

  // Two requests in one packet, with a body, answered in order.
  ASSERT_TRUE(c.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello" + Get("/after")));
  auto p = c.Read();
  // Both replies may arrive in a single recv. The first Read takes exactly its Content-Length and
  // leaves the rest in carry_ for this one.
  auto after = c.Read();
  ASSERT_TRUE(p && after);
  EXPECT_EQ(p->body, "POST /p 5 tls=false q=");
  EXPECT_EQ(after->body, "GET /after 0 tls=false q=");

  // HTTP/1.0 without keep-alive: answered, then closed.
  ASSERT_TRUE(c.Send("GET /old HTTP/1.0\r\n\r\n"));
  auto old = c.Read();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->headers.Get("Connection"), "close");
  EXPECT_TRUE(c.ClosedWithin(2s));
}

TEST(TransportTest, RequestBodies) {
  TestServer srv([](ResponseWriter& w, Request& r) {
    if (r.path() == "/json") {
      std::string name;
      // On false the handler returns without writing anything of its own; the error reply is left
      // to readJSON.
      if (!readJSON(w, r, BodyFields().Add("name", &name), 1024)) return;
      writeJSON(w, 200, nlohmann::json{{"name", name}});
      return;
    }
    Echo(w, r);
  });
  {
    // Over the route's cap: 400, then the connection closes.
    Client c(srv.port());
    // The JSON around the 2000 letters adds 11 bytes, which makes 2011, well over the 1024 given
    // to readJSON.
    std::string body = "{\"name\":\"" + std::string(2000, 'a') + "\"}";
    ASSERT_TRUE(c.Send(fmt::format("POST /json HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n{}",
                                   body.size(), body)));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 400);
    EXPECT_THAT(r->body, HasSubstr("request body too large"));
    EXPECT_EQ(r->headers.Get("Connection"), "close");
    EXPECT_TRUE(c.ClosedWithin(2s));
  }
  {
    // Within the cap, chunked, with Expect: 100-continue.
    Client c(srv.port());
    ASSERT_TRUE(c.Send("POST /json HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                       "Expect: 100-continue\r\n\r\n"));
    // The body is held back until this interim reply is read, as a client that sends Expect does.
    // A server that waited for the body first would leave both sides waiting.
    auto cont = c.Read();
    ASSERT_TRUE(cont);
    EXPECT_EQ(cont->code, 100);
    // The chunks hold 5 and 8 bytes and split the key "name" in the middle, so the handler must
    // join them to get the 13 byte document {"name":"bo"}.
    ASSERT_TRUE(c.Send("5\r\n{\"nam\r\n8\r\ne\":\"bo\"}\r\n0\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 200);
    EXPECT_EQ(r->body, "{\"name\":\"bo\"}\n");
  }
  {
    // A body far beyond what is read ahead streams to the handler.
    Client c(srv.port());
    std::string big(5 << 20, 'x');
    ASSERT_TRUE(c.Send(fmt::format("POST /big HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n", big.size())));
    // Sending 5 MiB can block once the socket buffers are full, so it runs beside the Read. The
    // join comes before the ASSERT because a failed ASSERT returns from the test, and destroying a
    // joinable std::thread ends the process.
    std::thread sender([&] { c.Send(big); });
    auto r = c.Read();
    sender.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, fmt::format("POST /big {} tls=false q=", big.size()));
    ASSERT_TRUE(c.Send(Get("/next")));  // still kept alive
    auto next = c.Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->code, 200);
  }
}

// No limit is set here, so the test pins the default: a 60,000 byte header passes and one of
// 70,000 gets 431. Each case has its own connection, as the rejected one is closed.
TEST(TransportTest, HeaderSizeLimit) {
  TestServer srv(Echo);
  {
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/", "X-Big: " + std::string(60000, 'a') + "\r\n")));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 200);
  }
  {
    Client c(srv.port());
    // The result of Send is not checked: the server may reject the head and close before it has
    // taken every byte. The 431 read below is what counts.
    c.Send(Get("/", "X-Big: " + std::string(70000, 'a') + "\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 431);
    EXPECT_TRUE(c.ClosedWithin(2s));
  }
  {
    Client c(srv.port());
    c.Send("BROKEN\r\n\r\n");
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 400);
  }
  // The match stops at the colon because the client's port differs from run to run.
  EXPECT_THAT(srv.Log(), HasSubstr("http: request headers too large from 127.0.0.1:"));
  EXPECT_THAT(srv.Log(), HasSubstr("http: bad request from 127.0.0.1:"));
}

TEST(TransportTest, TimeLimits) {
  TestServer srv(
      [](ResponseWriter& w, Request& r) {
        if (r.path() == "/slow-reply") {
          // Left alone, this would stream for 100 x 20 ms = 2 s, five times the write limit set
          // below. ClientGone ends it early once the connection has been cut.
          for (int i = 0; i < 100 && !r.ClientGone(); ++i) {
            (void)w.Write("x");
            w.Flush();
            std::this_thread::sleep_for(20ms);
          }
          return;
        }
        Echo(w, r);
      },
      [](ServeOptions& o) {
        // The limits are kept short so that the test runs quickly, while each case below allows
        // the close up to 3 s, which leaves room for a slow machine.
        o.header_timeout = 300ms;
        o.read_timeout = 600ms;
        o.idle_timeout = 300ms;
        o.write_timeout = 400ms;
      });
  {
    // Headers that never finish.
    Client c(srv.port());
    // The blank line that ends the head is missing, so the server keeps waiting for more headers
    // until header_timeout.
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: t\r\n"));
    auto start = Clock::now();
    EXPECT_TRUE(c.ClosedWithin(3s));
    EXPECT_LT(Clock::now() - start, 2s);
  }
  {
    // A body that never finishes.
    Client c(srv.port());
    // Three of the ten promised bytes arrive; the rest never come, so read_timeout has to end it.
    ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
    EXPECT_TRUE(c.ClosedWithin(3s));
  }
  {
    // An idle keep-alive connection is closed after its limit.
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/")));
    ASSERT_TRUE(c.Read());
    auto start = Clock::now();
    EXPECT_TRUE(c.ClosedWithin(3s));
    // The lower bound shows that the connection was really kept for a while and not closed right
    // after the reply. It sits below the 300 ms limit because the clock starts only once the
    // client has read the reply.
    EXPECT_GT(Clock::now() - start, 200ms);
  }
  {
    // The reply must end within the write limit: a stream is cut.
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/slow-reply")));
    auto start = Clock::now();
    auto r = c.Read();
    EXPECT_FALSE(r);  // cut before its final chunk
    EXPECT_LT(Clock::now() - start, 1500ms);
  }
  std::string log = srv.Log();
  EXPECT_THAT(log, HasSubstr("level=WARN msg=\"http: timeout reading request headers from 127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("http: timeout reading request body from"));
  EXPECT_THAT(log, HasSubstr("http: timeout writing response to"));
}

// Under progress limits only a wait on the client without a byte moved fails:
// a slow but steady body or reply, and a handler staging for longer than the
// whole-request limits, go through; a stalled client is cut.
TEST(TransportTest, ProgressLimits) {
  // These promises carry results from the handler's thread to the test. A promise takes one value,
  // so "/unread" and "/stalled-body" may be requested only once each.
  std::promise<Clock::time_point> write_failed;
  std::promise<std::string> stalled_read;
  TestServer srv(
      [&](ResponseWriter& w, Request& r) {
        r.UseProgressLimits();
        if (r.path() == "/slow-reply") {
          // 12 pieces 100 ms apart take 1.2 s, three times the write limit, yet no gap comes near
          // the 300 ms progress limit.
          for (int i = 0; i < 12; ++i) {
            (void)w.Write("x");
            w.Flush();
            std::this_thread::sleep_for(100ms);
          }
        } else if (r.path() == "/staging") {
          // 900 ms is longer than the read, write and progress limits alike. It must still pass,
          // because the server is not waiting on the client during this time.
          std::this_thread::sleep_for(900ms);
          (void)w.Write("done");
        } else if (r.path() == "/unread") {
          std::string piece(64 * 1024, 'u');
          // 1024 pieces of 64 KiB are 64 MiB, meant to be far more than the socket buffers hold,
          // so the writes come to depend on a client that reads nothing.
          for (int i = 0; i < 1024; ++i) {
            if (!w.Write(piece)) break;
          }
          write_failed.set_value(Clock::now());
        } else if (r.path() == "/stalled-body") {
          auto body = r.ReadBodyUpTo(100);
          // The "read " prefix marks a body that was read successfully; the test requires that it
          // is absent.
          stalled_read.set_value(body ? "read " + *body : body.error().message());
        } else {
          Echo(w, r);
        }
      },
      [](ServeOptions& o) {
        o.read_timeout = 600ms;
        o.write_timeout = 400ms;
        o.progress_timeout = 300ms;
        o.body_prefetch_bytes = 1;  // the body streams to the handler
      });
  {
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/slow-reply")));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::string(12, 'x'));
  }
  {
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/staging")));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "done");
  }
  {
    // Ten body bytes, one every 100 ms: past the read limit, never stalled.
    Client c(srv.port());
    ASSERT_TRUE(c.Send("POST /slow-body HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n"));
    // Ten sends 100 ms apart take about 1 s, past the 600 ms read limit, while each gap is a third
    // of the progress limit.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(c.Send("b"));
    }
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /slow-body 10 tls=false q=");
  }
  {
    Client c(srv.port());
    auto start = Clock::now();
    ASSERT_TRUE(c.Send("POST /stalled-body HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
    auto f = stalled_read.get_future();
    ASSERT_EQ(f.wait_for(3s), std::future_status::ready);
    EXPECT_THAT(f.get(), Not(HasSubstr("read")));
    // Failing sooner than this would mean the read gave up without waiting out the 300 ms progress
    // limit; 50 ms are allowed for timing differences.
    EXPECT_GT(Clock::now() - start, 250ms);
    EXPECT_TRUE(c.ClosedWithin(2s));
  }
  {
    // A client that reads nothing: the handler's writes fail after the
    // progress limit, not at once and not never.
    Client c(srv.port());
    auto start = Clock::now();
    ASSERT_TRUE(c.Send(Get("/unread")));
    auto f = write_failed.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_GT(f.get() - start, 250ms);
  }
  EXPECT_THAT(srv.Log(), HasSubstr("http: timeout writing response to"));
}

// Holds 2000 silent or half-finished connections and 16 blocked handlers, then checks that new
// requests are still answered within 500 ms. It starts from two workers, so the pool has to grow
// to get all 16 blocked handlers running.
TEST(TransportTest, IdleClientsAndBlockedHandlersDoNotDelayOthers) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> blocked{0};
  TestServer srv([&](ResponseWriter& w, Request& r) {
    if (r.path() == "/block") {
      // Counted before the wait, so the test can tell that a handler has really taken a worker and
      // is not merely queued.
      ++blocked;
      std::unique_lock l(mu);
      cv.wait(l, [&] { return release; });
    }
    (void)w.Write("ok");
  }, [](ServeOptions& o) { o.min_workers = 2; });

  std::vector<std::unique_ptr<Client>> idle;
  // Both ends of each connection live in this process, so the loop needs about 4000 file
  // descriptors. Every fourth client, 500 in all, sends half a head; the other 1500 send nothing.
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(std::make_unique<Client>(srv.port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
    if (i % 4 == 0) idle.back()->Send("GET / HTTP/1.1\r\n");  // half a request, then silence
  }
  std::vector<std::unique_ptr<Client>> blockers;
  for (int i = 0; i < 16; ++i) {
    blockers.push_back(std::make_unique<Client>(srv.port()));
    blockers.back()->Send(Get("/block"));
  }
  for (int i = 0; i < 200 && blocked < 16; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(blocked.load(), 16);

  for (int i = 0; i < 5; ++i) {
    Client c(srv.port());
    auto start = Clock::now();
    ASSERT_TRUE(c.Send(Get("/api/version")));
    auto r = c.Read();
    auto took = Clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
    EXPECT_LT(took, 500ms);
  }
  {
    std::lock_guard l(mu);
    // Set under mu so that a handler between its check of the predicate and its sleep cannot miss
    // the notify.
    release = true;
  }
  cv.notify_all();
  for (auto& b : blockers) {
    auto r = b->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
  }
}

// With one I/O thread, requests that run_inline allows are served on it and
// the rest on workers: a blocked worker never stalls the inline routes, and
// what an inline handler writes never waits for the thread it runs on.
TEST(TransportTest, InlineRoutesBesideHandOff) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> blocked{0};
  std::atomic<int> asked{0};
  TestServer srv(
      [&](ResponseWriter& w, Request& r) {
        const std::string& p = r.path();
        if (p == "/block") {
          ++blocked;
          std::unique_lock l(mu);
          cv.wait(l, [&] { return release; });
        } else if (p == "/inline/big") {
          (void)w.Write(std::string(1 << 20, 'b'));  // beyond the streaming threshold
          return;
        } else if (p == "/inline/flush") {
          (void)w.Write("one.");
          w.Flush();
          (void)w.Write("two.");
          w.Flush();
          (void)w.Write("three");
          return;
        } else if (p == "/inline/throw") {
          throw std::runtime_error("boom");
        }
        Echo(w, r);
      },
      [&](ServeOptions& o) {
        // A single I/O thread makes the test strict: an inline handler that blocked on its own
        // thread would stall every connection.
        o.io_threads = 1;
        o.min_workers = 1;
        // Bodies of up to 1 KiB are read ahead: the 3 byte one is complete before the handler is
        // chosen, the 64 KiB one is not.
        o.body_prefetch_bytes = 1024;
        o.run_inline = [&](const Request& r) {
          ++asked;
          return r.path().starts_with("/inline");
        };
      });

  std::vector<std::unique_ptr<Client>> blockers;
  for (int i = 0; i < 3; ++i) {
    blockers.push_back(std::make_unique<Client>(srv.port()));
    ASSERT_TRUE(blockers.back()->Send(Get("/block")));
  }
  for (int i = 0; i < 500 && blocked < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(blocked.load(), 3);
  // The three "/block" requests were asked about too, so the count restarts here to cover just the
  // cases below.
  asked = 0;

  struct Case {
    std::string request;
    int code;
    std::string body;
    bool chunked;
  };
  std::string big_body(64 << 10, 'x');  // far beyond the read-ahead: streamed, so on a worker
  const Case cases[] = {
      {Get("/inline/echo?q=1"), 200, "GET /inline/echo 0 tls=false q=1", false},
      {"POST /inline/small HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc", 200,
       "POST /inline/small 3 tls=false q=", false},
      {fmt::format("POST /inline/stream HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n{}",
                   big_body.size(), big_body),
       200, fmt::format("POST /inline/stream {} tls=false q=", big_body.size()), false},
      {Get("/inline/big"), 200, std::string(1 << 20, 'b'), false},
      {Get("/inline/flush"), 200, "one.two.three", true},
      {Get("/worker"), 200, "GET /worker 0 tls=false q=", false},
  };
  for (const Case& tc : cases) {
    // Cut to 40 characters so that a failure does not print the 64 KiB body.
    SCOPED_TRACE(tc.request.substr(0, 40));
    Client c(srv.port());
    ASSERT_TRUE(c.Send(tc.request));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, tc.code);
    EXPECT_EQ(r->body, tc.body);
    EXPECT_EQ(r->headers.Get("Transfer-Encoding") == "chunked", tc.chunked);
    ASSERT_TRUE(c.Send(Get("/inline/again")));  // kept alive
    auto again = c.Read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "GET /inline/again 0 tls=false q=");
  }
  // Asked for each request whose body was read whole: not for the streamed one.
  EXPECT_EQ(asked.load(), 2 * static_cast<int>(std::size(cases)) - 1);

  {
    // A handler that throws on the I/O thread drops its connection only.
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/inline/throw")));
    EXPECT_TRUE(c.ClosedWithin(2s));
    // A new connection is served by the same single I/O thread, which shows that the exception did
    // not end it.
    Client next(srv.port());
    ASSERT_TRUE(next.Send(Get("/inline/after")));
    auto r = next.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 200);
  }
  EXPECT_THAT(srv.Log(), HasSubstr("http: panic serving"));

  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& b : blockers) {
    auto r = b->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /block 0 tls=false q=");
  }
}

TEST(TransportTest, StreamingWithFlushAndClientGone) {
  std::promise<void> first_seen;
  auto first_seen_f = first_seen.get_future().share();
  std::promise<bool> noticed_gone;
  TestServer srv([&](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/event-stream");
    if (r.path() == "/events") {
      (void)w.Write("data: one\n\n");
      w.Flush();
      first_seen_f.wait();  // only a flushed chunk can be seen before this returns
      (void)w.Write("data: two\n\n");
      return;
    }
    // /forever: waits for the client to leave.
    (void)w.Write("data: hello\n\n");
    w.Flush();
    noticed_gone.set_value(r.WaitClientGone(5s));
  });
  {
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/events")));
    auto head = c.ReadHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->headers.Get("Transfer-Encoding"), "chunked");
    // The head left with the first flush, before the reply's length was known, so there is no
    // length to announce.
    EXPECT_FALSE(head->headers.Has("Content-Length"));
    EXPECT_EQ(c.ReadChunk(), "data: one\n\n");
    first_seen.set_value();
    EXPECT_EQ(c.ReadChunk(), "data: two\n\n");
    EXPECT_EQ(c.ReadChunk(), "");  // the final chunk
    ASSERT_TRUE(c.Send(Get("/events-again")));  // the connection is reusable
    EXPECT_TRUE(c.ReadHead());
  }
  {
    auto gone = noticed_gone.get_future();
    {
      Client c(srv.port());
      ASSERT_TRUE(c.Send(Get("/forever")));
      ASSERT_TRUE(c.ReadHead());
      EXPECT_EQ(c.ReadChunk(), "data: hello\n\n");
    }  // the client leaves
    ASSERT_EQ(gone.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(gone.get());
  }
}

// With the handlers that run at once bounded, those that stay (event
// streams, which flush) and those that wait on their client (a body sent
// slowly) give their place up: short requests are still served.
TEST(TransportTest, BoundedWorkersServeBesideStreamsAndSlowBodies) {
  // Two places face six open streams and four unfinished uploads. Ten handlers wait at once, so
  // the short requests get through only if the waiting ones have given their places up.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> streaming{0};
  TestServer srv([&](ResponseWriter& w, Request& r) {
    if (r.path() == "/events") {
      w.Header().Set("Content-Type", "text/event-stream");
      ++streaming;
      (void)w.Write("data: one\n\n");
      w.Flush();
      std::unique_lock l(mu);
      cv.wait(l, [&] { return release; });  // a wait nobody marked
      return;
    }
    if (r.path() == "/upload") {
      std::string body;
      char buf[256];
      while (true) {
        auto n = r.ReadBody(buf, sizeof buf);
        // An error and the end of the body both stop the loop; a cut upload would therefore show
        // up as a smaller count in the reply.
        if (!n || *n == 0) break;
        body.append(buf, *n);
      }
      (void)w.Write(fmt::format("got {}", body.size()));
      return;
    }
    (void)w.Write("ok");
  }, [](ServeOptions& o) {
    o.running_workers = 2;
    o.min_workers = 1;
    o.body_prefetch_bytes = 1;  // the rest of the body is read by the handler
  });

  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 6; ++i) {
    streams.push_back(std::make_unique<Client>(srv.port()));
    ASSERT_TRUE(streams.back()->Send(Get("/events")));
    ASSERT_TRUE(streams.back()->ReadHead());
    // Waiting for each stream's first chunk before opening the next proves that its handler ran.
    // From the third stream on, that already needs a place given up by an earlier one.
    EXPECT_EQ(streams.back()->ReadChunk(), "data: one\n\n");
  }
  EXPECT_EQ(streaming.load(), 6);
  std::vector<std::unique_ptr<Client>> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(std::make_unique<Client>(srv.port()));
    ASSERT_TRUE(uploads.back()->Send(
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab"));  // 8 bytes owed
  }
  for (int i = 0; i < 5; ++i) {
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/short")));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
  }
  for (auto& u : uploads) {
    // These are the 8 missing bytes; with "ab" they make the 10 that Content-Length promised.
    ASSERT_TRUE(u->Send("cdefghij"));
    auto r = u->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "got 10");
  }
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& s : streams) EXPECT_EQ(s->ReadChunk(), "");  // each stream ends
}

// Heavy requests run in a class of their own: at most heavy_workers at once
// (the next waits for the place), and never in the places of the other
// requests, which are served while every heavy place is taken.
TEST(TransportTest, HeavyRequestsQueueInTheirOwnClass) {
  std::mutex mu;
  std::condition_variable cv;
  int released = 0;
  std::atomic<int> heavy_started{0};
  TestServer srv([&](ResponseWriter& w, Request& r) {
    if (r.path().starts_with("/heavy")) {
      // The handlers number themselves in the order they start, and handler n waits until
      // `released` reaches n. The test can thus let them go one at a time, and a release that
      // comes before the wait is not lost.
      int n = ++heavy_started;
      std::unique_lock l(mu);
      cv.wait(l, [&] { return released >= n; });
      (void)w.Write(fmt::format("heavy {}", n));
      return;
    }
    (void)w.Write("ok");
  }, [](ServeOptions& o) {
    o.heavy = [](const Request& r) { return r.path().starts_with("/heavy"); };
    o.heavy_workers = 1;
    o.running_workers = 1;
    o.min_workers = 1;
  });

  Client first(srv.port());
  ASSERT_TRUE(first.Send(Get("/heavy/1")));
  for (int i = 0; i < 500 && heavy_started < 1; ++i) std::this_thread::sleep_for(10ms);
  // The second request is sent only after the first has started, so the first is sure to get
  // number 1 and the replies can be matched to their clients.
  ASSERT_EQ(heavy_started.load(), 1);
  Client second(srv.port());
  ASSERT_TRUE(second.Send(Get("/heavy/2")));
  for (int i = 0; i < 3; ++i) {
    Client c(srv.port());
    ASSERT_TRUE(c.Send(Get("/short")));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
  }
  // Three round trips have passed since the second heavy request was sent, which gave it time to
  // start if the limit did not hold.
  EXPECT_EQ(heavy_started.load(), 1);  // the second waits for the heavy place
  auto release = [&](int n) {
    {
      std::lock_guard l(mu);
      released = n;
    }
    cv.notify_all();
  };
  release(1);
  auto r1 = first.Read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->body, "heavy 1");
  for (int i = 0; i < 500 && heavy_started < 2; ++i) std::this_thread::sleep_for(10ms);
  release(2);
  auto r2 = second.Read();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->body, "heavy 2");
}

// After a burst the I/O threads are replaced by fresh ones (their allocator
// caches go with them); the connections they served are served on.
TEST(TransportTest, IoThreadsAreRenewedAfterABurst) {
  // "/inline" answers with the id of the thread it runs on. With one I/O thread this id stays the
  // same until the thread is replaced, so a changed id is the proof of a renewal.
  TestServer srv([](ResponseWriter& w, Request& r) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    (void)w.Write(r.path() == "/inline" ? id.str() : "worker");
  }, [](ServeOptions& o) {
    o.io_threads = 1;
    o.run_inline = [](const Request& r) { return r.path() == "/inline"; };
  });
  Client c(srv.port());
  ASSERT_TRUE(c.Send(Get("/inline")));
  auto first = c.Read();
  ASSERT_TRUE(first);
  ASSERT_TRUE(c.Send(Get("/worker")));  // a pool task: its quiet after it renews
  auto w = c.Read();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->body, "worker");
  std::string now = first->body;
  // Polls for up to about 10 s. Using the same client throughout also checks that the connection
  // outlives the thread that served it.
  for (int i = 0; i < 100 && now == first->body; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(c.Send(Get("/inline")));  // inline: no pool task, the quiet holds
    auto r = c.Read();
    ASSERT_TRUE(r);
    now = r->body;
  }
  EXPECT_NE(now, first->body);
}

// The timings work together: with a shutdown limit of 1.5 s, "/slow" (1 s) finishes in time and
// "/forever" (3 s) does not. Changing one of them means checking the other two and the bounds at
// the end.
TEST(TransportTest, GracefulShutdown) {
  std::atomic<int> started{0};
  std::atomic<bool> abandoned_write_failed{false};
  TestServer srv([&](ResponseWriter& w, Request& r) {
    ++started;
    if (r.path() == "/slow") {
      std::this_thread::sleep_for(1s);
      (void)w.Write("finished");
      return;
    }
    if (r.path() == "/forever") {
      std::this_thread::sleep_for(3s);
      abandoned_write_failed = !w.Write("late");
      w.Flush();
      return;
    }
    (void)w.Write("ok");
  }, [](ServeOptions& o) { o.shutdown_timeout = 1500ms; });

  Client idle(srv.port());
  ASSERT_TRUE(idle.Send(Get("/")));
  // The reply must be read before the stop, so that this connection is idle and not in the middle
  // of a request.
  ASSERT_TRUE(idle.Read());
  Client slow(srv.port());
  ASSERT_TRUE(slow.Send(Get("/slow")));
  Client forever(srv.port());
  ASSERT_TRUE(forever.Send(Get("/forever")));
  while (started < 3) std::this_thread::sleep_for(5ms);

  auto stop_at = Clock::now();
  srv.RequestStop();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(idle.ClosedWithin(1s));  // idle connections close at once
  Client late(srv.port());
  EXPECT_FALSE(late.connected());  // the listener is gone

  auto r = slow.Read();  // the request in flight finishes
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "finished");
  // The server is stopping, so even an HTTP/1.1 reply announces that the connection will not be
  // kept.
  EXPECT_EQ(r->headers.Get("Connection"), "close");

  ASSERT_EQ(srv.done().wait_for(5s), std::future_status::ready);
  auto took = Clock::now() - stop_at;
  // The clock starts at the stop request, so the full 1.5 s is expected; 100 ms are allowed for
  // timing differences.
  EXPECT_GE(took, 1400ms);  // waited for /forever up to the limit
  EXPECT_LT(took, 3s);      // and then gave up on it
  // Taking the result also leaves done_ invalid, so the destructor does not try to stop the server
  // again.
  EXPECT_TRUE(srv.done().get());
  EXPECT_TRUE(forever.ClosedWithin(1s));
  // The abandoned handler sleeps for 3 s from its start, and about 1.5 s of that have passed by
  // now. The wait also keeps abandoned_write_failed alive until the handler has written to it
  // through its reference.
  std::this_thread::sleep_for(2s);  // /forever wakes up after the return
  EXPECT_TRUE(abandoned_write_failed);
}

TEST(TransportTest, ListenErrors) {
  TestServer srv(Echo);
  ServeOptions o;
  // This address is still held by `srv`, so the bind fails and the call returns at once instead of
  // serving.
  o.address = srv.address();
  o.handler = Echo;
  auto r = ListenAndServeTransport(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "listen tcp " + srv.address() + ": bind: address already in use");
  o.address = "127.0.0.1";
  EXPECT_THAT(ListenAndServeTransport(o).error().message(), HasSubstr("missing port"));
}

// --- TLS ------------------------------------------------------------------------------

struct Pem {
  std::string cert;
  std::string key;
};

// A self-signed certificate for "localhost" with a P-256 key.
Pem MakeSelfSigned() {
  // Builds the certificate in memory, so the tests need no key files. The signature covers the
  // other fields, so X509_sign has to come after they are set.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from a minute ago until an hour from now; the early start keeps it from being "not yet
  // valid" when it is used right away.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Naming its own subject as issuer and signing with its own key is what makes the certificate
  // self-signed. `name` belongs to the certificate and is not freed separately.
  X509_set_issuer_name(x, name);
  X509_sign(x, key, EVP_sha256());
  auto to_string = [](BIO* b) {
    char* data;
    long n = BIO_get_mem_data(b, &data);
    // BIO_get_mem_data hands out a pointer into the BIO, so the bytes are copied before the BIO is
    // freed.
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
  };
  BIO* cb = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cb, x);
  BIO* kb = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
  Pem out{to_string(cb), to_string(kb)};
  // The certificate holds its own reference to the key, so both are released here.
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

// One TLS client connection; max_version 0 means the library's best.
struct TLSClient {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::unique_ptr<Client> tcp;
  bool ok = false;
  TLSClient(int port, int max_version = 0, const char* groups = nullptr) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    // Security level 0 and the TLS 1.0 minimum keep the client library from refusing old versions
    // by itself, so a failed handshake with a capped client comes from the server's limits.
    SSL_CTX_set_security_level(ctx, 0);
    if (max_version) SSL_CTX_set_max_proto_version(ctx, max_version);
    if (groups) SSL_CTX_set1_groups_list(ctx, groups);
    tcp = std::make_unique<Client>(port);
    ssl = SSL_new(ctx);
    // SSL_set_fd does not take over the descriptor: the Client still closes it. The destructor
    // frees `ssl` first, and the socket goes with the `tcp` member afterwards.
    SSL_set_fd(ssl, tcp->fd());
    ok = SSL_connect(ssl) == 1;
  }
  ~TLSClient() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
  std::string RoundTrip(const std::string& req) {
    SSL_write(ssl, req.data(), static_cast<int>(req.size()));
    std::string out;
    char buf[4096];
    // Reads until the end of the head and Echo's "tls=" text have both arrived, without looking at
    // Content-Length. It therefore suits only short replies made by Echo.
    while (out.find("\r\n\r\n") == std::string::npos || out.find("tls=") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

TEST(TransportTest, TLS) {
  Pem pem = MakeSelfSigned();
  auto tls = LoadTLSConfig(pem.cert, pem.key);
  ASSERT_TRUE(tls) << tls.error().message();
  TestServer srv(Echo, {}, *tls);

  TLSClient c(srv.port());
  ASSERT_TRUE(c.ok);
  EXPECT_GE(SSL_version(c.ssl), TLS1_2_VERSION);
  EXPECT_EQ(SSL_get_negotiated_group(c.ssl), NID_X25519);
  std::string reply = c.RoundTrip(Get("/s?q=2"));
  EXPECT_THAT(reply, HasSubstr("HTTP/1.1 200 OK"));
  EXPECT_THAT(reply, HasSubstr("GET /s 0 tls=true q=2"));
  EXPECT_THAT(c.RoundTrip(Get("/again?q=3")), HasSubstr("GET /again 0 tls=true q=3"));  // kept alive

  // This client offers P-256 alone, so the server must accept it besides the X25519 it agreed on
  // with the first client. NID_X9_62_prime256v1 is OpenSSL's name for the same curve.
  TLSClient p256(srv.port(), 0, "P-256");
  ASSERT_TRUE(p256.ok);
  EXPECT_EQ(SSL_get_negotiated_group(p256.ssl), NID_X9_62_prime256v1);

  TLSClient old(srv.port(), TLS1_1_VERSION);
  EXPECT_FALSE(old.ok);
  // The client may see the failure before the server's thread has logged it, so the log is polled
  // for up to 1 s.
  for (int i = 0; i < 100 && srv.Log().find("TLS handshake error") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_THAT(srv.Log(), HasSubstr("http: TLS handshake error from 127.0.0.1:"));

  // Plain HTTP to the TLS port is refused without a reply.
  Client plain(srv.port());
  plain.Send(Get("/"));
  EXPECT_TRUE(plain.ClosedWithin(2s));
}

TEST(TLSConfigLoadTest, PairsAndFiles) {
  Pem a = MakeSelfSigned();
  Pem b = MakeSelfSigned();
  EXPECT_TRUE(LoadTLSConfig(a.cert, a.key));
  // The two pairs have separately generated keys, so each file is valid alone and only the
  // combination is wrong.
  auto mismatch = LoadTLSConfig(a.cert, b.key);
  ASSERT_FALSE(mismatch);
  EXPECT_THAT(mismatch.error().message(), HasSubstr("private key does not match"));
  EXPECT_FALSE(LoadTLSConfig("not a pem", a.key));
  EXPECT_FALSE(LoadTLSConfig(a.cert, ""));

  testing::TempDir dir;
  std::string cert = dir.WriteFile("cacert.pem", a.cert);
  std::string key = dir.WriteFile("cakey.pem", a.key);
  std::string chain = dir.WriteFile("carootcert.pem", b.cert);
  EXPECT_TRUE(LoadTLSFiles(cert, key, chain));
  EXPECT_TRUE(LoadTLSFiles(cert, key, dir.Path("missing.pem")));  // the chain is optional
  auto no_key = LoadTLSFiles(cert, dir.Path("nokey.pem"), chain);
  ASSERT_FALSE(no_key);
  // The whole text is compared, so the error must name the file that could not be opened, here the
  // key and not the certificate.
  EXPECT_EQ(no_key.error().message(), "open " + dir.Path("nokey.pem") + ": no such file or directory");
}

}  // namespace
}  // namespace zorvik::httpapi
