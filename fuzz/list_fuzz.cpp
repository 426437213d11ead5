// List files: every entry is trimmed, non-empty and one line; the entries
// written with joinLines read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zorvik::fuzz::MemFile file;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  file.Set(text);
  auto list = zorvik::da::ReadList(file.path());
  if (!list) {
    // Only a line over the limit fails a readable file.
    FUZZ_CHECK(size >= zorvik::da::kMaxListLine, "%s", list.error().message().c_str());
    return 0;
  }
  for (const std::string& e : *list) {
    FUZZ_CHECK(!e.empty() && zorvik::TrimSpace(e) == e && e.find('\n') == std::string::npos,
               "entry %s", zorvik::Quote(e).c_str());
  }

  auto joined = zorvik::da::joinLines(*list);
  if (!joined) return 0;  // an entry holding a CR or NUL is refused, never written
  file.Set(*joined);
  auto again = zorvik::da::ReadList(file.path());
  FUZZ_CHECK(again.has_value() && *again == *list, "joinLines does not read back");
  return 0;
}
