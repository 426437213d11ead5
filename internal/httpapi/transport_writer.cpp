// Running a handler and framing its reply: status line, headers, a
// Content-Length or chunked body, and when the connection may be kept.
#include <time.h>

#include <charconv>

#include "internal/httpapi/transport_internal.h"

namespace zorvik::httpapi::transport_detail {
namespace {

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
    // A handler that flushes streams (events, a terminal): long-lived, it
    // leaves the bounded places of the short requests.
    if (!on_io_thread_) platform::LeavePlace();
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

}  // namespace

void ServeRequest(ConnBase& conn, Core& core, const std::string& remote, Request& req, bool head,
                  bool http11, bool keep_alive, bool on_io_thread) {
  ConnWriter w(conn, core, head, http11, keep_alive, on_io_thread);
  try {
    core.opts.handler(w, req);
  } catch (const std::exception& e) {
    core.Warn(fmt::format("http: panic serving {}: {}", remote, e.what()));
    conn.Abort();
    return;
  } catch (...) {
    core.Warn(fmt::format("http: panic serving {}: unknown exception", remote));
    conn.Abort();
    return;
  }
  w.Finish();
}

}  // namespace zorvik::httpapi::transport_detail
