/*
 * Answers one HTTP request from an already open file descriptor, choosing between the whole
 * content, one part, several parts, a not-modified reply and an error. ServeFileContent drives it:
 * the date and tag conditions come first, then ParseRanges turns the Range header into clamped
 * start and length pairs, and CopyRange streams the bytes with pread. The full body length is
 * worked out before the status line goes out, since Content-Length has to be set by then. The
 * helpers keep no state between calls.
 */
#include "internal/httpapi/servefile.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal/base/strings.h"

namespace zorvik::httpapi {
namespace {

// One satisfiable range, already clamped to the file, so length is at least 1. HTTP names the last
// byte inclusively, hence the minus one: start 16 and length 4 of a 20-byte file print as "bytes
// 16-19/20".
struct Range {
  int64_t start = 0;
  int64_t length = 0;
  std::string ContentRange(int64_t size) const {
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

// kNone means there is no range to honour and the whole file is sent. kBad (malformed) and
// kNoOverlap (nothing inside the file) stay apart here, though the caller answers both with 416.
enum class Parsed { kNone, kRanges, kBad, kNoOverlap };

// At most 18 digits: any position of a real file, never an overflow.
bool Digits(std::string_view s, int64_t* out) {
  if (s.size() > 18) return false;
  const std::optional<uint64_t> v = ParseUint64(s);
  if (!v) return false;
  *out = static_cast<int64_t>(*v);
  return true;
}

// Strips spaces and tabs at both ends. The result is a view into the caller's text and must not
// outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Range header against `size`, as RFC 9110 reads it.
Parsed ParseRanges(std::string_view h, int64_t size, std::vector<Range>* out) {
  // The unit is matched with case significant; another unit such as "items=0-1" is ignored, not
  // refused.
  if (!h.starts_with("bytes=")) return Parsed::kNone;
  h.remove_prefix(6);
  bool any_overlap = false;
  size_t i = 0;
  // The bound includes h.size() so that a trailing comma yields one last empty item, which is
  // skipped. The loop ends because i moves past the comma or past the end on each pass.
  while (i <= h.size()) {
    size_t j = h.find(',', i);
    if (j == std::string_view::npos) j = h.size();
    std::string_view item = Trim(h.substr(i, j - i));
    i = j + 1;
    if (item.empty()) continue;
    size_t dash = item.find('-');
    if (dash == std::string_view::npos) return Parsed::kBad;
    std::string_view a = Trim(item.substr(0, dash)), b = Trim(item.substr(dash + 1));
    Range r;
    if (a.empty()) {
      // The last b bytes.
      int64_t n;
      if (!Digits(b, &n)) return Parsed::kBad;
      // A suffix of zero bytes, or one of an empty file, selects nothing. It is passed over like a
      // range past the end, so other items can still succeed.
      if (n == 0 || size == 0) continue;
      if (n > size) n = size;
      r.start = size - n;
      r.length = n;
    } else {
      int64_t first;
      if (!Digits(a, &first)) return Parsed::kBad;
      int64_t last = size - 1;
      if (!b.empty()) {
        // A reversed pair such as 5-2 makes the whole header malformed, even when other items are
        // fine.
        if (!Digits(b, &last) || last < first) return Parsed::kBad;
      }
      if (first >= size) continue;  // not satisfiable; others may be
      // An end past the file is cut back: 18-99 of 20 bytes becomes 18-19, length 2.
      if (last >= size) last = size - 1;
      r.start = first;
      r.length = last - first + 1;
    }
    any_overlap = true;
    out->push_back(r);
  }
  if (!any_overlap) return Parsed::kNoOverlap;
  return Parsed::kRanges;
}

// Copies [start, start+length) of fd to w; false when it stopped early.
bool CopyRange(ResponseWriter& w, int fd, int64_t start, int64_t length) {
  // Memory use stays at one 256 KiB buffer whatever the range length. pread takes an explicit
  // offset and leaves the descriptor's own position alone, so parts can be read in any order.
  std::vector<char> buf(256 * 1024);
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    ssize_t n = pread(fd, buf.data(), want, start);
    // An interrupted read is retried. A result of 0 means the file ended before the promised
    // length, which counts as stopping early.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) return false;
    start += n;
    length -= n;
  }
  return true;
}

// Makes 30 hex digits for the multipart delimiter. Time, process id and a stack address seed a
// linear congruential generator, and each digit comes from bits 59 to 62, as the low bits of such
// a generator repeat quickly.
std::string Boundary() {
  static const char kHex[] = "0123456789abcdef";
  std::string b;
  uint64_t x = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 20) ^
               reinterpret_cast<uintptr_t>(&b);
  for (int i = 0; i < 30; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    b += kHex[(x >> 59) & 15];
  }
  return b;
}

// Sends a short plain-text error, replacing the Content-Type the caller had set for the file;
// other headers already set stay.
void Status(ResponseWriter& w, int code, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("Content-Length", std::to_string(text.size()));
  w.WriteHeader(code);
  (void)w.Write(text);
}

// The not-modified reply keeps only the validators.
void NotModified(ResponseWriter& w) {
  w.Header().Del("Content-Type");
  w.Header().Del("Content-Length");
  w.Header().Del("Content-Disposition");
  w.WriteHeader(304);
}

bool IsGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

}  // namespace

std::string FormatHTTPTime(time_t t) {
  struct tm u = {};
  gmtime_r(&t, &u);
  char buf[64];
  // The day and month names follow the process locale, so the English names HTTP requires depend
  // on the C locale being in effect.
  strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &u);
  return buf;
}

std::optional<time_t> ParseHTTPTime(std::string_view text) {
  std::string s(Trim(text));
  for (const char* fmt :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    struct tm u = {};
    const char* end = strptime(s.c_str(), fmt, &u);
    // The form must consume the whole text, so trailing characters rule it out. timegm reads the
    // fields as UTC, whatever the machine's time zone.
    if (end != nullptr && *end == '\0') return timegm(&u);
  }
  return std::nullopt;
}

void ServeFileContent(ResponseWriter& w, const Request& r, int fd, int64_t size, time_t mtime) {
  Headers& h = w.Header();
  // Set before the conditions are checked, so a 304 carries it too.
  if (mtime > 0) h.Set("Last-Modified", FormatHTTPTime(mtime));

  // Preconditions. No entity tags are made for files, so only "*" matches.
  std::string im = r.headers.Get("If-Match");
  if (!im.empty()) {
    if (Trim(im) != "*") return Status(w, 412, "Precondition Failed\n");
  } else if (mtime > 0) {
    // An unreadable date gives no value, and the condition is then ignored.
    if (auto t = ParseHTTPTime(r.headers.Get("If-Unmodified-Since")); t && mtime > *t) {
      return Status(w, 412, "Precondition Failed\n");
    }
  }
  std::string inm = r.headers.Get("If-None-Match");
  // A tag other than "*" cannot match, so the file is served, and If-Modified-Since is not
  // consulted.
  if (!inm.empty()) {
    if (Trim(inm) == "*") {
      if (IsGetOrHead(r)) return NotModified(w);
      return Status(w, 412, "Precondition Failed\n");
    }
  } else if (mtime > 0 && IsGetOrHead(r)) {
    if (auto t = ParseHTTPTime(r.headers.Get("If-Modified-Since")); t && mtime <= *t) {
      return NotModified(w);
    }
  }

  h.Set("Accept-Ranges", "bytes");
  std::string range = r.headers.Get("Range");
  std::string if_range = r.headers.Get("If-Range");
  if (!range.empty() && !if_range.empty()) {
    auto t = ParseHTTPTime(if_range);
    // The date must equal mtime exactly; otherwise the client's partial copy is of another state
    // and the whole file is sent.
    if (!t || mtime <= 0 || *t != mtime) range.clear();
  }
  std::vector<Range> ranges;
  Parsed p = range.empty() ? Parsed::kNone : ParseRanges(range, size, &ranges);
  if (p == Parsed::kBad || p == Parsed::kNoOverlap) {
    h.Set("Content-Range", fmt::format("bytes */{}", size));
    return Status(w, 416, "Range Not Satisfiable\n");
  }
  if (p == Parsed::kRanges) {
    int64_t total = 0;
    for (const Range& x : ranges) total += x.length;
    // Overlapping ranges could multiply the reply: 0-19,0-19 of 20 bytes totals 40, so the list is
    // dropped and the 200 path below runs.
    if (total > size) ranges.clear();  // a client asking for more than all of it
  }
  bool head = r.method == "HEAD";
  if (ranges.size() == 1) {
    h.Set("Content-Range", ranges[0].ContentRange(size));
    h.Set("Content-Length", std::to_string(ranges[0].length));
    w.WriteHeader(206);
    if (!head) CopyRange(w, fd, ranges[0].start, ranges[0].length);
    return;
  }
  if (ranges.size() > 1) {
    std::string boundary = Boundary();
    // Read before Content-Type is overwritten with the multipart type, because each part repeats
    // the file's own type.
    std::string type = h.Get("Content-Type");
    std::vector<std::string> part_heads;
    int64_t length = 0;
    for (const Range& x : ranges) {
      // The first delimiter has no leading line break; later ones do, and that break ends the
      // previous part's data.
      std::string ph = (part_heads.empty() ? "--" : "\r\n--") + boundary + "\r\n";
      if (!type.empty()) ph += "Content-Type: " + type + "\r\n";
      ph += "Content-Range: " + x.ContentRange(size) + "\r\n\r\n";
      length += static_cast<int64_t>(ph.size()) + x.length;
      part_heads.push_back(std::move(ph));
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    length += static_cast<int64_t>(tail.size());
    h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    h.Set("Content-Length", std::to_string(length));
    w.WriteHeader(206);
    if (head) return;
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (!w.Write(part_heads[i])) return;
      // Once a part falls short the framing no longer fits the announced length, so nothing more
      // is written.
      if (!CopyRange(w, fd, ranges[i].start, ranges[i].length)) return;
    }
    (void)w.Write(tail);
    return;
  }
  h.Set("Content-Length", std::to_string(size));
  w.WriteHeader(200);
  if (!head) CopyRange(w, fd, 0, size);
}

}  // namespace zorvik::httpapi
