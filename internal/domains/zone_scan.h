// The zone line reader shared by parseZone and BumpSOASerial, so the serial
// that is raised is always the one of the SOA the reader takes.
#ifndef ZORVIK_INTERNAL_DOMAINS_ZONE_SCAN_H_
#define ZORVIK_INTERNAL_DOMAINS_ZONE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/domains/zone.h"

namespace zorvik::domains {

// The white space that separates zone-file fields (ASCII space, \t, \n, \v,
// \f, \r).
inline bool IsZoneSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What one pass of the reader found.
struct ZoneScan {
  int64_t default_ttl = 0;
  std::optional<SOARecord> soa;
  // Offset and length in the text of the serial token of `soa`.
  std::optional<std::pair<size_t, size_t>> serial_span;
  bool soa_seen = false;  // some line had the type SOA
  std::vector<DNSRecord> records;
  std::optional<Error> err;  // a line over kMaxZoneLine; the scan stopped there
};

ZoneScan ScanZone(std::string_view text);

// The line up to its first ";" outside double quotes (every quote toggles;
// backslashes have no meaning here).
std::string_view StripComment(std::string_view line);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ZONE_SCAN_H_
