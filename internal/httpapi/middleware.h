// The handler chain every request passes before the route multiplexer:
// recoverer(securityHeaders(requestLog(mux))), and the client address.
#ifndef ZORVIK_INTERNAL_HTTPAPI_MIDDLEWARE_H_
#define ZORVIK_INTERNAL_HTTPAPI_MIDDLEWARE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/log.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

// Catches every exception escaping `next`: logs ERROR "panic" on `log` with
// `err` (the exception's text), `path` (the URL path) and `stack` (the stack
// trace where it was thrown), then answers 500 {"error":{"code":"internal",
// "message":"internal server error"}}; when the reply had already started the
// error object is appended and the status stays. The process keeps serving.
// AbortReply (servefile.h) is passed on untouched, for the transport to drop
// the connection.
Handler recoverer(Handler next, Logger log);

// Sets the fixed security headers on every response (replacing earlier
// values), plus Strict-Transport-Security when the request came over TLS,
// then calls `next`.
Handler securityHeaders(Handler next);

// The path as the logs write it: Request::log_path (no query, secret path
// values masked), except that a path under "/api/git/webhook/" (in clean
// form) keeps only its first two segments there, account and repository,
// and shows "REDACTED" for the rest, whether or not a route matched it.
std::string LoggedPath(const Request& r);

// Logs INFO "http" with method, path (LoggedPath), status (0 when nothing was written), bytes, ms, ip and
// user (Request::auth_user) after `next` returns, for paths under "/api/" and
// "/CMD_"; other paths pass unlogged. A request whose handler threw is not
// logged here (the recoverer's "panic" record stands for it).
Handler requestLog(Handler next, Logger log, bool trust_proxy);

// The response writer the access log puts before the real one: records the
// status and the body bytes written.
class statusWriter : public ResponseWriter {
 public:
  explicit statusWriter(ResponseWriter& inner) : inner_(inner) {}
  Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int code) override;
  Result<size_t> Write(std::string_view bytes) override;
  void Flush() override { inner_.Flush(); }
  bool HeaderSent() const override { return inner_.HeaderSent(); }

  // The status sent, 0 until something was written.
  int status() const { return status_; }
  // Body bytes written so far.
  int64_t bytes() const { return bytes_; }

 private:
  ResponseWriter& inner_;
  int status_ = 0;
  int64_t bytes_ = 0;
};

// The client address: the peer's host (the whole peer address when it has no
// port). With `trust_proxy` and a peer of exactly 127.0.0.1 or ::1, the
// right-most entry of X-Forwarded-For (the one the local proxy appended; the
// entries before it are the client's own claims) when it parses as an IP
// address, in canonical form.
std::string clientIP(const Request& r, bool trust_proxy);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_MIDDLEWARE_H_
