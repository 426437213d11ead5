// Range and conditional headers against the file-serving helper: every
// answer is one of its statuses, a 206 body is exactly what its
// Content-Range(s) name, and a 200 body is the whole file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/servefile.h"

namespace {

// No character repeats, so two different slices never compare equal and a range that is off by one
// byte shows in the body checks.
const std::string kContent = "0123456789abcdefghijklmnopqrstuvwxyz";

int File() {
  // Built on the first call and kept open, so later inputs in the same process reuse one
  // descriptor with the same content.
  static int fd = [] {
    int f = memfd_create("servefile", 0);
    (void)!write(f, kContent.data(), kContent.size());
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  // Header values, separated by newlines: Range, If-Range, If-Modified-Since,
  // If-Unmodified-Since, If-None-Match, If-Match.
  static const char* kNames[] = {
      "Range", "If-Range", "If-Modified-Since", "If-Unmodified-Since", "If-None-Match", "If-Match"};
  zorvik::httpapi::Request r = zorvik::httpapi::NewTestRequest("GET", "/f");
  size_t pos = 0;
  for (const char* name : kNames) {
    // After a last value with no newline, pos is size + 1, which substr would reject by throwing.
    // Input "bytes=0-3", an empty line, then "X" sets Range, leaves If-Range unset and makes X the
    // If-Modified-Since.
    if (pos > in.size()) break;
    size_t nl = in.find('\n', pos);
    if (nl == std::string::npos) nl = in.size();
    std::string value = in.substr(pos, nl - pos);
    if (!value.empty()) r.headers.Set(name, value);
    pos = nl + 1;
  }
  zorvik::httpapi::ResponseRecorder w;
  w.Header().Set("Content-Type", "text/plain");
  zorvik::httpapi::ServeFileContent(w, r, File(), static_cast<int64_t>(kContent.size()),
                                    1700000000);
  int code = w.code();
  FUZZ_CHECK(code == 200 || code == 206 || code == 304 || code == 412 || code == 416, "status %d",
             code);
  if (code == 200) FUZZ_CHECK(w.body() == kContent, "200 body is not the file");
  if (code == 200 || code == 206) {
    FUZZ_CHECK(w.headers().Get("Content-Length") == std::to_string(w.body().size()),
               "Content-Length %s for %zu bytes", w.headers().Get("Content-Length").c_str(),
               w.body().size());
  }
  // A 206 that has no Content-Range of its own, as HTTP answers several ranges in one multipart
  // body, has only its length checked.
  if (code == 206 && w.headers().Has("Content-Range")) {
    unsigned long a = 0, b = 0, total = 0;
    FUZZ_CHECK(
        sscanf(w.headers().Get("Content-Range").c_str(), "bytes %lu-%lu/%lu", &a, &b, &total) == 3,
        "bad Content-Range");
    // The substr below relies on these bounds. Both ends are inclusive: "bytes 2-5/36" must come
    // with the 4 bytes 2345.
    FUZZ_CHECK(a <= b && b < kContent.size() && total == kContent.size(), "range out of the file");
    FUZZ_CHECK(w.body() == kContent.substr(a, b - a + 1), "206 body is not its range");
  }
  return 0;
}
