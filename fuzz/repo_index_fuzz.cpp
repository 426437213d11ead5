// The mirror's readers of files an operator or an upstream controls: the
// index decoder (what decodes re-encodes to a fixed point), the manifest
// loader, and the version order (antisymmetric on any two texts).
//
// Input: a document; for the version order, two texts separated by a NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/repo/model.h"
#include "internal/repo/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto idx = zorvik::repo::DecodeIndex(in)) {
    const std::string once = zorvik::repo::EncodeIndex(*idx);
    auto again = zorvik::repo::DecodeIndex(once);
    FUZZ_CHECK(again.has_value(), "re-decoding failed: %s", again.error().message().c_str());
    FUZZ_CHECK(zorvik::repo::EncodeIndex(*again) == once, "encoding is not stable");
  }
  static zorvik::fuzz::MemFile file;
  file.Set(in);
  (void)zorvik::repo::LoadManifest(file.path());

  auto [a, b] = zorvik::fuzz::SplitAtNul(in);
  const int ab = zorvik::repo::compareVersions(a, b);
  FUZZ_CHECK(ab == -zorvik::repo::compareVersions(b, a), "order not antisymmetric");
  FUZZ_CHECK(ab >= -1 && ab <= 1, "order out of range");
  return 0;
}
