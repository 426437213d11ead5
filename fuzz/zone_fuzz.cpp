// Fuzzes the zone reader and the serial bump over arbitrary zone text: neither
// may crash, and a bump must change only the serial the reader takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <string>
#include <string_view>

#include "internal/domains/zone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zorvik::domains::Zone zone;
  auto parsed = zorvik::domains::parseZone(zone, text);
  // A fixed clock keeps runs reproducible.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1735689600));
  auto bumped = zorvik::domains::BumpSOASerial(text, now);
  if (bumped) {
    if (!parsed || !zone.SOA || zone.SOA->Serial != bumped->old_serial) abort();
    zorvik::domains::Zone after;
    if (!zorvik::domains::parseZone(after, bumped->text) || !after.SOA ||
        after.SOA->Serial != bumped->new_serial || after.Records != zone.Records)
      abort();
  }
  return 0;
}
