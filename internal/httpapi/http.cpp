/*
 * Implements the request and response types that handlers work with, independent of any socket.
 * SetTarget splits and decodes the target once, and the path and query accessors then read the
 * stored parts. The body is a single replaceable reader: SetBody or SetBodyReader installs it and
 * LimitBody wraps the one in place, so a cap has to be set after the body. Cancellation and
 * progress limits are passed on to objects installed from outside, and ResponseRecorder keeps a
 * reply in memory for tests.
 */
#include "internal/httpapi/http.h"

#include <algorithm>
#include <cstring>

#include "internal/base/strings.h"

namespace zorvik::httpapi {
namespace {

// An in-memory body.
class StringBody : public BodyReader {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // pos_ never passes the size, so the subtraction cannot wrap. Five bytes read with n = 3 come
    // back as 3, 2 and then 0, and that 0 marks the end of the body.
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace

// --- Headers ------------------------------------------------------------------

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (EqualFold(k, name)) return v;
  }
  // An absent header and one with an empty value look the same here; Has tells them apart.
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return EqualFold(e.first, name); });
}

void Headers::Set(std::string_view name, std::string value) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return EqualFold(e.first, name); });
  if (it == entries_.end()) {
    entries_.emplace_back(std::string(name), std::move(value));
    return;
  }
  // The entry keeps its place and the spelling of its name. With A=1, B=2, a=3, setting "a" to 9
  // leaves A=9, B=2.
  it->second = std::move(value);
  // Removal starts behind the updated entry; from the beginning it would delete the value just
  // stored.
  auto first = it + 1;
  entries_.erase(std::remove_if(first, entries_.end(),
                                [&](const Entry& e) { return EqualFold(e.first, name); }),
                 entries_.end());
}

void Headers::Add(std::string_view name, std::string value) {
  entries_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return EqualFold(e.first, name); }),
                 entries_.end());
}


// --- Request ------------------------------------------------------------------

Request::Request() = default;
Request::~Request() = default;
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

void Request::SetTarget(std::string target) {
  target_ = std::move(target);
  // The views below point into target_, so it must not change until the parts have been copied
  // out.
  std::string_view t = target_;
  size_t q = t.find('?');
  std::string_view raw_path = t.substr(0, q);
  raw_query_ = q == std::string_view::npos ? "" : std::string(t.substr(q + 1));
  // Strip a fragment that a careless client sent along.
  if (size_t h = raw_query_.find('#'); h != std::string::npos) raw_query_.resize(h);
  if (q == std::string_view::npos) {
    if (size_t h = raw_path.find('#'); h != std::string_view::npos) raw_path = raw_path.substr(0, h);
  }
  // An absolute-form target ("http://host/path") is reduced to its path.
  if (raw_path.starts_with("http://") || raw_path.starts_with("https://")) {
    size_t scheme_end = raw_path.find("//") + 2;
    size_t slash = raw_path.find('/', scheme_end);
    raw_path = slash == std::string_view::npos ? std::string_view("/") : raw_path.substr(slash);
  }
  raw_path_ = std::string(raw_path);
  auto decoded = PathUnescape(raw_path_);
  path_ = decoded ? std::move(*decoded) : raw_path_;
  // A replaced log path belongs to the previous target; if kept, log_path() would go on reporting
  // it.
  log_path_.clear();

  query_.clear();
  std::string_view rest = raw_query_;
  // "a=1&&b" yields the parts "a=1", "" and "b". The empty one is skipped, and "b" is stored with
  // an empty value, so HasQuery finds it.
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto k = QueryUnescape(part.substr(0, eq));
    auto v = QueryUnescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!k || !v) continue;
    query_.emplace_back(std::move(*k), std::move(*v));
  }
}

// Parameter names are compared by exact case, unlike header names.
std::string Request::Query(std::string_view name) const {
  for (const auto& [k, v] : query_) {
    if (k == name) return v;
  }
  return "";
}

bool Request::HasQuery(std::string_view name) const {
  return std::any_of(query_.begin(), query_.end(), [&](const auto& p) { return p.first == name; });
}

std::string Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : path_values_) {
    if (k == name) return v;
  }
  return "";
}

// Setting a name again overwrites its value, so each name occurs at most once.
void Request::SetPathValue(std::string name, std::string value) {
  for (auto& [k, v] : path_values_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::move(name), std::move(value));
}

void Request::SetBody(std::string body) { body_ = std::make_unique<StringBody>(std::move(body)); }

void Request::SetBodyReader(std::unique_ptr<BodyReader> reader) { body_ = std::move(reader); }

Result<size_t> Request::ReadBody(char* buf, size_t n) {
  // A zero-length read gives the same answer as the end of the body, so callers that look for the
  // end must ask for at least one byte.
  if (!body_ || n == 0) return size_t{0};
  return body_->Read(buf, n);
}

Result<std::string> Request::ReadBodyUpTo(size_t limit) {
  std::string out;
  char buf[16384];
  while (true) {
    // Asks for up to one byte more than the limit allows, which is how an oversized body is
    // noticed. With a limit of 10 and 10 bytes held, want is 1: reading nothing means the body
    // fits, reading a byte means it is too large.
    size_t want = std::min(sizeof buf, limit + 1 - out.size());
    size_t n = TRY(ReadBody(buf, want));
    if (n == 0) return out;
    out.append(buf, n);
    if (out.size() > limit) return Fail(kBodyTooLarge);
  }
}

namespace {

// The body behind Request::LimitBody.
class LimitedBody : public BodyReader {
 public:
  LimitedBody(std::unique_ptr<BodyReader> inner, size_t limit)
      : inner_(std::move(inner)), left_(limit) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // LimitBody may wrap a request that has no body, so inner_ can be null; that reads as an empty
    // body.
    if (!inner_ || n == 0) return size_t{0};
    if (left_ == 0) {
      // Only a byte beyond the cap is an error, not a body of exactly the cap.
      char probe;
      size_t got = TRY(inner_->Read(&probe, 1));
      if (got == 0) return size_t{0};
      return Fail(kBodyTooLarge);
    }
    size_t got = TRY(inner_->Read(buf, std::min(n, left_)));
    // Subtracts what arrived and not what was asked for, because the inner reader may return less.
    left_ -= got;
    return got;
  }

 private:
  std::unique_ptr<BodyReader> inner_;
  size_t left_;
};

}  // namespace

void Request::LimitBody(size_t limit) {
  // Calls nest: a second cap wraps the first, so the one with fewer bytes left takes effect and a
  // later call cannot raise the limit.
  body_ = std::make_unique<LimitedBody>(std::move(body_), limit);
}

void Request::UseProgressLimits() {
  // The control is told once, on the first call. One installed after that is not informed, so it
  // has to be in place before.
  if (progress_limits_) return;
  progress_limits_ = true;
  if (stream_) stream_->UseProgressLimits();
}

bool Request::ClientGone() const { return gone_ && gone_->Gone(); }

// Without a probe this returns at once and does not wait out the timeout, so a loop that relies on
// it for its pause gets none.
bool Request::WaitClientGone(std::chrono::milliseconds timeout) const {
  if (!gone_) {
    // No connection behind this request: nothing can end it early.
    return false;
  }
  return gone_->WaitGone(timeout);
}

Request NewTestRequest(std::string method, std::string target, std::string body) {
  Request r;
  r.method = std::move(method);
  r.SetTarget(std::move(target));
  // Uses the host:port form that remote_addr requires, with an address from the range reserved for
  // documentation.
  r.remote_addr = "192.0.2.1:1234";
  r.SetBody(std::move(body));
  return r;
}

// --- ResponseRecorder ------------------------------------------------------------

void ResponseRecorder::WriteHeader(int code) {
  if (sent_) return;
  sent_ = true;
  code_ = code;
  // Takes a copy, so changes made through Header() afterwards do not show up in headers(), just as
  // they would not reach a client.
  sent_header_ = header_;
}

Result<size_t> ResponseRecorder::Write(std::string_view bytes) {
  if (!sent_) WriteHeader(200);
  body_.append(bytes);
  return bytes.size();
}

void ResponseRecorder::Flush() {
  // Flushing before anything was written fixes the status at 200, and a later WriteHeader is then
  // ignored.
  if (!sent_) WriteHeader(200);
  ++flushes_;
}

// The result points to string literals and stays valid indefinitely. Callers have to cope with ""
// for codes that are not listed.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace zorvik::httpapi
