// The HTTP/1.1 transport: listener, optional TLS, per-phase time limits,
// worker threads for handlers and graceful shutdown. The network library
// stays inside transport*.cpp; callers see only these types.
//
// Connections are read and written asynchronously on I/O threads; slow, idle
// or half-open clients cost a socket and a small buffer, never a handler
// thread. A request's handler runs on a worker thread of a pool whose
// threads are made as needed (handlers may block for minutes: a blocked one
// gives its place up, so it never delays another connection); at most
// running_workers run at once, and heavy handlers have a bounded class of
// their own. Requests that `run_inline` marks as short are served on the
// I/O thread itself, without that hand-off.
// Keep-alive HTTP/1.1 only; HTTP/2 is not offered.
#ifndef ZORVIK_INTERNAL_HTTPAPI_TRANSPORT_H_
#define ZORVIK_INTERNAL_HTTPAPI_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/log.h"
#include "internal/base/result.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

// A server-side TLS configuration: one certificate with its chain and the
// private key; TLS 1.2 at least; key-exchange groups X25519 then P-256; the
// rest at OpenSSL's defaults. Opaque; shared by every connection.
class TLSContext;

// Builds a TLS configuration from PEM bytes: `cert_pem` holds the certificate
// followed by any chain certificates, `key_pem` the private key. Fails when
// either does not parse or the key does not match the certificate.
Result<std::shared_ptr<TLSContext>> LoadTLSConfig(std::string_view cert_pem,
                                                  std::string_view key_pem);

// Reads the three files and builds the configuration: the certificate file
// (an error is returned), the chain file (appended after a line feed when it
// can be read, skipped when it cannot), the key file (an error is returned).
Result<std::shared_ptr<TLSContext>> LoadTLSFiles(const std::string& cert_path,
                                                 const std::string& key_path,
                                                 const std::string& chain_path);

struct ServeOptions {
  // "host:port"; "[::1]:port" for IPv6; ":port" or "0.0.0.0:port" for every
  // IPv4 address. Port 0 picks a free port (see on_listening).
  std::string address;
  // Serves every request; called on a worker thread, or on an I/O thread
  // where run_inline allows it.
  Handler handler;
  // Whether `handler` may serve this request on the I/O thread that read it.
  // Only for requests whose handler never waits: no commands, no locks that a
  // write may hold, no large or slow files, no sleeping, no WaitClientGone;
  // other connections of that thread wait while it runs. An inline reply is
  // buffered whole (Flush sends without waiting for the client). Asked on the
  // I/O thread for requests whose body was read whole before the handler
  // (the others always go to a worker), so it must be cheap and must not
  // block. Unset: every request goes to a worker.
  std::function<bool(const Request&)> run_inline;
  // Whether the request's handler is heavy: long on the CPU without waiting
  // (a listing of a large folder). Heavy requests run in a class of their
  // own, at most heavy_workers at once (the others queue, first come first
  // served), beside the running_workers of the other requests: a short
  // request never queues behind heavy ones, and heavy ones never take every
  // CPU. Asked on the I/O thread for every request not served inline, so it
  // must be cheap and must not block. Unset: no request is heavy.
  std::function<bool(const Request&)> heavy;
  // HTTPS when set.
  std::shared_ptr<TLSContext> tls;
  // The server's own messages (failed TLS handshakes, malformed requests, time
  // limits) become WARN records with the message text.
  Logger error_log;
  // Serving stops when a stop is requested.
  std::stop_token stop;
  // Called once, after the listener is bound and before the first accept,
  // with the bound address ("127.0.0.1:41234").
  std::function<void(const std::string& bound_address)> on_listening;

  // Time limits. header: the request line and headers, from the first byte
  // of the request (or the connection's start). read: the whole request, body
  // included, from the same start. write: the reply, within this time of the
  // end of the request headers (this also ends long event streams). idle: a
  // kept-alive connection waiting for its next request.
  std::chrono::milliseconds header_timeout{15'000};
  std::chrono::milliseconds read_timeout{300'000};
  std::chrono::milliseconds write_timeout{300'000};
  std::chrono::milliseconds idle_timeout{90'000};
  // For requests under progress limits (Request::UseProgressLimits): the
  // longest wait on the client, reading the body or writing the reply, with
  // no byte moved. Such requests have no whole-request read or write limit.
  std::chrono::milliseconds progress_timeout{60'000};
  // Requests in flight when the stop arrives get this long to finish.
  std::chrono::milliseconds shutdown_timeout{10'000};
  // Request line and headers together; larger ones get 431 and the
  // connection is closed.
  size_t max_header_bytes = 65'536;
  // The part of a body read before the handler starts; the rest, if any, is
  // streamed to the handler as it reads (Request::ReadBody). One byte over the
  // default JSON cap, so readJSON never waits on a slow client with its
  // default limit.
  size_t body_prefetch_bytes = (1 << 20) + 1;
  // Threads running the network I/O (and the inline handlers); 0 picks one
  // per CPU the process may run on.
  int io_threads = 0;
  // Handlers that run at once (platform::WorkerPool's places: the others
  // queue, first come first served; waits on the client or a command and
  // streaming replies give the place up); heavy ones are counted apart.
  // 0: one per CPU the process may run on. A bound near the CPUs keeps the
  // latency of a request steady under load: with every request running at
  // once, the kernel shares the CPUs among hundreds of threads and a short
  // request's time varies with every other's (bench/list_load.sh).
  int running_workers = 0;
  // Worker threads kept when idle (idle ones beyond it leave after 30 s,
  // and with them their allocator caches), and the most there may be
  // (handlers waiting on clients or commands included).
  int min_workers = 0;
  int max_workers = 4096;
  // Heavy handlers that run at once (as running_workers); 0: a third of the
  // CPUs the process may run on, at least one.
  int heavy_workers = 0;
};

// Listens, serves until `options.stop` is requested, then shuts down:
// stops accepting at once, closes idle connections, lets requests in flight
// finish within `shutdown_timeout` (what is still running then is abandoned:
// its connection is closed and its writes fail), and returns Ok. An error is
// returned when listening fails ("listen tcp 127.0.0.1:80: permission
// denied") or serving ends for another reason.
Result<void> ListenAndServeTransport(ServeOptions options);

namespace internal {
// Reads one request head from `bytes` as a connection does: the same parser
// set-up (head capped at `max_header_bytes`), the stream handing over at most
// `read_size` bytes per read, the same version check, and the Request the
// handler would get (method, target, headers; no body). Errors carry the
// parser's text. For the fuzz target.
Result<Request> ParseRequestHead(std::string_view bytes, size_t max_header_bytes, size_t read_size);
}  // namespace internal

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_TRANSPORT_H_
