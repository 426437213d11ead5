// Accept-Encoding, Range and conditional headers against the embedded file
// handler, on a file with gzip and brotli copies: every answer is one of its
// statuses, says Vary: Accept-Encoding, and sends exactly the bytes of the
// copy its Content-Encoding and ETag name (a 206 exactly its Content-Range).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_util.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/static.h"

namespace {

// The three copies differ in bytes and in length (36, 15 and 8), so a body sent under the wrong
// tag cannot match. The gzip and brotli data are plain markers: the checks compare bytes and
// decompress nothing.
const zorvik::web::File kFile{"0123456789abcdefghijklmnopqrstuvwxyz", "\"plain\"",
                              {"GZIP-0123456789", "\"gz\""}, {"BR-01234", "\"br\""}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  // Header values, separated by newlines.
  static const char* kNames[] = {"Accept-Encoding", "Range", "If-Range", "If-None-Match",
                                 "Accept-Encoding"};
  zorvik::httpapi::Request r = zorvik::httpapi::NewTestRequest("GET", "/assets/app.js");
  size_t pos = 0;
  for (const char* name : kNames) {
    if (pos > in.size()) break;
    size_t nl = in.find('\n', pos);
    if (nl == std::string::npos) nl = in.size();
    std::string value = in.substr(pos, nl - pos);
    // Accept-Encoding is named first and last in kNames, so a fifth line can give the request that
    // header a second time. An empty line adds nothing.
    if (!value.empty()) r.headers.Add(name, value);
    pos = nl + 1;
  }
  zorvik::httpapi::ResponseRecorder w;
  zorvik::httpapi::ServeEmbeddedFile(w, r, "assets/app.js", kFile);
  const int code = w.code();
  const auto& h = w.headers();
  FUZZ_CHECK(code == 200 || code == 206 || code == 304 || code == 416, "status %d", code);
  FUZZ_CHECK(h.Get("Vary") == "Accept-Encoding", "Vary %s", h.Get("Vary").c_str());
  const std::string etag = h.Get("ETag");
  // The ETag decides which copy the remaining checks expect. Null stands for the plain file or for
  // an unknown tag, and the check on sent below tells these two apart.
  const zorvik::web::Encoded* sent = etag == "\"gz\"" ? &kFile.gzip
                                     : etag == "\"br\"" ? &kFile.brotli
                                                        : nullptr;
  FUZZ_CHECK(sent != nullptr || etag == "\"plain\"", "ETag %s", etag.c_str());
  const std::string content(sent != nullptr ? sent->data : kFile.data);
  if (code == 200 || code == 206) {
    // Comparing addresses works because sent points into kFile itself; the plain copy expects an
    // empty Content-Encoding.
    const std::string coding = sent == &kFile.gzip ? "gzip" : sent == &kFile.brotli ? "br" : "";
    FUZZ_CHECK(h.Get("Content-Encoding") == coding, "Content-Encoding %s with ETag %s",
               h.Get("Content-Encoding").c_str(), etag.c_str());
    FUZZ_CHECK(h.Get("Content-Length") == std::to_string(w.body().size()),
               "Content-Length %s for %zu bytes", h.Get("Content-Length").c_str(),
               w.body().size());
  } else {
    // A 304 or 416 sends none of the copy, so it must not name a coding, though its ETag still has
    // to be one of the three.
    FUZZ_CHECK(!h.Has("Content-Encoding"), "Content-Encoding on a %d", code);
  }
  if (code == 200) FUZZ_CHECK(w.body() == content, "200 body is not the copy its ETag names");
  if (code == 206) {
    unsigned long a = 0, b = 0, total = 0;
    FUZZ_CHECK(sscanf(h.Get("Content-Range").c_str(), "bytes %lu-%lu/%lu", &a, &b, &total) == 3,
               "bad Content-Range");
    // Ranges count bytes of the copy that was sent, not of the plain file: with the brotli copy,
    // "bytes 0-3/8" must carry "BR-0", and a total of 36 would fail.
    FUZZ_CHECK(a <= b && b < content.size() && total == content.size(), "range out of the copy");
    FUZZ_CHECK(w.body() == content.substr(a, b - a + 1), "206 body is not its range");
  }
  return 0;
}
