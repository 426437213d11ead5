// Shared by the transport's files only (transport*.cpp; Beast and Asio stay
// inside them): the connection's interface to the workers, the server core,
// and the wire helpers. The files:
//   transport.cpp         listening, accepting, the serve loop and shutdown
//   transport_conn.cpp    one connection: reading requests, writing replies,
//                         time limits, closing
//   transport_writer.cpp  running a handler and framing its reply
//   transport_wire.cpp    request-head parsing and address texts
//   transport_tls.cpp     TLS configuration
// The worker pool the handlers run on is platform::WorkerPool.
#ifndef ZORVIK_INTERNAL_HTTPAPI_TRANSPORT_INTERNAL_H_
#define ZORVIK_INTERNAL_HTTPAPI_TRANSPORT_INTERNAL_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "internal/httpapi/transport.h"
#include "internal/platform/memory.h"
#include "internal/platform/workers.h"

namespace zorvik::httpapi {

class TLSContext {
 public:
  TLSContext() : ctx(boost::asio::ssl::context::tls_server) {}
  boost::asio::ssl::context ctx;
};

namespace transport_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using boost::system::error_code;

// Reply bytes buffered before the reply starts streaming.
constexpr size_t kStreamThreshold = 64 * 1024;
// Size of one read from the socket and of one body chunk.
constexpr size_t kReadSize = 16 * 1024;
constexpr size_t kBodyChunk = 64 * 1024;
// How long a closing connection keeps reading (and dropping) what the client
// still sends, so that our reply is not lost to a TCP reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

// The text of a network error as the server's messages show it ("EOF",
// "connection reset by peer").
std::string ErrText(const error_code& ec);

// The parser of every request head.
using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

// A fresh parser for the next request: the head capped at `max_header_bytes`,
// the body unbounded (handlers cap what they read).
void ResetParser(std::optional<RequestParser>& parser, size_t max_header_bytes);

// HTTP/1.0 and HTTP/1.1 are served; other versions get 505.
bool ServedVersion(const RequestParser::value_type& msg);

// The handler's view of a parsed head: method, target and headers.
void FillRequest(const RequestParser::value_type& msg, Request& req);

// "127.0.0.1:8080", "[::1]:8080"; IPv4-mapped IPv6 addresses as IPv4.
std::string EndpointText(const tcp::endpoint& ep);

struct Core;

// What a worker needs of a connection, independent of TLS.
class ConnBase : public std::enable_shared_from_this<ConnBase> {
 public:
  virtual ~ConnBase() = default;

  // Strand side, posted by the core.
  virtual void BeginShutdown() = 0;
  // Any thread: closes the connection and fails every later operation.
  void Abandon();

  // Worker side. Sends `data`; with `wait` blocks until it is written (or
  // fails). `last` ends the reply; `keep_alive` says whether the connection
  // may serve another request after it.
  bool Send(std::string data, bool last, bool keep_alive, bool wait);
  // Strand side (an inline handler's end): the end of the reply, sent
  // without any trip through the connection's queue when nothing else is
  // queued and the socket takes it at once.
  virtual void SendLastOnStrand(std::string data, bool keep_alive) = 0;
  // Reads up to `n` more body bytes ("" at the end of the body).
  Result<std::string> ReadBodyChunk(size_t n);
  bool Gone();
  bool WaitGone(std::chrono::milliseconds timeout);
  // True once the socket is closed (or the connection abandoned).
  bool Closed() {
    std::lock_guard l(mu_);
    return closed_ || abandoned_;
  }
  // The handler threw past the chain: drop the connection without a reply.
  void Abort();

 protected:
  struct WriteOp {
    std::string data;
    bool last = false;
    bool keep_alive = false;
    bool done = false;
    bool ok = false;
  };
  struct BodyOp {
    size_t n = 0;
    bool done = false;
    std::string data;
    std::optional<Error> err;
  };

  virtual void PostWrite(std::shared_ptr<WriteOp> op) = 0;
  // Called with mu_ held and no write pending: writes what the socket takes
  // at once without blocking; answers the count written (0 when the
  // connection cannot be written directly, as with TLS).
  virtual size_t SendDirect(std::string_view data) = 0;
  virtual void PostBodyRead(std::shared_ptr<BodyOp> op) = 0;
  virtual void PostClose() = 0;
 public:
  // Worker side: the request switches to progress limits.
  virtual void PostProgressLimits() = 0;

 protected:

  void CompleteWrite(const std::shared_ptr<WriteOp>& op, bool ok) {
    std::lock_guard l(mu_);
    --pending_writes_;
    op->done = true;
    op->ok = ok;
    cv_.notify_all();
  }
  void CompleteBody(const std::shared_ptr<BodyOp>& op, std::string data, std::optional<Error> err) {
    std::lock_guard l(mu_);
    op->done = true;
    op->data = std::move(data);
    op->err = std::move(err);
    cv_.notify_all();
  }
  void MarkGone() {
    std::lock_guard l(mu_);
    gone_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool gone_ = false;       // the connection is closed or broken
  bool abandoned_ = false;  // the server gave up on it
  // Set (under mu_) when the socket is closed; after that nothing is posted
  // to the connection's thread any more, so the I/O threads may finish once
  // every connection is closed.
  bool closed_ = false;
  int pending_writes_ = 0;  // posted writes not yet completed
};

// The I/O threads, each running one io_context. After a burst each is
// replaced by a fresh thread: glibc keeps a cache of freed blocks per thread
// (tcache) that only leaves with its thread, and those blocks, spread over
// the heap by the burst, keep pages from going back to the kernel.
class IoThreads {
 public:
  // Starts a thread running `ctx` until the context stops for good; `done`
  // runs on it then.
  void Start(asio::io_context* ctx, std::function<void()> done);
  // Replaces every thread by a fresh one; once the old ones are gone, free
  // memory goes back to the kernel. Any thread; a no-op while a renewal is
  // under way or after StopRenewing.
  void Renew();
  // No renewal starts after this.
  void StopRenewing();
  // Joins every thread (after StopRenewing, once the contexts stop).
  void Join();

 private:
  struct Slot {
    asio::io_context* ctx = nullptr;
    std::function<void()> done;
    std::thread thread;
    bool renew = false;
  };
  void Run(Slot* s);

  std::mutex mu_;
  bool stopped_ = false;
  int renewing_ = 0;        // old threads not yet gone
  std::deque<Slot> slots_;  // stable addresses
};

// The server's shared state: every connection holds it.
struct Core : std::enable_shared_from_this<Core> {
  explicit Core(ServeOptions o)
      : opts(std::move(o)),
        iocs(MakeContexts(opts.io_threads)),
        io_threads(std::make_shared<IoThreads>()),
        pool(PoolOptions(opts, iocs.size(), io_threads)),
        heavy_pool(HeavyPoolOptions(opts)),
        accept_timer(*iocs[0]) {}

  // One io_context per I/O thread: a connection stays on the context that
  // accepted it, so its handlers never run on two threads at once. One per
  // CPU: inline handlers do their work on these threads.
  static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(int n) {
    if (n <= 0) n = platform::UsableCPUs();
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < n; ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  static platform::WorkerPoolOptions PoolOptions(const ServeOptions& o, size_t io_threads,
                                                 std::shared_ptr<IoThreads> threads) {
    platform::WorkerPoolOptions p;
    p.places = o.running_workers > 0 ? o.running_workers : platform::UsableCPUs();
    p.min_threads = o.min_workers;
    p.max_threads = o.max_workers;
    // One poller per I/O thread is enough; on a busy host more would only
    // take CPU time from the threads doing the work.
    p.spinners = std::min<int>(static_cast<int>(io_threads), 4);
    // No turns: a request that has started runs to its end (or to the
    // long-task limit). Turns sent a short request that had run 2 ms
    // behind the new ones, for up to turn_wait: that wait was its p99.
    p.quantum = std::chrono::hours(1);
    // A burst of requests leaves no freed memory behind.
    p.on_quiet = [threads = std::move(threads)] {
      platform::ReturnFreeMemory();
      threads->Renew();
    };
    return p;
  }

  // The heavy requests' pool: none kept when idle, and no turns inside the
  // class (a heavy task yielding to the next heavy one would only stretch
  // both); one that holds its place for seconds (a stuck disk) gives it up,
  // so the queue behind it moves on.
  static platform::WorkerPoolOptions HeavyPoolOptions(const ServeOptions& o) {
    platform::WorkerPoolOptions p;
    p.places = o.heavy_workers > 0 ? o.heavy_workers : std::max(1, platform::UsableCPUs() / 3);
    p.min_threads = 0;
    p.max_threads = o.max_workers;
    p.spinners = 0;
    p.long_task = std::chrono::seconds(2);
    p.quantum = std::chrono::hours(1);
    p.on_quiet = platform::ReturnFreeMemory;
    return p;
  }

  ServeOptions opts;
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::shared_ptr<IoThreads> io_threads;
  size_t next_ioc = 0;
  std::optional<tcp::acceptor> acceptor;
  platform::WorkerPool pool;
  platform::WorkerPool heavy_pool;
  asio::steady_timer accept_timer;
  std::chrono::milliseconds accept_delay{0};
  std::atomic<bool> shutting_down{false};

  std::mutex mu;
  std::condition_variable cv;
  std::map<ConnBase*, std::weak_ptr<ConnBase>> conns;
  std::optional<Error> serve_error;  // serving ended by itself
  bool stop_requested = false;

  void Register(const std::shared_ptr<ConnBase>& c) {
    std::lock_guard l(mu);
    conns[c.get()] = c;
  }
  void Unregister(ConnBase* c) {
    std::lock_guard l(mu);
    conns.erase(c);
    cv.notify_all();
  }
  std::vector<std::shared_ptr<ConnBase>> Live() {
    std::lock_guard l(mu);
    std::vector<std::shared_ptr<ConnBase>> out;
    for (auto& [_, w] : conns) {
      if (auto c = w.lock()) out.push_back(std::move(c));
    }
    return out;
  }

  void Warn(std::string_view msg) { opts.error_log.Warn(msg); }

  void Accept();
  void OnAccept(const error_code& ec, tcp::socket sock);
};

// Makes the connection for an accepted socket (TLS when the core has it),
// registers it with the core and starts it on its I/O thread.
void StartConnection(const std::shared_ptr<Core>& core, tcp::socket sock, std::string remote);

// Runs the handler for `req` on the calling thread and ends its reply on
// `conn`; `on_io_thread` when the thread is the connection's own (run_inline).
// A handler that throws is logged and its connection dropped without a reply.
void ServeRequest(ConnBase& conn, Core& core, const std::string& remote, Request& req, bool head,
                  bool http11, bool keep_alive, bool on_io_thread);

}  // namespace transport_detail
}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_TRANSPORT_INTERNAL_H_
