// The streaming multipart reader: a body reads to the same parts (or the
// same error) whether it arrives at once or in pieces and whatever the
// caller's read size; part bytes never outnumber the body's, and a part's
// headers never exceed their cap.
//
// Input: one byte choosing the piece size, one choosing the caller's read
// size, one the boundary's length (1 to 8, its text taken from the next
// bytes), then the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/multipart.h"

namespace {

using zorvik::Result;
using zorvik::httpapi::BodyReader;
using zorvik::httpapi::MultipartReader;

class Pieces : public BodyReader {
 public:
  Pieces(std::string_view data, size_t step) : data_(data), step_(step) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min({n, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view data_;
  size_t step_;
  size_t pos_ = 0;
};

struct Outcome {
  std::vector<std::string> parts;  // name, file name and bytes of each part
  std::optional<std::string> error;
  size_t bytes = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(std::string_view body, const std::string& boundary, size_t step, size_t read_size) {
  Pieces src(body, step);
  MultipartReader mp(src, boundary);
  Outcome out;
  std::vector<char> buf(read_size);
  while (true) {
    auto next = mp.NextPart();
    if (!next) {
      out.error = next.error().message();
      return out;
    }
    if (!*next) return out;
    size_t header_bytes = 0;
    for (const auto& e : mp.part_headers().entries())
      header_bytes += e.first.size() + e.second.size();
    FUZZ_CHECK(header_bytes <= zorvik::httpapi::kMaxPartHeaderBytes, "headers of %zu bytes",
               header_bytes);
    std::string part = mp.FormName() + "\n" + mp.FileName() + "\n";
    while (true) {
      auto n = mp.Read(buf.data(), buf.size());
      if (!n) {
        out.error = n.error().message();
        out.parts.push_back(part);
        return out;
      }
      if (*n == 0) break;
      part.append(buf.data(), *n);
      out.bytes += *n;
    }
    out.parts.push_back(part);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t step = data[0] == 0 ? size : data[0];
  size_t read_size = 1 + data[1] % 64;
  size_t blen = 1 + data[2] % 8;
  if (size < 3 + blen) return 0;
  std::string boundary(reinterpret_cast<const char*>(data) + 3, blen);
  std::string_view body(reinterpret_cast<const char*>(data) + 3 + blen, size - 3 - blen);

  Outcome whole = ReadAll(body, boundary, body.size() + 1, 65536);
  Outcome pieces = ReadAll(body, boundary, step, read_size);
  FUZZ_CHECK(whole == pieces, "pieces of %zu read by %zu differ (errors: %s / %s)", step, read_size,
             whole.error.value_or("none").c_str(), pieces.error.value_or("none").c_str());
  FUZZ_CHECK(whole.bytes <= body.size(), "%zu part bytes from a body of %zu", whole.bytes,
             body.size());
  return 0;
}
