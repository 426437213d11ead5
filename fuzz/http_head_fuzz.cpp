// The HTTP request head, through the transport's own parser set-up: a head
// parses the same whether the client sends it at once or in pieces, a
// smaller header limit only ever refuses more, and what parses becomes a
// Request with a method and a target.
//
// Input: one byte choosing the piece size (0: all at once), one choosing a
// small header limit, then the bytes a client sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/base/strings.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/transport.h"

namespace {

using zorvik::httpapi::Request;

// The transport's default header limit.
constexpr size_t kHeaderLimit = 65'536;

bool Same(const Request& a, const Request& b) {
  return a.method == b.method && a.target() == b.target() &&
         a.headers.entries() == b.headers.entries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t step = data[0] == 0 ? size : data[0];
  size_t small_limit = 16 + data[1] * 4;
  std::string_view wire(reinterpret_cast<const char*>(data) + 2, size - 2);

  using zorvik::httpapi::internal::ParseRequestHead;
  auto whole = ParseRequestHead(wire, kHeaderLimit, wire.size() + 1);
  auto pieces = ParseRequestHead(wire, kHeaderLimit, step);
  FUZZ_CHECK(whole.has_value() == pieces.has_value(), "at once: %s; in pieces of %zu: %s",
             whole ? "ok" : whole.error().message().c_str(), step,
             pieces ? "ok" : pieces.error().message().c_str());
  if (whole) {
    FUZZ_CHECK(Same(*whole, *pieces), "pieces of %zu give another request", step);
    FUZZ_CHECK(!whole->method.empty() && !whole->target().empty(), "no method or target");
  }

  auto limited = ParseRequestHead(wire, small_limit, step);
  if (limited) {
    FUZZ_CHECK(whole.has_value() && Same(*limited, *whole), "the limit %zu changed the request",
               small_limit);
  }
  return 0;
}
