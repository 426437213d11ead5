// Record lists and the URL-encoded records in them: a record that decodes
// encodes to a text that decodes to the same record, and a list that reads
// writes a file that reads back as the same list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"

namespace {

using zorvik::da::RecordList;

bool SameList(const RecordList& a, const RecordList& b) {
  return a.Names == b.Names && a.Records == b.Records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zorvik::fuzz::MemFile file;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The whole input as one record.
  zorvik::da::Record so_far;
  auto rec = zorvik::da::ParseRecord(text, &so_far);
  if (rec) {
    FUZZ_CHECK(so_far == *rec, "so_far differs from the result");
    std::string enc = zorvik::da::EncodeRecord(*rec);
    auto again = zorvik::da::ParseRecord(enc);
    FUZZ_CHECK(again.has_value() && *again == *rec, "record %s does not read back",
               zorvik::Quote(enc).c_str());
  }

  // The whole input as a record-list file.
  file.Set(text);
  RecordList partial;
  auto list = zorvik::da::ReadRecordList(file.path(), &partial);
  if (!list) return 0;  // a record that does not decode fails the read
  FUZZ_CHECK(list->Names.size() == list->Records.size(), "names and records differ");
  for (const std::string& name : list->Names) {
    FUZZ_CHECK(list->Get(name) != nullptr, "name %s has no record", zorvik::Quote(name).c_str());
  }
  auto written = list->Bytes();
  if (!written) return 0;  // a name the format cannot carry is refused, never written
  const std::string& bytes = *written;
  file.Set(bytes);
  auto again = zorvik::da::ReadRecordList(file.path());
  FUZZ_CHECK(again.has_value() && SameList(*list, *again), "list %s does not read back",
             zorvik::Quote(bytes).c_str());
  return 0;
}
