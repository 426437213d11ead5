// The HTTP/1.1 server over Boost.Beast and Asio: listening, accepting and
// the serve loop with its graceful shutdown (the files: transport_internal.h).
//
// Threads: `io_threads` threads run one io_context each; every connection
// lives on the context that accepted it and is read and written only
// asynchronously, so an idle, slow or half-open client costs a socket and a
// buffer, no thread. Handlers run on platform::WorkerPool, running_workers
// at once, heavy ones (ServeOptions::heavy) on a pool of their own with
// heavy_workers places, except those that `run_inline` allows on the I/O
// thread. A worker's writes are handed to the connection's strand;
// writes that stream (Flush, or more than kStreamThreshold bytes buffered)
// wait for the socket, which bounds the memory a slow reader can pin. An
// inline handler's writes never wait: it runs on the strand that would
// complete them.
#include <charconv>
#include <thread>

#include "internal/base/strings.h"
#include "internal/httpapi/transport_internal.h"

namespace zorvik::httpapi {
namespace transport_detail {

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
  StartConnection(shared_from_this(), std::move(sock), std::move(remote));
  Accept();
}

void IoThreads::Start(asio::io_context* ctx, std::function<void()> done) {
  std::lock_guard l(mu_);
  Slot& s = slots_.emplace_back();
  s.ctx = ctx;
  s.done = std::move(done);
  s.thread = std::thread([this, p = &s] { Run(p); });
}

void IoThreads::Run(Slot* s) {
  while (true) {
    s->ctx->run();
    std::lock_guard l(mu_);
    if (!s->renew) break;
    s->renew = false;
    s->ctx->restart();
    if (stopped_) {  // serving ends: this thread stays to the end
      --renewing_;
      continue;
    }
    // The fresh thread takes the context on once this one is gone.
    s->thread = std::thread([this, s, old = std::move(s->thread)]() mutable {
      old.join();
      bool last;
      {
        std::lock_guard g(mu_);
        last = --renewing_ == 0;
      }
      if (last) platform::ReturnFreeMemory();
      Run(s);
    });
    return;
  }
  s->done();
}

void IoThreads::Renew() {
  std::lock_guard l(mu_);
  if (stopped_ || renewing_ > 0) return;
  renewing_ = static_cast<int>(slots_.size());
  for (Slot& s : slots_) {
    s.renew = true;
    s.ctx->stop();  // run() returns between two handlers
  }
}

void IoThreads::StopRenewing() {
  std::lock_guard l(mu_);
  stopped_ = true;
}

void IoThreads::Join() {
  for (size_t i = 0;; ++i) {
    std::thread t;
    {
      std::lock_guard l(mu_);
      if (i >= slots_.size()) return;
      t = std::move(slots_[i].thread);
    }
    if (t.joinable()) t.join();
  }
}

namespace {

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
}  // namespace transport_detail

using namespace transport_detail;  // NOLINT: the transport's own names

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
  std::atomic<int> running{static_cast<int>(core->iocs.size())};
  for (auto& ioc : core->iocs) {
    guards.push_back(asio::make_work_guard(*ioc));
    core->io_threads->Start(ioc.get(), [&core, &running] {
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
  core->io_threads->StopRenewing();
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
  core->io_threads->Join();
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

}  // namespace zorvik::httpapi
