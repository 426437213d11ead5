// key=value files: ParseKV and ReadKV agree, and what a KV writes reads back
// as the same keys, values and order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/da/kv.h"

namespace {

using zorvik::da::KV;

bool SameKV(const KV& a, const KV& b) { return a.Keys() == b.Keys() && a.Map() == b.Map(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zorvik::fuzz::MemFile file;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = zorvik::da::ParseKV(text);
  // Inputs are far below the line limit: the parse never fails.
  FUZZ_CHECK(parsed.has_value(), "%s", parsed.error().message().c_str());

  file.Set(text);
  auto read = zorvik::da::ReadKV(file.path());
  FUZZ_CHECK(read.has_value(), "%s", read.error().message().c_str());
  FUZZ_CHECK(SameKV(*parsed, *read), "ParseKV and ReadKV differ");

  // The writers refuse what a line cannot carry (a CR or NUL kept inside a
  // value, a key that reads back as a comment); anything else reads back.
  auto bytes = parsed->Bytes();
  auto sorted_bytes = parsed->BytesSorted();
  FUZZ_CHECK(bytes.has_value() == sorted_bytes.has_value(), "Bytes and BytesSorted disagree");
  if (!bytes) return 0;
  auto again = zorvik::da::ParseKV(*bytes);
  FUZZ_CHECK(again.has_value() && SameKV(*parsed, *again), "Bytes does not read back");
  auto sorted = zorvik::da::ParseKV(*sorted_bytes);
  FUZZ_CHECK(sorted.has_value() && sorted->Map() == parsed->Map(),
             "BytesSorted does not read back");
  return 0;
}
