// The HTTP/1.1 server over Boost.Beast and Asio.
//
// Threads: `io_threads` threads run the io_context; every connection lives on
// its own strand there and is read and written only asynchronously, so an
// idle, slow or half-open client costs a socket and a buffer, no thread.
// Handlers run on a growing pool of worker threads (they may block for
// minutes), except those that `run_inline` allows on the I/O thread. A
// worker's writes are handed to the connection's strand; writes that stream
// (Flush, or more than kStreamThreshold bytes buffered) wait for the socket,
// which bounds the memory a slow reader can pin. An inline handler's writes
// never wait: it runs on the strand that would complete them.
//
// Lifetime: every connection holds the shared Core (io_context, pool,
// options); the worker running a request holds its connection. After the
// stop, connections still busy when the shutdown limit passes are
// "abandoned": their sockets are closed and every later write or body read
// of their handler fails at once, so an abandoned handler never touches the
// stopped io_context.
#include "internal/httpapi/transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "internal/base/strings.h"
#include "internal/platform/memory.h"

namespace zorvik::httpapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using boost::system::error_code;

class TLSContext {
 public:
  TLSContext() : ctx(asio::ssl::context::tls_server) {}
  asio::ssl::context ctx;
};

namespace {

// Reply bytes buffered before the reply starts streaming.
constexpr size_t kStreamThreshold = 64 * 1024;
// Size of one read from the socket and of one body chunk.
constexpr size_t kReadSize = 16 * 1024;
constexpr size_t kBodyChunk = 64 * 1024;
// How long a closing connection keeps reading (and dropping) what the client
// still sends, so that our reply is not lost to a TCP reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

std::string ErrText(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  if (ec == asio::error::eof) return "EOF";
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && (m.size() < 2 || !(m[1] >= 'A' && m[1] <= 'Z'))) {
    m[0] = static_cast<char>(m[0] - 'A' + 'a');
  }
  return m;
}

// The parser of every request head.
using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

// A fresh parser for the next request: the head capped at `max_header_bytes`,
// the body unbounded (handlers cap what they read).
void ResetParser(std::optional<RequestParser>& parser, size_t max_header_bytes) {
  parser.emplace();
  parser->header_limit(static_cast<uint32_t>(std::min<size_t>(max_header_bytes, UINT32_MAX)));
  parser->body_limit(boost::none);
}

// HTTP/1.0 and HTTP/1.1 are served; other versions get 505.
bool ServedVersion(const RequestParser::value_type& msg) {
  return msg.version() == 10 || msg.version() == 11;
}

// The handler's view of a parsed head: method, target and headers.
void FillRequest(const RequestParser::value_type& msg, Request& req) {
  req.method = std::string(msg.method_string());
  req.SetTarget(std::string(msg.target()));
  for (const auto& f : msg) req.headers.Add(std::string(f.name_string()), std::string(f.value()));
}

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
  return fmt::format("{}:{}", a.to_string(), ep.port());
}

// The Date header's value, formatted once per second per thread.
const std::string& HttpDate() {
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = ::time(nullptr);
  if (now != last) {
    last = now;
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
  }
  return text;
}

bool BodyAllowedForStatus(int code) {
  if (code >= 100 && code <= 199) return false;
  return code != 204 && code != 304;
}

// Header values must not break the header block.
void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
  for (char c : name) {
    if (c <= ' ' || c == ':' || c == 0x7f) return;  // not a valid field name: dropped
  }
  out.append(name);
  out += ": ";
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  out += "\r\n";
}

void AppendNumber(std::string& out, uint64_t n, int base = 10) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n, base);
  out.append(buf, end);
}

void AppendChunk(std::string& out, std::string_view data) {
  if (data.empty()) return;
  AppendNumber(out, data.size(), 16);
  out += "\r\n";
  out.append(data);
  out += "\r\n";
}

// The CPUs this process may run on (its affinity mask, which a container or
// systemd's CPUAffinity narrows), at least one.
int UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

// --- Worker pool ------------------------------------------------------------------

// How long an idle worker polls for its next task before it sleeps, and how
// long it sleeps before it leaves (when more than the minimum are left).
constexpr auto kSpinTime = std::chrono::microseconds(50);
constexpr auto kIdleExit = std::chrono::seconds(30);
// How long the worker pool stays idle before free memory is returned.
constexpr auto kTrimDelay = std::chrono::seconds(1);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A wake-up for one waiting thread over a futex. Wait polls for a short
// while before it sleeps: under a steady load the next task comes within
// microseconds, and the poll saves a sleep and a wake-up per request. Post
// makes a system call only when the waiter sleeps.
class Parker {
 public:
  // True when posted (the post is consumed); false after `timeout`. With
  // `spinning` set, polls first and decrements it when the polling ends.
  bool Wait(std::chrono::nanoseconds timeout, std::atomic<int>* spinning) {
    if (spinning) {
      auto spin_until = SteadyClock::now() + kSpinTime;
      bool got = false;
      for (int i = 0;; ++i) {
        if (TryTake()) {
          got = true;
          break;
        }
        if ((i & 63) == 63 && SteadyClock::now() > spin_until) break;
        CpuRelax();
      }
      spinning->fetch_sub(1);
      if (got) return true;
    }
    auto deadline = SteadyClock::now() + timeout;
    while (true) {
      sleeping_.store(true);
      if (TryTake()) {
        sleeping_.store(false);
        return true;
      }
      auto left = deadline - SteadyClock::now();
      if (left <= std::chrono::nanoseconds(0)) {
        sleeping_.store(false);
        return TryTake();
      }
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, 0, &ts, nullptr, 0);
      sleeping_.store(false);
    }
  }
  void Post() {
    state_.store(1);
    if (sleeping_.load()) syscall(SYS_futex, Word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

 private:
  bool TryTake() {
    uint32_t one = 1;
    return state_.load(std::memory_order_relaxed) == 1 && state_.compare_exchange_strong(one, 0);
  }
  uint32_t* Word() { return reinterpret_cast<uint32_t*>(&state_); }

  std::atomic<uint32_t> state_{0};
  std::atomic<bool> sleeping_{false};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
};

// Threads for handlers: a task never waits for a thread while fewer than
// `max` run; idle threads beyond `min` leave after a while. The most recently
// idle worker gets the next task, so a steady load keeps a few warm threads
// busy instead of waking them all in turn. Once no task has run and no
// worker has left for kTrimDelay after some did, the allocator's free pages
// go back to the kernel, so a burst of requests leaves no memory behind.
class WorkerPool {
 public:
  // At most `spinners` idle workers poll for work at a time (one per I/O
  // thread is enough); on a busy host more would only take CPU time from
  // the threads doing the work.
  WorkerPool(int min, int max, int spinners) : st_(std::make_shared<State>()) {
    st_->min = std::max(0, min);
    st_->max = std::max(1, max);
    st_->max_spinning = std::max(0, spinners);
    std::thread(Trim, st_).detach();
  }
  ~WorkerPool() {
    std::lock_guard l(st_->mu);
    st_->closing = true;
    st_->idle_cv.notify_all();
    for (Slot* s : st_->idle) s->parker.Post();  // with no task: the worker leaves
    st_->idle.clear();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task) {
    std::unique_lock l(st_->mu);
    if (!st_->idle.empty()) {
      Slot* s = st_->idle.back();
      st_->idle.pop_back();
      s->task = std::move(task);
      ++st_->running;
      l.unlock();
      s->parker.Post();
      return;
    }
    st_->q.push_back(std::move(task));
    if (st_->total < st_->max) {
      ++st_->total;
      std::thread(Run, st_).detach();
    }
  }

 private:
  struct Slot {
    Parker parker;
    std::function<void()> task;
  };
  struct State {
    std::mutex mu;
    std::deque<std::function<void()>> q;
    std::vector<Slot*> idle;  // most recently idle last
    int total = 0;
    int min = 0;
    int max = 1;
    int max_spinning = 1;
    std::atomic<int> spinning{0};
    bool closing = false;
    int running = 0;                  // tasks handed out and not finished
    uint64_t events = 0;              // tasks finished and workers gone so far
    uint64_t trimmed = 0;             // `events` at the last trim
    std::condition_variable idle_cv;  // running fell to 0, or closing
  };

  // Returns free memory once the pool has been quiet for kTrimDelay after
  // tasks ran or workers left; waits without a timer while nothing happens.
  static void Trim(std::shared_ptr<State> st) {
    std::unique_lock l(st->mu);
    while (true) {
      st->idle_cv.wait(
          l, [&] { return st->closing || (st->running == 0 && st->events != st->trimmed); });
      if (st->closing) return;
      uint64_t seen = st->events;
      bool busy = st->idle_cv.wait_for(
          l, kTrimDelay, [&] { return st->closing || st->running > 0 || st->events != seen; });
      if (busy) continue;
      st->trimmed = seen;
      l.unlock();
      platform::ReturnFreeMemory();
      l.lock();
    }
  }

  static void Run(std::shared_ptr<State> st) {
    Slot slot;
    std::function<void()> task;
    bool ran = false;
    while (true) {
      bool spin = false;
      {
        std::lock_guard l(st->mu);
        if (ran) {
          ran = false;
          ++st->events;
          if (--st->running == 0) st->idle_cv.notify_all();
        }
        if (!st->q.empty()) {
          task = std::move(st->q.front());
          st->q.pop_front();
          ++st->running;
        } else if (st->closing) {
          --st->total;
          return;
        } else if (st->spinning.load() < st->max_spinning) {
          st->spinning.fetch_add(1);
          spin = true;
          st->idle.push_back(&slot);  // next in line
        } else {
          st->idle.insert(st->idle.begin(), &slot);  // behind the pollers
        }
      }
      if (!task) {
        bool got = slot.parker.Wait(kIdleExit, spin ? &st->spinning : nullptr);
        while (!got) {
          {
            std::lock_guard l(st->mu);
            auto it = std::find(st->idle.begin(), st->idle.end(), &slot);
            // Not in the list: a task is being handed over; wait for it.
            if (it != st->idle.end() && st->total > st->min) {
              st->idle.erase(it);
              --st->total;
              ++st->events;  // what the thread held is free once it is gone
              st->idle_cv.notify_all();
              return;
            }
          }
          got = slot.parker.Wait(kIdleExit, nullptr);
        }
        task = std::move(slot.task);
        slot.task = nullptr;
        if (!task) {  // the pool is closing
          std::lock_guard l(st->mu);
          --st->total;
          return;
        }
      }
      task();
      task = nullptr;
      ran = true;
    }
  }

  std::shared_ptr<State> st_;
};

// --- Connections ------------------------------------------------------------------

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

void ConnBase::Abandon() {
  {
    std::lock_guard l(mu_);
    if (abandoned_) return;
    abandoned_ = true;
    gone_ = true;
    cv_.notify_all();
    PostClose();
  }
}

void ConnBase::Abort() {
  std::lock_guard l(mu_);
  gone_ = true;
  cv_.notify_all();
  if (!abandoned_ && !closed_) PostClose();
}

bool ConnBase::Send(std::string data, bool last, bool keep_alive, bool wait) {
  auto op = std::make_shared<WriteOp>();
  op->data = std::move(data);
  op->last = last;
  op->keep_alive = keep_alive;
  std::unique_lock l(mu_);
  if (abandoned_ || closed_) return false;
  if (gone_ && !last) return false;
  if (last && !wait && pending_writes_ == 0 && !op->data.empty()) {
    // The end of a reply goes straight to the socket when it can; the
    // connection's thread only does the bookkeeping after it. This saves
    // the client a thread hand-off per request.
    size_t n = SendDirect(op->data);
    op->data.erase(0, n);
  }
  ++pending_writes_;
  PostWrite(op);  // asio::post never runs the handler inline
  if (!wait) return true;
  cv_.wait(l, [&] { return op->done || abandoned_; });
  return op->done && op->ok;
}

Result<std::string> ConnBase::ReadBodyChunk(size_t n) {
  auto op = std::make_shared<BodyOp>();
  op->n = n;
  std::unique_lock l(mu_);
  if (abandoned_ || closed_ || gone_) return Fail(Error("http: connection closed"));
  PostBodyRead(op);
  cv_.wait(l, [&] { return op->done || abandoned_; });
  if (!op->done) return Fail(Error("http: connection closed"));
  if (op->err) return Fail(*op->err);
  return std::move(op->data);
}

bool ConnBase::Gone() {
  std::lock_guard l(mu_);
  return gone_;
}

bool ConnBase::WaitGone(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] { return gone_; });
}

// The request's view of its connection: whether the client left, and the
// switch to progress limits.
class ConnProbe : public Request::GoneProbe, public Request::StreamControl {
 public:
  explicit ConnProbe(std::shared_ptr<ConnBase> c) : c_(std::move(c)) {}
  bool Gone() const override { return c_->Gone(); }
  bool WaitGone(std::chrono::milliseconds t) const override { return c_->WaitGone(t); }
  void UseProgressLimits() override { c_->PostProgressLimits(); }

 private:
  std::shared_ptr<ConnBase> c_;
};

// The body beyond what was read before the handler started.
class StreamBody : public BodyReader {
 public:
  StreamBody(std::shared_ptr<ConnBase> c, std::string prefix) : c_(std::move(c)), buf_(std::move(prefix)) {}
  Result<size_t> Read(char* out, size_t n) override {
    if (pos_ == buf_.size() && !eof_) {
      buf_ = TRY(c_->ReadBodyChunk(std::max(n, kBodyChunk)));
      pos_ = 0;
      if (buf_.empty()) eof_ = true;
    }
    size_t k = std::min(n, buf_.size() - pos_);
    std::memcpy(out, buf_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::shared_ptr<ConnBase> c_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

struct Core : std::enable_shared_from_this<Core> {
  explicit Core(ServeOptions o)
      : opts(std::move(o)),
        iocs(MakeContexts(opts.io_threads)),
        pool(opts.min_workers, opts.max_workers, std::min<int>(static_cast<int>(iocs.size()), 4)),
        accept_timer(*iocs[0]) {}

  // One io_context per I/O thread: a connection stays on the context that
  // accepted it, so its handlers never run on two threads at once. One per
  // CPU: inline handlers do their work on these threads.
  static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(int n) {
    if (n <= 0) n = UsableCPUs();
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < n; ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  ServeOptions opts;
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  size_t next_ioc = 0;
  std::optional<tcp::acceptor> acceptor;
  WorkerPool pool;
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

enum class Phase {
  kHandshake,  // TLS handshake
  kWaiting,    // no request in progress: waiting for its first byte
  kHeader,     // reading the request line and headers
  kBody,       // reading the body before the handler starts
  kHandling,   // the handler runs (or its reply is being written)
  kClosing,    // reply sent, lingering before the close
  kClosed,
};

template <bool kTLS>
class Conn final : public ConnBase {
 public:
  using Stream = std::conditional_t<kTLS, asio::ssl::stream<tcp::socket>, tcp::socket>;

  Conn(std::shared_ptr<Core> core, tcp::socket sock, std::string remote, asio::ssl::context* ctx)
      : core_(std::move(core)),
        stream_(MakeStream(std::move(sock), ctx)),
        read_timer_(stream_.get_executor()),
        write_timer_(stream_.get_executor()),
        remote_(std::move(remote)) {}

  ~Conn() override { core_->Unregister(this); }

  void Start() {
    accepted_ = SteadyClock::now();
    ArmRead(accepted_ + core_->opts.header_timeout);
    if constexpr (kTLS) {
      phase_ = Phase::kHandshake;
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = Self()](const error_code& ec) { self->OnHandshake(ec); });
    } else {
      phase_ = Phase::kWaiting;
      StartReadSome();
    }
  }

  auto executor() { return stream_.get_executor(); }

  void BeginShutdown() override {
    asio::dispatch(stream_.get_executor(), [self = Self()] {
      if (self->phase_ == Phase::kWaiting || self->phase_ == Phase::kHandshake) self->CloseNow();
    });
  }

 protected:
  void PostWrite(std::shared_ptr<WriteOp> op) override {
    asio::post(stream_.get_executor(), [self = Self(), op = std::move(op)]() mutable {
      self->EnqueueWrite(std::move(op));
    });
  }
  void SendLastOnStrand(std::string data, bool keep_alive) override {
    {
      std::unique_lock l(mu_);
      // Writes posted earlier (an inline Flush) go first, through the queue.
      if (pending_writes_ > 0 || abandoned_ || closed_ || phase_ == Phase::kClosed) {
        l.unlock();
        Send(std::move(data), true, keep_alive, false);
        return;
      }
      data.erase(0, SendDirect(data));
      if (!data.empty()) {
        ++pending_writes_;
        l.unlock();
        auto op = std::make_shared<WriteOp>();
        op->data = std::move(data);
        op->last = true;
        op->keep_alive = keep_alive;
        EnqueueWrite(std::move(op));
        return;
      }
    }
    ReplyDone(keep_alive);
  }
  void PostBodyRead(std::shared_ptr<BodyOp> op) override {
    asio::post(stream_.get_executor(),
               [self = Self(), op = std::move(op)]() mutable { self->StartBodyRead(std::move(op)); });
  }
  void PostClose() override {
    asio::post(stream_.get_executor(), [self = Self()] { self->CloseNow(); });
  }
  void PostProgressLimits() override {
    asio::post(stream_.get_executor(), [self = Self()] { self->StartProgressLimits(); });
  }
  size_t SendDirect(std::string_view data) override {
    if constexpr (kTLS) {
      return 0;
    } else {
      // mu_ is held, and CloseNow closes the descriptor under mu_: the
      // descriptor cannot be closed (and reused) while this runs.
      int fd = stream_.native_handle();
      size_t done = 0;
      while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;  // EAGAIN or an error: the strand writes the rest (and sees the error)
        done += static_cast<size_t>(n);
      }
      return done;
    }
  }

 private:
  static Stream MakeStream(tcp::socket sock, [[maybe_unused]] asio::ssl::context* ctx) {
    if constexpr (kTLS) {
      return Stream(std::move(sock), *ctx);
    } else {
      return sock;
    }
  }

  std::shared_ptr<Conn> Self() { return std::static_pointer_cast<Conn>(shared_from_this()); }

  tcp::socket& Socket() {
    if constexpr (kTLS) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  // --- Timers ---
  //
  // A deadline is a value (max() when none); its timer waits for the
  // earliest deadline set since the wait began, and a wait that ends before
  // the deadline in force starts the next one. A request moves the deadlines
  // several times; most of these moves cost nothing then, where re-arming a
  // timer each time costs a queue update, a handler and often a system call.

  static constexpr SteadyClock::time_point kNever = SteadyClock::time_point::max();

  void ArmRead(SteadyClock::time_point at) {
    read_deadline_ = at;
    if (at < read_wait_until_) WaitRead(at);
  }
  void CancelRead() { read_deadline_ = kNever; }
  void WaitRead(SteadyClock::time_point at) {
    ++read_gen_;  // a wait in progress is cancelled and ignored
    read_wait_until_ = at;
    read_timer_.expires_at(at);
    read_timer_.async_wait([self = Self(), gen = read_gen_](const error_code& ec) {
      if (gen != self->read_gen_) return;
      self->read_wait_until_ = kNever;
      if (ec || self->phase_ == Phase::kClosed || self->read_deadline_ == kNever) return;
      if (SteadyClock::now() < self->read_deadline_) {
        self->WaitRead(self->read_deadline_);
        return;
      }
      self->OnReadTimeout();
    });
  }
  void ArmWrite(SteadyClock::time_point at) {
    write_deadline_ = at;
    if (at < write_wait_until_) WaitWrite(at);
  }
  void CancelWrite() { write_deadline_ = kNever; }
  void WaitWrite(SteadyClock::time_point at) {
    ++write_gen_;
    write_wait_until_ = at;
    write_timer_.expires_at(at);
    write_timer_.async_wait([self = Self(), gen = write_gen_](const error_code& ec) {
      if (gen != self->write_gen_) return;
      self->write_wait_until_ = kNever;
      if (ec || self->phase_ == Phase::kClosed || self->write_deadline_ == kNever) return;
      if (SteadyClock::now() < self->write_deadline_) {
        self->WaitWrite(self->write_deadline_);
        return;
      }
      self->timed_out_ = true;
      self->core_->Warn(fmt::format("http: timeout writing response to {}", self->remote_));
      self->CloseNow();
    });
  }

  void OnReadTimeout() {
    timed_out_ = true;
    switch (phase_) {
      case Phase::kHandshake:
        core_->Warn(fmt::format("http: TLS handshake error from {}: i/o timeout", remote_));
        break;
      case Phase::kWaiting:
        break;  // idle (or never used) connections close quietly
      case Phase::kHeader:
        core_->Warn(fmt::format("http: timeout reading request headers from {}", remote_));
        break;
      case Phase::kBody:
      case Phase::kHandling:
        core_->Warn(fmt::format("http: timeout reading request body from {}", remote_));
        break;
      default:
        break;
    }
    CloseNow();
  }

  // --- Reading requests ---

  void OnHandshake(const error_code& ec) {
    if (phase_ == Phase::kClosed) return;
    if (ec) {
      if (!timed_out_) core_->Warn(fmt::format("http: TLS handshake error from {}: {}", remote_, ErrText(ec)));
      CloseNow();
      return;
    }
    phase_ = Phase::kWaiting;
    if (core_->shutting_down) {
      CloseNow();
      return;
    }
    StartReadSome();
  }

  // One read of whatever the client sends next. Serves three purposes: the
  // wait for the first byte of a request, the probe that notices a client
  // that went away while its handler runs, and the draining of a closing
  // connection.
  void StartReadSome() {
    if (read_some_pending_ || phase_ == Phase::kClosed) return;
    read_some_pending_ = true;
    stream_.async_read_some(buffer_.prepare(kReadSize),
                            [self = Self()](const error_code& ec, size_t n) { self->OnReadSome(ec, n); });
  }

  void OnReadSome(const error_code& ec, size_t n) {
    read_some_pending_ = false;
    if (phase_ == Phase::kClosed) return;
    buffer_.commit(n);
    if (phase_ == Phase::kClosing) {
      buffer_.consume(buffer_.size());
      if (ec) {
        CloseNow();
      } else {
        StartReadSome();
      }
      return;
    }
    if (ec) {
      MarkGone();
      if (phase_ == Phase::kHandling) {
        // The reply's writes will fail; the handler notices through Gone().
        client_closed_ = true;
        return;
      }
      CloseNow();
      return;
    }
    if (phase_ == Phase::kWaiting) StartHeader();
    // kHandling: the next request began early; it waits in buffer_.
  }

  void StartHeader() {
    phase_ = Phase::kHeader;
    // The first request's limits run from the accept; later ones from their
    // first byte.
    start_ = requests_ == 0 ? accepted_ : SteadyClock::now();
    ArmRead(start_ + core_->opts.header_timeout);
    ResetParser(parser_, core_->opts.max_header_bytes);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = Self()](const error_code& ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const error_code& ec) {
    if (phase_ == Phase::kClosed) return;
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        core_->Warn(fmt::format("http: request headers too large from {}", remote_));
        ReplyAndClose(431, "Request Header Fields Too Large");
      } else if (timed_out_ || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
                 ec == asio::error::eof || ec == asio::error::connection_reset ||
                 ec == asio::error::operation_aborted || ec == asio::ssl::error::stream_truncated) {
        CloseNow();
      } else {
        core_->Warn(fmt::format("http: bad request from {}: {}", remote_, ErrText(ec)));
        ReplyAndClose(400, "Bad Request");
      }
      return;
    }
    headers_done_ = SteadyClock::now();
    auto& msg = parser_->get();
    if (!ServedVersion(msg)) {
      ReplyAndClose(505, "HTTP Version Not Supported");
      return;
    }
    ++requests_;
    http11_ = msg.version() == 11;
    req_keep_alive_ = msg.keep_alive();

    req_ = std::make_shared<Request>();
    FillRequest(msg, *req_);
    req_->remote_addr = remote_;
    req_->tls = kTLS;
    prefetch_.clear();

    if (parser_->is_done()) {
      Dispatch();
      return;
    }
    phase_ = Phase::kBody;
    ArmRead(start_ + core_->opts.read_timeout);
    if (http11_ && beast::iequals(msg[bhttp::field::expect], "100-continue")) {
      continue_ = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(stream_, asio::buffer(*continue_),
                        [self = Self()](const error_code& ec, size_t) {
                          if (self->phase_ == Phase::kClosed) return;
                          if (ec) {
                            self->CloseNow();
                            return;
                          }
                          self->Prefetch();
                        });
      return;
    }
    Prefetch();
  }

  // Reads the start of the body (up to body_prefetch_bytes) before the
  // handler starts.
  void Prefetch() {
    if (parser_->is_done() || prefetch_.size() >= core_->opts.body_prefetch_bytes) {
      Dispatch();
      return;
    }
    size_t want = std::min(kBodyChunk, core_->opts.body_prefetch_bytes - prefetch_.size());
    if (auto len = parser_->content_length_remaining()) want = std::min<uint64_t>(want, std::max<uint64_t>(*len, 1));
    ReadBodyInto(want, [this](std::optional<Error> err, std::string_view data) {
      if (err) {
        if (!timed_out_) CloseNow();
        return;
      }
      prefetch_.append(data);
      Prefetch();
    });
  }

  // Reads up to `n` body bytes into chunk_, then calls `done` on the strand.
  template <typename Done>
  void ReadBodyInto(size_t n, Done done) {
    chunk_.resize(std::max<size_t>(n, 1));
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = Self(), done = std::move(done)](error_code ec, size_t) mutable {
                        if (self->phase_ == Phase::kClosed) {
                          done(Error("http: connection closed"), {});
                          return;
                        }
                        if (ec == bhttp::error::need_buffer) ec = {};
                        size_t got = self->chunk_.size() - self->parser_->get().body().size;
                        if (ec) {
                          done(self->BodyError(ec), {});
                          return;
                        }
                        done(std::nullopt, std::string_view(self->chunk_.data(), got));
                      });
  }

  Error BodyError(const error_code& ec) const {
    if (timed_out_) return Error("i/o timeout");
    if (ec == bhttp::error::partial_message || ec == asio::error::eof) return Error("unexpected EOF");
    return Error(ErrText(ec));
  }

  // Under progress limits: reads whatever body bytes arrive next (up to `n`),
  // moving the read deadline after every read from the socket.
  template <typename Done>
  void ReadBodySome(size_t n, Done done) {
    chunk_.resize(std::max<size_t>(n, 1));
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    ReadBodySomeStep(std::move(done));
  }
  template <typename Done>
  void ReadBodySomeStep(Done done) {
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = Self(), done = std::move(done)](error_code ec, size_t) mutable {
                             if (self->phase_ == Phase::kClosed) {
                               done(Error("http: connection closed"), {});
                               return;
                             }
                             if (ec == bhttp::error::need_buffer) ec = {};
                             if (ec) {
                               done(self->BodyError(ec), {});
                               return;
                             }
                             self->ArmRead(SteadyClock::now() + self->core_->opts.progress_timeout);
                             size_t got = self->chunk_.size() - self->parser_->get().body().size;
                             if (got == 0 && !self->parser_->is_done()) {
                               self->ReadBodySomeStep(std::move(done));  // a chunk head only
                               return;
                             }
                             done(std::nullopt, std::string_view(self->chunk_.data(), got));
                           });
  }

  // The handler switched its request to progress limits: the whole-request
  // deadlines go, and only a wait on the client in progress keeps one.
  void StartProgressLimits() {
    if (phase_ != Phase::kHandling || progress_) return;
    progress_ = true;
    auto until = SteadyClock::now() + core_->opts.progress_timeout;
    if (body_read_pending_) {
      ArmRead(until);
    } else {
      CancelRead();
    }
    if (writing_) {
      ArmWrite(until);
    } else {
      CancelWrite();
    }
  }

  void Dispatch() {
    phase_ = Phase::kHandling;
    bool body_done = parser_->is_done();
    if (body_done) {
      CancelRead();
      req_->SetBody(std::move(prefetch_));
    } else {
      req_->SetBodyReader(std::make_unique<StreamBody>(Self(), std::move(prefetch_)));
    }
    prefetch_.clear();
    ArmWrite(headers_done_ + core_->opts.write_timeout);
    if (body_done && buffer_.size() == 0) StartReadSome();
    auto probe = std::make_shared<ConnProbe>(Self());
    req_->SetGoneProbe(probe);
    req_->SetStreamControl(std::move(probe));

    auto self = Self();
    auto req = std::move(req_);
    bool head = req->method == "HEAD";
    bool http11 = http11_;
    bool keep = req_keep_alive_;
    // Only a request with its whole body at hand may run here: reading more
    // of it would wait for this very thread.
    if (body_done && core_->opts.run_inline && core_->opts.run_inline(*req)) {
      Serve(*req, head, http11, keep, /*on_io_thread=*/true);
      return;
    }
    core_->pool.Submit(
        [self, req, head, http11, keep] { self->Serve(*req, head, http11, keep, false); });
  }

  void StartBodyRead(std::shared_ptr<BodyOp> op) {
    if (phase_ == Phase::kClosed || !parser_) {
      CompleteBody(op, "", Error("http: connection closed"));
      return;
    }
    if (parser_->is_done()) {
      CompleteBody(op, "", std::nullopt);
      return;
    }
    auto on_data = [this, op](std::optional<Error> err, std::string_view data) {
      body_read_pending_ = false;
      if (parser_ && parser_->is_done()) {
        CancelRead();
        if (buffer_.size() == 0 && phase_ == Phase::kHandling) StartReadSome();
      } else if (progress_) {
        CancelRead();  // the handler is not waiting on the client now
      }
      if (err) {
        CompleteBody(op, "", std::move(err));
        if (phase_ != Phase::kClosed) CloseNow();
        return;
      }
      CompleteBody(op, std::string(data), std::nullopt);
    };
    body_read_pending_ = true;
    if (progress_) {
      ArmRead(SteadyClock::now() + core_->opts.progress_timeout);
      ReadBodySome(std::min(op->n, kBodyChunk), std::move(on_data));
    } else {
      ArmRead(start_ + core_->opts.read_timeout);
      ReadBodyInto(std::min(op->n, kBodyChunk), std::move(on_data));
    }
  }

  // --- Writing replies ---

  // Runs the handler and ends its reply; `on_io_thread` when it runs on the
  // strand itself (run_inline).
  void Serve(Request& req, bool head, bool http11, bool keep_alive, bool on_io_thread);

  void EnqueueWrite(std::shared_ptr<WriteOp> op) {
    if (phase_ == Phase::kClosed) {
      CompleteWrite(op, false);
      return;
    }
    writes_.push_back(std::move(op));
    if (!writing_) DoWrite();
  }

  void DoWrite() {
    writing_ = true;
    if (progress_) {
      ArmWrite(SteadyClock::now() + core_->opts.progress_timeout);
      write_off_ = 0;
      DoWriteSome();
      return;
    }
    auto& op = writes_.front();
    asio::async_write(stream_, asio::buffer(op->data),
                      [self = Self()](const error_code& ec, size_t) { self->OnWrite(ec); });
  }

  // Under progress limits: the reply in pieces as the socket takes them, the
  // write deadline moved after each.
  void DoWriteSome() {
    auto& op = writes_.front();
    if (write_off_ == op->data.size()) {  // an empty write (the end of a reply)
      OnWrite({});
      return;
    }
    stream_.async_write_some(
        asio::buffer(op->data.data() + write_off_, op->data.size() - write_off_),
        [self = Self()](const error_code& ec, size_t n) {
          if (!ec && self->phase_ != Phase::kClosed) {
            self->write_off_ += n;
            if (self->write_off_ < self->writes_.front()->data.size()) {
              self->ArmWrite(SteadyClock::now() + self->core_->opts.progress_timeout);
              self->DoWriteSome();
              return;
            }
          }
          self->OnWrite(ec);
        });
  }

  void OnWrite(const error_code& ec) {
    auto op = std::move(writes_.front());
    writes_.pop_front();
    writing_ = false;
    if (progress_ && !op->last && writes_.empty()) CancelWrite();  // waiting on the handler now
    CompleteWrite(op, !ec && phase_ != Phase::kClosed);
    if (phase_ == Phase::kClosed) {
      FailQueuedWrites();
      return;
    }
    if (ec) {
      MarkGone();
      CloseNow();
      return;
    }
    if (op->last) {
      ReplyDone(op->keep_alive);
      return;
    }
    if (!writes_.empty()) DoWrite();
  }

  void FailQueuedWrites() {
    while (!writes_.empty()) {
      CompleteWrite(writes_.front(), false);
      writes_.pop_front();
    }
  }

  void ReplyDone(bool keep_alive) {
    CancelWrite();
    progress_ = false;
    bool body_done = parser_ && parser_->is_done();
    if (!keep_alive || !body_done || client_closed_ || core_->shutting_down) {
      Linger();
      return;
    }
    parser_.reset();
    phase_ = Phase::kWaiting;
    if (buffer_.size() > 0) {
      StartHeader();
      return;
    }
    ArmRead(SteadyClock::now() + core_->opts.idle_timeout);
    StartReadSome();  // no-op when the probe read is still pending: it serves
  }

  // A reply for a request that could not be read; the connection closes.
  void ReplyAndClose(int code, std::string_view text) {
    phase_ = Phase::kHandling;
    CancelRead();
    ArmWrite(SteadyClock::now() + std::min<std::chrono::milliseconds>(core_->opts.write_timeout,
                                                                      std::chrono::seconds(10)));
    std::string body = fmt::format("{} {}", code, text);
    auto op = std::make_shared<WriteOp>();
    op->data = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: {}\r\n\r\n{}",
        code, text, body.size(), body);
    op->last = true;
    op->keep_alive = false;
    {
      std::lock_guard l(mu_);
      ++pending_writes_;
    }
    EnqueueWrite(std::move(op));
  }

  // Closes after the reply: no more writes, then drain what the client still
  // sends for a short while so that it reads our reply instead of a reset.
  void Linger() {
    phase_ = Phase::kClosing;
    core_->Unregister(this);
    CancelWrite();
    ArmRead(SteadyClock::now() + kLingerTime);  // kClosing: the timeout closes quietly
    if constexpr (kTLS) {
      // close_notify, unless a read is still pending on the stream (the
      // TLS layer takes one read at a time); the timer closes either way.
      if (!read_some_pending_) {
        stream_.async_shutdown([self = Self()](const error_code&) { self->CloseNow(); });
      }
    } else {
      error_code ignored;
      Socket().shutdown(tcp::socket::shutdown_send, ignored);
      StartReadSome();
    }
  }

  void CloseNow() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    {
      std::lock_guard l(mu_);  // see SendDirect
      error_code ignored;
      Socket().shutdown(tcp::socket::shutdown_both, ignored);
      Socket().close(ignored);
      gone_ = true;
      closed_ = true;
      cv_.notify_all();
    }
    read_timer_.cancel();
    write_timer_.cancel();
    core_->Unregister(this);
  }

  std::shared_ptr<Core> core_;
  Stream stream_;
  asio::steady_timer read_timer_;
  asio::steady_timer write_timer_;
  std::string remote_;

  // Strand-only state.
  Phase phase_ = Phase::kWaiting;
  uint64_t read_gen_ = 0;
  uint64_t write_gen_ = 0;
  SteadyClock::time_point read_deadline_ = kNever;
  SteadyClock::time_point read_wait_until_ = kNever;
  SteadyClock::time_point write_deadline_ = kNever;
  SteadyClock::time_point write_wait_until_ = kNever;
  bool timed_out_ = false;
  bool read_some_pending_ = false;
  bool client_closed_ = false;
  bool writing_ = false;
  // The request runs under progress limits (StartProgressLimits).
  bool progress_ = false;
  bool body_read_pending_ = false;
  size_t write_off_ = 0;  // DoWriteSome's place in the front write
  bool http11_ = true;
  bool req_keep_alive_ = true;
  int64_t requests_ = 0;
  SteadyClock::time_point accepted_;
  SteadyClock::time_point start_;
  SteadyClock::time_point headers_done_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::shared_ptr<Request> req_;
  std::string prefetch_;
  std::vector<char> chunk_;
  std::shared_ptr<std::string> continue_;
  std::deque<std::shared_ptr<WriteOp>> writes_;
};

// The writer a handler sees; lives on the thread running the handler. On the
// I/O thread (`on_io_thread`) nothing may wait for the socket, so the reply
// is buffered whole and a Flush is queued without waiting.
class ConnWriter final : public ResponseWriter {
 public:
  ConnWriter(ConnBase& conn, const Core& core, bool head, bool http11, bool keep_alive,
             bool on_io_thread)
      : conn_(conn),
        core_(core),
        head_(head),
        http11_(http11),
        keep_alive_(keep_alive),
        on_io_thread_(on_io_thread) {}

  Headers& Header() override { return header_; }

  void WriteHeader(int code) override {
    if (sent_) return;
    if (code < 100 || code > 999) code = 500;
    sent_ = true;
    code_ = code;
    body_allowed_ = BodyAllowedForStatus(code) && !head_;
    std::string cl = header_.Get("Content-Length");
    if (!cl.empty()) {
      int64_t n = 0;
      auto [p, e] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
      if (e == std::errc() && p == cl.data() + cl.size() && n >= 0) declared_ = n;
    }
    if (beast::iequals(header_.Get("Connection"), "close")) keep_alive_ = false;
  }

  Result<size_t> Write(std::string_view bytes) override {
    if (!sent_) WriteHeader(200);
    if (!failed_ && conn_.Closed()) failed_ = true;
    if (failed_) return Fail(Error("http: connection closed"));
    if (!BodyAllowedForStatus(code_)) {
      return Fail(Error("http: request method or response status code does not allow body"));
    }
    if (declared_ >= 0 && written_ + static_cast<int64_t>(bytes.size()) > declared_) {
      return Fail(Error("http: wrote more than the declared Content-Length"));
    }
    written_ += static_cast<int64_t>(bytes.size());
    if (head_) return bytes.size();
    buf_.append(bytes);
    if (buf_.size() >= kStreamThreshold && !on_io_thread_) {
      if (!SendBuffered()) return Fail(Error("http: connection closed"));
    }
    return bytes.size();
  }

  void Flush() override {
    if (!sent_) WriteHeader(200);
    if (failed_) return;
    if (on_wire_ && buf_.empty()) return;
    SendBuffered();
  }

  bool HeaderSent() const override { return sent_; }

  // Ends the reply after the handler returned.
  void Finish() {
    if (!sent_) WriteHeader(200);
    if (failed_) {
      conn_.Send("", true, false, false);
      return;
    }
    std::string out;
    if (!on_wire_) {
      if (declared_ < 0 && BodyAllowedForStatus(code_) && !(head_ && written_ == 0)) {
        declared_ = written_;
      }
      if (!head_ && declared_ > written_ && BodyAllowedForStatus(code_)) {
        keep_alive_ = false;  // shorter than announced: only the close ends it
      }
      AppendHead(out, /*chunked=*/false);
      out += buf_;
    } else {
      if (chunked_) {
        AppendChunk(out, buf_);
        out += "0\r\n\r\n";
      } else {
        out += buf_;
        if (declared_ >= 0 && written_ < declared_) keep_alive_ = false;  // the client sees a short body
      }
    }
    buf_.clear();
    if (on_io_thread_) {
      conn_.SendLastOnStrand(std::move(out), keep_alive_);
    } else {
      conn_.Send(std::move(out), true, keep_alive_, false);
    }
  }

 private:
  bool SendBuffered() {
    std::string out;
    if (!on_wire_) {
      bool chunked = declared_ < 0 && body_allowed_ && http11_;
      if (declared_ < 0 && body_allowed_ && !http11_) keep_alive_ = false;  // the close ends the body
      AppendHead(out, chunked);
      chunked_ = chunked;
      on_wire_ = true;
    }
    if (chunked_) {
      AppendChunk(out, buf_);
    } else {
      out += buf_;
    }
    buf_.clear();
    if (!conn_.Send(std::move(out), false, false, /*wait=*/!on_io_thread_)) {
      failed_ = true;
      return false;
    }
    return true;
  }

  void AppendHead(std::string& out, bool chunked) {
    if (core_.shutting_down) keep_alive_ = false;
    std::string_view reason = StatusText(code_);
    out.reserve(256 + buf_.size());
    out += "HTTP/1.1 ";
    AppendNumber(out, static_cast<uint64_t>(code_));
    out += ' ';
    out += reason.empty() ? "status code" : reason;
    out += "\r\n";
    bool has_date = false;
    for (const auto& [k, v] : header_.entries()) {
      if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Transfer-Encoding") ||
          beast::iequals(k, "Connection")) {
        continue;
      }
      has_date |= beast::iequals(k, "Date");
      AppendHeaderLine(out, k, v);
    }
    if (!has_date) AppendHeaderLine(out, "Date", HttpDate());
    if (chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else if (declared_ >= 0 && BodyAllowedForStatus(code_)) {
      out += "Content-Length: ";
      AppendNumber(out, static_cast<uint64_t>(declared_));
      out += "\r\n";
    }
    if (!keep_alive_) {
      out += "Connection: close\r\n";
    } else if (!http11_) {
      out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
  }

  ConnBase& conn_;
  const Core& core_;
  bool head_;
  bool http11_;
  bool keep_alive_;
  bool on_io_thread_;
  Headers header_;
  bool sent_ = false;
  int code_ = 200;
  bool body_allowed_ = true;
  int64_t declared_ = -1;  // Content-Length set by the handler (or computed)
  int64_t written_ = 0;
  std::string buf_;
  bool on_wire_ = false;
  bool chunked_ = false;
  bool failed_ = false;
};

template <bool kTLS>
void Conn<kTLS>::Serve(Request& req, bool head, bool http11, bool keep_alive, bool on_io_thread) {
  ConnWriter w(*this, *core_, head, http11, keep_alive, on_io_thread);
  try {
    core_->opts.handler(w, req);
  } catch (const std::exception& e) {
    core_->Warn(fmt::format("http: panic serving {}: {}", remote_, e.what()));
    Abort();
    return;
  } catch (...) {
    core_->Warn(fmt::format("http: panic serving {}: unknown exception", remote_));
    Abort();
    return;
  }
  w.Finish();
}

void Core::Accept() {
  asio::io_context& target = *iocs[next_ioc++ % iocs.size()];
  acceptor->async_accept(target, [self = shared_from_this()](const error_code& ec,
                                                                             tcp::socket sock) {
    self->OnAccept(ec, std::move(sock));
  });
}

void Core::OnAccept(const error_code& ec, tcp::socket sock) {
  if (shutting_down) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    bool temporary = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                     ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                     ec.value() == ENFILE || ec == asio::error::connection_reset;
    if (!temporary) {
      std::lock_guard l(mu);
      serve_error = Errorf("accept: {}", ErrText(ec));
      cv.notify_all();
      return;
    }
    accept_delay = accept_delay.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(accept_delay * 2, std::chrono::milliseconds(1000));
    Warn(fmt::format("http: Accept error: {}; retrying in {}ms", ErrText(ec), accept_delay.count()));
    accept_timer.expires_after(accept_delay);
    accept_timer.async_wait([self = shared_from_this()](const error_code& e) {
      if (!e && !self->shutting_down) self->Accept();
    });
    return;
  }
  accept_delay = std::chrono::milliseconds(0);
  error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  auto remote_ep = sock.remote_endpoint(ignored);
  std::string remote = ignored ? std::string("unknown") : EndpointText(remote_ep);
  if (opts.tls) {
    auto c = std::make_shared<Conn<true>>(shared_from_this(), std::move(sock), std::move(remote),
                                          &opts.tls->ctx);
    Register(c);
    asio::dispatch(c->executor(), [c] { c->Start(); });
  } else {
    auto c = std::make_shared<Conn<false>>(shared_from_this(), std::move(sock), std::move(remote),
                                           nullptr);
    Register(c);
    asio::dispatch(c->executor(), [c] { c->Start(); });
  }
  Accept();
}

// Resolves "host:port" for listening.
Result<tcp::endpoint> ListenEndpoint(const std::string& address) {
  std::string host, port;
  if (address.starts_with('[')) {
    size_t close = address.find(']');
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') {
      return Fail(Errorf("listen tcp {}: missing port in address", address));
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return Fail(Errorf("listen tcp {}: missing port in address", address));
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      return Fail(Errorf("listen tcp {}: too many colons in address", address));
    }
  }
  unsigned p = 0;
  auto [ptr, e] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || e != std::errc() || ptr != port.data() + port.size() || p > 65535) {
    return Fail(Errorf("listen tcp {}: invalid port {}", address, Quote(port)));
  }
  if (host.empty()) return tcp::endpoint(tcp::v4(), static_cast<unsigned short>(p));
  error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(addr, static_cast<unsigned short>(p));
  asio::io_context tmp;
  tcp::resolver resolver(tmp);
  auto results = resolver.resolve(host, port, ec);
  if (ec || results.empty()) {
    return Fail(Errorf("listen tcp {}: lookup {}: {}", address, host, ec ? ErrText(ec) : "no such host"));
  }
  return results.begin()->endpoint();
}

}  // namespace

Result<std::shared_ptr<TLSContext>> LoadTLSConfig(std::string_view cert_pem, std::string_view key_pem) {
  auto tls = std::make_shared<TLSContext>();
  SSL_CTX* ctx = tls->ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return Fail(Error("tls: cannot set the minimum protocol version"));
  }
  if (SSL_CTX_set1_groups_list(ctx, "X25519:P-256") != 1) {
    return Fail(Error("tls: cannot set the key-exchange groups"));
  }
  error_code ec;
  tls->ctx.use_certificate_chain(asio::buffer(cert_pem.data(), cert_pem.size()), ec);
  if (ec) return Fail(Errorf("tls: certificate: {}", ErrText(ec)));
  tls->ctx.use_private_key(asio::buffer(key_pem.data(), key_pem.size()), asio::ssl::context::pem, ec);
  if (ec) {
    if (ec.category() == asio::error::get_ssl_category() &&
        ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) {
      return Fail(Error("tls: private key does not match public key"));
    }
    return Fail(Errorf("tls: private key: {}", ErrText(ec)));
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return Fail(Error("tls: private key does not match public key"));
  }
  return tls;
}

Result<std::shared_ptr<TLSContext>> LoadTLSFiles(const std::string& cert_path, const std::string& key_path,
                                                 const std::string& chain_path) {
  auto read = [](const std::string& path) -> Result<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(PathError("open", path, errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return Fail(PathError("read", path, errno));
    return ss.str();
  };
  std::string cert = TRY(read(cert_path));
  if (auto chain = read(chain_path)) {
    cert += "\n";
    cert += *chain;
  }
  std::string key = TRY(read(key_path));
  return LoadTLSConfig(cert, key);
}

Result<void> ListenAndServeTransport(ServeOptions options) {
  if (!options.handler) return Fail(Error("httpapi: no handler"));
  auto core = std::make_shared<Core>(std::move(options));
  ServeOptions& opts = core->opts;

  tcp::endpoint ep = TRY(ListenEndpoint(opts.address));
  error_code ec;
  core->acceptor.emplace(*core->iocs[0]);
  auto fail = [&](std::string_view op) {
    return Fail(Errorf("listen tcp {}: {}: {}", opts.address, op, ErrText(ec)));
  };
  core->acceptor->open(ep.protocol(), ec);
  if (ec) return fail("socket");
  core->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail("setsockopt");
  core->acceptor->bind(ep, ec);
  if (ec) return fail("bind");
  core->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  std::string bound = EndpointText(core->acceptor->local_endpoint(ec));

  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<Guard> guards;
  std::vector<std::thread> io;
  std::atomic<int> running{static_cast<int>(core->iocs.size())};
  for (auto& ioc : core->iocs) {
    guards.push_back(asio::make_work_guard(*ioc));
    io.emplace_back([&core, &running, ctx = ioc.get()] {
      ctx->run();
      std::lock_guard l(core->mu);
      --running;
      core->cv.notify_all();
    });
  }
  asio::post(*core->iocs[0], [core] { core->Accept(); });
  if (opts.on_listening) opts.on_listening(bound);

  {
    std::stop_callback on_stop(opts.stop, [&core] {
      std::lock_guard l(core->mu);
      core->stop_requested = true;
      core->cv.notify_all();
    });
    std::unique_lock l(core->mu);
    core->cv.wait(l, [&] { return core->stop_requested || core->serve_error.has_value(); });
  }

  // Stop accepting, close idle connections, give the busy ones their time.
  core->shutting_down = true;
  asio::post(*core->iocs[0], [core] {
    error_code ignored;
    core->acceptor->close(ignored);
    core->accept_timer.cancel();
  });
  for (auto& c : core->Live()) c->BeginShutdown();
  {
    std::unique_lock l(core->mu);
    core->cv.wait_for(l, opts.shutdown_timeout, [&] { return core->conns.empty(); });
  }
  for (auto& c : core->Live()) c->Abandon();
  {
    // Closing is quick once abandoned; wait for the lingering ones too.
    std::unique_lock l(core->mu);
    core->cv.wait_for(l, kLingerTime * 2, [&] { return core->conns.empty(); });
  }
  guards.clear();
  {
    std::unique_lock l(core->mu);
    core->cv.wait_for(l, std::chrono::seconds(2), [&] { return running.load() == 0; });
  }
  for (auto& ioc : core->iocs) ioc->stop();
  for (auto& t : io) t.join();
  // Run what the stop left queued so that no handler keeps a connection (and
  // so the core) alive in a cycle.
  for (auto& ioc : core->iocs) {
    ioc->restart();
    for (int i = 0; i < 100 && ioc->poll() > 0; ++i) {
    }
  }

  std::optional<Error> err;
  {
    std::lock_guard l(core->mu);
    err = core->serve_error;
  }
  if (err && !core->stop_requested) return Fail(*err);
  return Ok();
}

namespace internal {
namespace {

// A blocking stream over fixed bytes that hands out at most `step` bytes per
// read, as a client sending its request in pieces.
class BytesStream {
 public:
  BytesStream(std::string_view bytes, size_t step) : rest_(bytes), step_(step) {}

  template <typename Buffers>
  size_t read_some(const Buffers& buffers, error_code& ec) {
    ec = {};
    if (rest_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    size_t n = asio::buffer_copy(buffers, asio::buffer(rest_.data(), std::min(rest_.size(), step_)));
    rest_.remove_prefix(n);
    return n;
  }

  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::string_view rest_;
  size_t step_;
};

}  // namespace

Result<Request> ParseRequestHead(std::string_view bytes, size_t max_header_bytes, size_t read_size) {
  BytesStream stream(bytes, std::max<size_t>(read_size, 1));
  beast::flat_buffer buffer;
  std::optional<RequestParser> parser;
  ResetParser(parser, max_header_bytes);
  error_code ec;
  bhttp::read_header(stream, buffer, *parser, ec);
  if (ec) return Fail(Error(ErrText(ec)));
  const auto& msg = parser->get();
  if (!ServedVersion(msg)) return Fail(Error("http version not supported"));
  Request req;
  FillRequest(msg, req);
  return req;
}

}  // namespace internal

}  // namespace zorvik::httpapi
