// The HTTP layer's own request and response types. Handlers see only these;
// the transport (transport.cpp) fills a Request from the wire and gives the
// handler a ResponseWriter bound to the connection. Tests drive handlers with a
// Request they build and a ResponseRecorder, without sockets.
#ifndef ZORVIK_INTERNAL_HTTPAPI_HTTP_H_
#define ZORVIK_INTERNAL_HTTPAPI_HTTP_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::httpapi {

// A header map with case-insensitive names. Entries keep the order in which
// they were added; a name may carry several values.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when the header is absent.
  std::string Get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with `value` (kept at the place of the
  // first one, or appended).
  void Set(std::string_view name, std::string value);
  // Adds one more value.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// The request body as a stream. The transport reads a bounded prefix of the
// body before the handler starts (so small bodies never make a handler wait
// on a slow client) and streams the rest on demand.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to `n` bytes into `buf`. 0 means the end of the body. An error
  // means the client went away, broke the framing or exceeded a time limit.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// One request. Built by the transport or, in tests, by hand (SetTarget,
// SetBody, ...). A Request belongs to the one thread that serves it.
class Request {
 public:
  Request();
  ~Request();
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;

  // Method in upper case as sent ("GET", "POST", ...).
  std::string method;
  // Request headers.
  Headers headers;
  // The peer address as "host:port" ("[::1]:5000" for IPv6).
  std::string remote_addr;
  // True when the request came over TLS.
  bool tls = false;

  // The request target as sent ("/api/x?y=1"). Setting it also sets the path
  // (percent-decoded), the raw path and the query. A target whose path has a
  // malformed escape keeps it undecoded in path().
  void SetTarget(std::string target);
  const std::string& target() const { return target_; }
  // The URL path, percent-decoded, without the query ("/api/version").
  const std::string& path() const { return path_; }
  // The path as sent (escapes kept); the router splits this one so that an
  // escaped "/" stays inside its segment.
  const std::string& raw_path() const { return raw_path_; }
  // The text after "?", as sent; "" when there is none.
  const std::string& raw_query() const { return raw_query_; }
  // The first value of a query parameter, "" when absent.
  std::string Query(std::string_view name) const;
  // Whether the query names the parameter (with or without a value).
  bool HasQuery(std::string_view name) const;
  // Every decoded name/value pair of the query, in order. Pairs that fail to
  // decode are skipped.
  const std::vector<std::pair<std::string, std::string>>& QueryPairs() const { return query_; }

  // Path values set by the router for the matched pattern's `{name}` and
  // `{name...}` segments (decoded); "" when the pattern has no such name.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);
  // The path as the access log writes it: path() unless the router replaced
  // a secret path value with "REDACTED" (RouteOptions::secret_path_values).
  const std::string& log_path() const { return log_path_.empty() ? path_ : log_path_; }
  void SetLogPath(std::string p) { log_path_ = std::move(p); }

  // --- Body -----------------------------------------------------------------
  // Replaces the body with fixed bytes (tests, and the transport for bodies it
  // has read whole).
  void SetBody(std::string body);
  // Replaces the body with a stream (the transport for large bodies).
  void SetBodyReader(std::unique_ptr<BodyReader> reader);
  // Reads from the body stream; 0 at its end.
  Result<size_t> ReadBody(char* buf, size_t n);
  // Reads the body up to `limit` bytes. More than `limit` bytes fail with
  // kBodyTooLarge ("http: request body too large"); the bytes read stay
  // consumed.
  Result<std::string> ReadBodyUpTo(size_t limit);
  // Caps the body stream at `limit` bytes from here on: a read that would go
  // past them fails with kBodyTooLarge at that point, and the bytes before
  // it are delivered as they come.
  void LimitBody(size_t limit);

  // --- Per-request context --------------------------------------------------
  // The user name the authentication guard established; the access log, which
  // sits outside the guard, reads it after the handler returned.
  void SetAuthUser(std::string user) { auth_user_ = std::move(user); }
  const std::string& auth_user() const { return auth_user_; }

  // A slot for one value of any type that guards hand to the handlers they
  // wrap (the session and account of the authentication guard).
  std::shared_ptr<void> context;

  // --- Cancellation ---------------------------------------------------------
  // True once the client has gone away (connection closed or broken) or the
  // server abandoned the request. Long handlers and event streams poll it.
  bool ClientGone() const;
  // Waits until the client is gone or `timeout` passed; true when gone.
  bool WaitClientGone(std::chrono::milliseconds timeout) const;
  // The transport installs its probe; without one ClientGone is false.
  struct GoneProbe {
    virtual ~GoneProbe() = default;
    virtual bool Gone() const = 0;
    virtual bool WaitGone(std::chrono::milliseconds timeout) const = 0;
  };
  void SetGoneProbe(std::shared_ptr<GoneProbe> probe) { gone_ = std::move(probe); }

  // --- Streaming ------------------------------------------------------------
  // Switches this request to progress limits: from now on its read and write
  // time limits only bound the waits on the client (no byte moved within the
  // transport's progress limit fails the request), and the time the handler
  // spends without waiting on the client (staging an export) does not count.
  // The router calls it for routes registered as streaming
  // (RouteOptions::streaming). Without a transport only the flag is set.
  void UseProgressLimits();
  bool progress_limits() const { return progress_limits_; }
  // The transport installs its control.
  struct StreamControl {
    virtual ~StreamControl() = default;
    virtual void UseProgressLimits() = 0;
  };
  void SetStreamControl(std::shared_ptr<StreamControl> c) { stream_ = std::move(c); }

 private:
  std::string target_;
  std::string path_;
  std::string raw_path_;
  std::string raw_query_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::vector<std::pair<std::string, std::string>> path_values_;
  std::string log_path_;
  std::unique_ptr<BodyReader> body_;
  std::string auth_user_;
  std::shared_ptr<GoneProbe> gone_;
  std::shared_ptr<StreamControl> stream_;
  bool progress_limits_ = false;
};

// "http: request body too large".
inline constexpr ErrorId kBodyTooLarge{"http: request body too large"};

// Where a handler writes its reply. Headers may be changed until the header
// is sent: by the first WriteHeader, or by the first Write or Flush (status
// 200 then). Write buffers; Flush pushes what is buffered to the client at
// once (event streams depend on it). A reply without an explicit
// Content-Length that is still all in the buffer when the handler returns is
// sent with a Content-Length; otherwise it is sent chunked. The header
// "Connection: close" makes the transport close the connection after the
// reply. For HEAD requests the body bytes are counted, not sent.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The response headers; changes after the header was sent have no effect.
  virtual Headers& Header() = 0;
  // Sends the status line and headers. Later calls are ignored.
  virtual void WriteHeader(int code) = 0;
  // Appends body bytes (sending the header with 200 first when needed).
  // Answers the count accepted, or an error when the client is gone.
  virtual Result<size_t> Write(std::string_view bytes) = 0;
  // Sends buffered bytes now; does nothing when nothing is buffered and the
  // header was sent already.
  virtual void Flush() = 0;
  // True once the status line and headers are fixed (WriteHeader, Write or
  // Flush called).
  virtual bool HeaderSent() const = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// An in-memory ResponseWriter for tests: records the status, the headers as
// they were when the header was sent, the body and the number of flushes.
class ResponseRecorder : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int code) override;
  Result<size_t> Write(std::string_view bytes) override;
  void Flush() override;
  bool HeaderSent() const override { return sent_; }

  // The status sent; 200 when only Write was called; 200 when nothing was
  // written at all (what the client receives then).
  int code() const { return sent_ ? code_ : 200; }
  // True when the handler called WriteHeader, Write or Flush.
  bool wrote() const { return sent_; }
  const std::string& body() const { return body_; }
  // The headers as sent (or as they stand, when nothing was sent).
  const Headers& headers() const { return sent_ ? sent_header_ : header_; }
  int flushes() const { return flushes_; }

 private:
  Headers header_;
  Headers sent_header_;
  bool sent_ = false;
  int code_ = 200;
  std::string body_;
  int flushes_ = 0;
};

// The reason phrase of a status code ("Not Found"); "" for unknown codes.
std::string_view StatusText(int code);

// A request for tests: method, target, optional body.
Request NewTestRequest(std::string method, std::string target, std::string body = "");

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_HTTP_H_
