// One connection, on its I/O thread's strand: the TLS handshake, reading
// request heads and bodies, handing the request to a worker (or running it
// inline), writing what the worker sends, the per-phase time limits,
// lingering and closing.
//
// Every connection holds the shared Core (io_context, pool, options); the
// worker running a request holds its connection. After the stop,
// connections still busy when the shutdown limit passes are "abandoned":
// their sockets are closed and every later write or body read of their
// handler fails at once, so an abandoned handler never touches the stopped
// io_context.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "internal/httpapi/transport_internal.h"

namespace zorvik::httpapi::transport_detail {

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
  // Released before the scope ends: at its end the task may wait its turn,
  // never with the connection's lock held.
  platform::ScopedBlocking on_client;
  cv_.wait(l, [&] { return op->done || abandoned_; });
  bool ok = op->done && op->ok;
  l.unlock();
  return ok;
}

Result<std::string> ConnBase::ReadBodyChunk(size_t n) {
  auto op = std::make_shared<BodyOp>();
  op->n = n;
  std::unique_lock l(mu_);
  if (abandoned_ || closed_ || gone_) return Fail(Error("http: connection closed"));
  PostBodyRead(op);
  platform::ScopedBlocking on_client;  // ends after the lock is released, as in Send
  cv_.wait(l, [&] { return op->done || abandoned_; });
  l.unlock();
  if (!op->done) return Fail(Error("http: connection closed"));
  if (op->err) return Fail(*op->err);
  return std::move(op->data);
}

bool ConnBase::Gone() {
  std::lock_guard l(mu_);
  return gone_;
}

bool ConnBase::WaitGone(std::chrono::milliseconds timeout) {
  platform::ScopedBlocking on_client;
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] { return gone_; });
}

// The request's view of its connection: whether the client left, and the

namespace {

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
  //
  // Why not beast::tcp_stream's deadlines: its expiry is one value for the
  // next reads and writes, armed before each operation, and it closes the
  // socket when it passes. Here the read side (the probe read that notices
  // a client gone, the head, the body) and the write side (the reply) run
  // at once under different limits that span many operations (the head's
  // from the accept, the body's from the request's start, the reply's from
  // the end of the head), the probe read has none while a reply is written,
  // a passed limit must be told apart by phase for its message (and an
  // idle one closes quietly), and a TLS stream would need the timer below
  // its TLS layer. Two plain timers with moving deadlines do all of that.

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
    bool heavy = core_->opts.heavy && core_->opts.heavy(*req);
    (heavy ? core_->heavy_pool : core_->pool)
        .Submit([self, req, head, http11, keep] { self->Serve(*req, head, http11, keep, false); });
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

template <bool kTLS>
void Conn<kTLS>::Serve(Request& req, bool head, bool http11, bool keep_alive, bool on_io_thread) {
  ServeRequest(*this, *core_, remote_, req, head, http11, keep_alive, on_io_thread);
}

}  // namespace

void StartConnection(const std::shared_ptr<Core>& core, tcp::socket sock, std::string remote) {
  if (core->opts.tls) {
    auto c = std::make_shared<Conn<true>>(core, std::move(sock), std::move(remote), &core->opts.tls->ctx);
    core->Register(c);
    asio::dispatch(c->executor(), [c] { c->Start(); });
  } else {
    auto c = std::make_shared<Conn<false>>(core, std::move(sock), std::move(remote), nullptr);
    core->Register(c);
    asio::dispatch(c->executor(), [c] { c->Start(); });
  }
}

}  // namespace zorvik::httpapi::transport_detail
