// The catch-all route and the embedded front end: unregistered API and legacy
// paths are kept out of the application; every other path gets a file of the
// tree or index.html, so the application's own router resolves it.
#include "internal/httpapi/static.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "internal/base/buildinfo.h"
#include "internal/base/strings.h"
#include "internal/da/root.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/legacy.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {
namespace {

constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kNoCache = "no-cache";

std::string_view Extension(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return name.substr(dot);
}

// Seconds since the epoch of an HTTP date (IMF-fixdate), or -1.
int64_t ParseHTTPDate(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return -1;
  return static_cast<int64_t>(timegm(&tm));
}

std::string FormatHTTPDate(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The build time: the modification time of every embedded file.
int64_t BuildSeconds() {
  static const int64_t secs = [] {
    std::tm tm{};
    const char* end = strptime(BuildTime(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return end == nullptr ? int64_t{-1} : static_cast<int64_t>(timegm(&tm));
  }();
  return secs;
}

// Whether an If-None-Match list names `etag` (weak comparison) or is "*".
bool ETagListMatches(std::string_view list, std::string_view etag) {
  for (std::string part : Split(list, ",")) {
    std::string_view t = TrimSpace(part);
    if (t == "*") return true;
    if (t.starts_with("W/")) t.remove_prefix(2);
    std::string_view e = etag;
    if (e.starts_with("W/")) e.remove_prefix(2);
    if (!t.empty() && t == e) return true;
  }
  return false;
}

// The bytes sent for one request: the file's content, or one of its
// compressed copies with its own tag and the coding for Content-Encoding.
struct Representation {
  std::string_view data;
  std::string_view etag;
  std::string_view coding;  // "" for the content as it is
};

// A qvalue ("0", "0.5", "1.000") in thousandths, or -1 when it does not parse.
int ParseQValue(std::string_view s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return -1;
  int q = (s[0] - '0') * 1000;
  if (s.size() == 1) return q;
  if (s[1] != '.' || s.size() > 5) return -1;
  int scale = 100;
  for (char c : s.substr(2)) {
    if (c < '0' || c > '9') return -1;
    q += (c - '0') * scale;
    scale /= 10;
  }
  return q <= 1000 ? q : -1;
}

// The representation of `f` that the request's Accept-Encoding prefers.
// A compressed copy goes out when its coding (or "*") has a non-zero q-value
// and the content as it is ("identity", or "*" when identity is not named)
// is not rated strictly higher; brotli wins a tie with gzip, being smaller.
// Without the header, or with none of the file's codings acceptable, the
// content goes out as it is (even when identity is refused: a reply the
// client may not decode is no better than this one). An element whose
// q-value does not parse is ignored; the first mention of a coding counts.
Representation Select(const Request& r, const web::File& f) {
  const Representation plain{f.data, f.etag, ""};
  if (f.gzip.data.empty() && f.brotli.data.empty()) return plain;
  std::vector<std::string> fields = r.headers.Values("Accept-Encoding");
  int gzip = -1, brotli = -1, identity = -1, any = -1;  // thousandths; -1 unnamed
  for (const std::string& field : fields) {
    for (const std::string& element : Split(field, ",")) {
      Cut c = CutString(TrimSpace(element), ";");
      std::string coding = ToLower(TrimSpace(c.before));
      if (coding.empty()) continue;
      int q = 1000;
      if (c.found) {
        for (const std::string& param : Split(c.after, ";")) {
          Cut kv = CutString(TrimSpace(param), "=");
          if (ToLower(TrimSpace(kv.before)) == "q") q = ParseQValue(TrimSpace(kv.after));
        }
      }
      if (q < 0) continue;
      int* slot = coding == "gzip" || coding == "x-gzip" ? &gzip
                  : coding == "br"                       ? &brotli
                  : coding == "identity"                 ? &identity
                  : coding == "*"                        ? &any
                                                         : nullptr;
      if (slot != nullptr && *slot < 0) *slot = q;
    }
  }
  auto rated = [&](int q) { return q >= 0 ? q : std::max(any, 0); };
  const int q_brotli = f.brotli.data.empty() ? 0 : rated(brotli);
  const int q_gzip = f.gzip.data.empty() ? 0 : rated(gzip);
  const int best = std::max(q_brotli, q_gzip);
  const int q_identity = identity >= 0 ? identity : any;
  if (best == 0 || q_identity > best) return plain;
  if (q_brotli >= q_gzip) return {f.brotli.data, f.brotli.etag, "br"};
  return {f.gzip.data, f.gzip.etag, "gzip"};
}

// True when the conditional headers say the client's copy is current.
bool NotModified(const Request& r, std::string_view etag) {
  std::string inm = r.headers.Get("If-None-Match");
  if (!inm.empty()) return ETagListMatches(inm, etag);
  std::string ims = r.headers.Get("If-Modified-Since");
  if (ims.empty() || BuildSeconds() < 0) return false;
  int64_t t = ParseHTTPDate(ims);
  return t >= 0 && BuildSeconds() <= t;
}

struct ByteRange {
  size_t start = 0;
  size_t length = 0;
};

enum class RangeResult { kNone, kOne, kUnsatisfiable };

// Parses a Range header against `size`. Only a single range is honoured; a
// list of several, or a header that does not parse, serves the whole file.
RangeResult ParseRange(std::string_view h, size_t size, ByteRange* out) {
  if (!h.starts_with("bytes=")) return RangeResult::kNone;
  std::string_view spec = TrimSpace(h.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeResult::kNone;
  Cut c = CutString(spec, "-");
  if (!c.found) return RangeResult::kNone;
  auto num = [](std::string_view s, uint64_t* v) {
    if (s.empty() || s.size() > 18) return false;
    uint64_t n = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return false;
      n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    *v = n;
    return true;
  };
  std::string_view a = TrimSpace(c.before), b = TrimSpace(c.after);
  uint64_t first = 0, last = 0;
  if (a.empty()) {
    // A suffix: the last N bytes.
    if (!num(b, &last)) return RangeResult::kNone;
    if (last == 0 || size == 0) return RangeResult::kUnsatisfiable;
    if (last > size) last = size;
    *out = {size - last, static_cast<size_t>(last)};
    return RangeResult::kOne;
  }
  if (!num(a, &first)) return RangeResult::kNone;
  if (first >= size) return RangeResult::kUnsatisfiable;
  if (b.empty()) {
    last = size - 1;
  } else {
    if (!num(b, &last) || last < first) return RangeResult::kNone;
    if (last >= size) last = size - 1;
  }
  *out = {static_cast<size_t>(first), static_cast<size_t>(last - first + 1)};
  return RangeResult::kOne;
}

// An If-Range that does not name the representation voids the Range header.
bool RangeAllowed(const Request& r, std::string_view etag) {
  std::string ir = r.headers.Get("If-Range");
  if (ir.empty()) return true;
  if (ir.starts_with("\"")) return ir == etag;
  int64_t t = ParseHTTPDate(ir);
  return t >= 0 && t == BuildSeconds();
}

// A file with compressed copies answers by Accept-Encoding, so every reply
// about it says so to caches, the identity one included.
void SetVary(Headers& h, const web::File& f) {
  if (!f.gzip.data.empty() || !f.brotli.data.empty()) h.Add("Vary", "Accept-Encoding");
}

void WriteBody(ResponseWriter& w, const Request& r, const Representation& rep) {
  if (!rep.coding.empty()) w.Header().Set("Content-Encoding", std::string(rep.coding));
  w.Header().Set("Content-Length", std::to_string(rep.data.size()));
  w.WriteHeader(200);
  if (r.method != "HEAD") (void)w.Write(rep.data);
}

}  // namespace

std::string ContentTypeByExtension(std::string_view name) {
  std::string ext = ToLower(Extension(name));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},
  };
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return std::string(t);
  }
  return "application/octet-stream";
}

void ServeEmbeddedFile(ResponseWriter& w, Request& r, std::string_view name, const web::File& f) {
  if (r.path().ends_with("/index.html")) {
    // The file server's canonical form: the directory, not its index file.
    std::string loc = "./";
    if (!r.raw_query().empty()) loc += "?" + r.raw_query();
    w.Header().Set("Location", loc);
    w.WriteHeader(301);
    return;
  }
  // Conditions and ranges apply to the representation chosen: a compressed
  // copy has its own tag, and a range counts bytes of the compressed copy (as
  // HTTP has it for a reply with Content-Encoding), so that a resumed or
  // revalidated download gets the same bytes it started with.
  const Representation rep = Select(r, f);
  Headers& h = w.Header();
  SetVary(h, f);
  h.Set("ETag", std::string(rep.etag));
  if (BuildSeconds() >= 0) h.Set("Last-Modified", FormatHTTPDate(BuildSeconds()));
  if (NotModified(r, rep.etag)) {
    w.WriteHeader(304);
    return;
  }
  h.Set("Content-Type", ContentTypeByExtension(name));
  h.Set("Accept-Ranges", "bytes");
  std::string range = r.headers.Get("Range");
  if (!range.empty() && RangeAllowed(r, rep.etag)) {
    ByteRange br;
    switch (ParseRange(range, rep.data.size(), &br)) {
      case RangeResult::kNone:
        break;
      case RangeResult::kUnsatisfiable:
        h.Set("Content-Range", fmt::format("bytes */{}", rep.data.size()));
        writeErrorText(w, 416, "invalid range: failed to overlap");
        return;
      case RangeResult::kOne:
        if (!rep.coding.empty()) h.Set("Content-Encoding", std::string(rep.coding));
        h.Set("Content-Range",
              fmt::format("bytes {}-{}/{}", br.start, br.start + br.length - 1, rep.data.size()));
        h.Set("Content-Length", std::to_string(br.length));
        w.WriteHeader(206);
        if (r.method != "HEAD") (void)w.Write(rep.data.substr(br.start, br.length));
        return;
    }
  }
  WriteBody(w, r, rep);
}

void writeErrorText(ResponseWriter& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.Header().Del("Content-Length");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

Handler Server::rootHandler(Handler next) const {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    // An unclean path ("/x/../api/y") counts for the API by its clean form too,
    // so that it gets the API's answer, never the front end.
    const std::string clean = CleanDecodedPath(r.raw_path());
    auto under = [&](std::string_view prefix) {
      return r.path().starts_with(prefix) || clean.starts_with(prefix);
    };
    if (under("/api/")) {
      writeError(w, 404, "not_found", "no such endpoint");
      return;
    }
    if (under("/CMD_")) {
      legacyError(w, r, "Unknown command", "This command is not implemented by ZorvikPanel yet");
      return;
    }
    next(w, r);
  };
}

Handler Server::spaHandler() const {
  const web::FileTree* tree = static_;
  return [tree](ResponseWriter& w, Request& r) {
    if (r.method != "GET" && r.method != "HEAD") {
      writeError(w, 405, "method_not_allowed", "");
      return;
    }
    // Cleaned against the root: ".." never leaves the tree.
    std::string name = da::CleanPath("/" + r.path()).substr(1);
    if (name.empty()) name = "index.html";
    if (const web::File* f = tree->Find(name)) {
      w.Header().Set("Cache-Control",
                     std::string(name.starts_with("assets/") ? kImmutable : kNoCache));
      ServeEmbeddedFile(w, r, name, *f);
      return;
    }
    const web::File* index = tree->Find("index.html");
    if (index == nullptr) {
      writeErrorText(w, 404, "404 page not found");
      return;
    }
    SetVary(w.Header(), *index);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.Header().Set("Cache-Control", std::string(kNoCache));
    WriteBody(w, r, Select(r, *index));
  };
}

}  // namespace zorvik::httpapi
