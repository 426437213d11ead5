// Fuzzes the decoder of terminal input (standard base64 with padding) over
// arbitrary text: it never crashes; what it accepts re-encodes to text that
// decodes to the same bytes; and any bytes, encoded, decode back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/files/terminal.h"

using zorvik::files::termDecodeBase64;
using zorvik::files::termEncodeBase64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto bytes = termDecodeBase64(text)) {
    FUZZ_CHECK(bytes->size() <= text.size() / 4 * 3, "size %zu", bytes->size());
    auto again = termDecodeBase64(termEncodeBase64(*bytes));
    FUZZ_CHECK(again && *again == *bytes, "%zu bytes", bytes->size());
  }

  std::string encoded = termEncodeBase64(text);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4, "encoded %zu", encoded.size());
  auto back = termDecodeBase64(encoded);
  FUZZ_CHECK(back && *back == text, "%zu bytes", size);
  return 0;
}
