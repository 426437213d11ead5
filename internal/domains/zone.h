// BIND zone files: the in-memory model of one zone, the tolerant line reader,
// the checks a record passes before the panel queues or writes it, TXT
// quoting, the record lines the panel writes, and the date serials.
//
// The reader is shallow on purpose: one record per line (owner, TTL, class,
// type, value), $TTL, comments and a parenthesised multi-line SOA; what it does
// not understand is skipped, never an error. The writers are zone_edit.h
// (record edits, serial bumps) and zone_write.h (new zones, named.conf).
#ifndef ZORVIK_INTERNAL_DOMAINS_ZONE_H_
#define ZORVIK_INTERNAL_DOMAINS_ZONE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::domains {

// The record types the reader turns into records (19; SOA is handled by name).
const std::set<std::string, std::less<>>& ZoneRecordTypes();
// The record types that may be added or deleted through the panel (12).
const std::set<std::string, std::less<>>& EditableRecordTypes();

// Longest line, line feed included, the reader accepts.
inline constexpr size_t kMaxZoneLine = 4 * 1024 * 1024;
// Longest TXT value (trimmed) a record may carry.
inline constexpr size_t kMaxTXTValue = 4096;
// Default TTL of written records when neither the caller nor $TTL gives one.
inline constexpr int64_t kDefaultZoneTTL = 14400;

// The SOA fields as written (serial and times in seconds).
struct SOARecord {
  std::string Primary;
  std::string Email;  // the mailbox in zone-file form (hostmaster.example.com.)
  int64_t Serial = 0;
  int64_t Refresh = 0;
  int64_t Retry = 0;
  int64_t Expire = 0;
  int64_t Minimum = 0;

  bool operator==(const SOARecord&) const = default;
};

// One record line.
struct DNSRecord {
  std::string Name;  // owner as written ("@", relative, absolute) or inherited
  int64_t TTL = 0;   // 0 when the line gives none
  std::string Type;  // upper case
  std::string Value;  // the fields after the type joined by single spaces
  int64_t Line = 0;   // 1-based physical line number

  bool operator==(const DNSRecord&) const = default;
};

// One zone file as read.
struct Zone {
  std::string Domain;  // as the caller passed it
  std::string File;    // absolute path of the zone file
  int64_t DefaultTTL = 0;  // the last $TTL line; 0 when none
  std::optional<SOARecord> SOA;
  std::vector<DNSRecord> Records;  // file order
  bool DNSSEC = false;             // File + ".signed" exists
  std::string Raw;                 // the whole text; not part of the JSON form
};

// JSON forms. Zone: domain, file, default_ttl, soa (left out when absent),
// records, dnssec; Raw is never sent. SOARecord: primary, email, serial,
// refresh, retry, expire, minimum. DNSRecord: name, ttl, type, value, line.
void to_json(nlohmann::ordered_json& j, const SOARecord& soa);
void to_json(nlohmann::ordered_json& j, const DNSRecord& rec);
void to_json(nlohmann::ordered_json& j, const Zone& zone);

// <namedDir>/<domain>.db; "invalid domain %q" unless ValidDomain(domain).
Result<std::string> ZoneFile(std::string_view named_dir, std::string_view domain);

// Reads and parses one zone file. Errors: the ZoneFile error; kNotFound when
// the file does not exist; other read errors unchanged. The reader's
// line-too-long error comes with the zone read so far in `partial` (when
// given).
Result<Zone> LoadZone(std::string_view named_dir, std::string_view domain,
                      Zone* partial = nullptr);

// Fills DefaultTTL, SOA and Records of `zone` from the file text. The only
// error is a line over kMaxZoneLine; the records before it stay in `zone`.
Result<void> parseZone(Zone& zone, std::string_view text);

// The SOA fields from the text after the word SOA ("(" and ")" count as
// blanks); none with fewer than 7 fields.
std::optional<SOARecord> parseSOA(std::string_view text);

// The checks of a record about to be queued or written; the first failure in
// this order: the type (upper-cased) editable; the name on the record-name
// pattern; 0 <= ttl <= 2147483647; a value with no control character but tab
// and not blank; then the type's grammar on the trimmed value, refusing
// anything that would change the meaning of the zone line, and the names
// BIND refuses in a primary zone (check-names, 253 characters). `domain`,
// when given, measures relative names absolutely (name + "." + domain).
Result<void> ValidateDNSRecord(std::string_view type, std::string_view name,
                               std::string_view value, int64_t ttl,
                               std::string_view domain = {});

// Checks a TXT value that starts with a double quote: one or more quoted
// strings separated by blanks, each well-formed (escapes complete, a
// decimal escape \DDD at most 255) and at most 255 bytes once unescaped,
// nothing else. "invalid TXT record" otherwise.
Result<void> CheckQuotedTXT(std::string_view value);

// The TXT value in zone-file form. A value whose first character is a double
// quote is returned unchanged (CheckQuotedTXT is the caller's); otherwise
// backslashes and double quotes are escaped and the text is cut into quoted
// chunks of at most 255 bytes, never between a backslash and what it
// escapes, joined by single spaces. The zone then holds exactly the text.
std::string quoteTXT(std::string_view value);

// A record line: owner, TTL, "IN", type, value, separated by single tabs
// (no line feed).
std::string RecordLine(std::string_view name, int64_t ttl, std::string_view type,
                       std::string_view value);
std::string RecordLine(std::string_view name, std::string_view ttl, std::string_view type,
                       std::string_view value);

// The owner's normal form: trimmed and lower-cased; "" or "@" is domain + ".";
// a name ending in "." unchanged; any other name + "." + domain + "." (the
// domain lower-cased).
std::string fqdnName(std::string_view name, std::string_view domain);
// The value's fields joined by single spaces, lower-cased unless the type is
// "TXT" or "SPF".
std::string normRdata(std::string_view type, std::string_view value);

// True when `name` designates the zone apex of `domain`: "@", or, after
// removing one final ".", empty or equal to the domain without regard to
// letter case.
bool IsApexName(std::string_view name, std::string_view domain);
// An NS record at the apex (IsApexName of its owner): never deleted.
bool ProtectedDNSRecord(const DNSRecord& rec, std::string_view domain);

// The date serial YYYYMMDD01 of `t` in the local time zone (TZ).
int64_t zoneSerial(std::chrono::system_clock::time_point t);
// zoneSerial(now) when `old` is below it, else old + 1: never goes down.
int64_t NextSerial(int64_t old, std::chrono::system_clock::time_point now);

// The text with the serial of the SOA the reader takes (same line, comment
// and quote rules) replaced by NextSerial; nothing else changes.
struct BumpedSerial {
  std::string text;
  int64_t old_serial = 0;
  int64_t new_serial = 0;
};
// Errors: "no SOA record found"; "SOA record is incomplete" (an SOA line the
// reader does not take as a whole SOA); "SOA serial %q is not a number"; the
// reader's line-too-long error.
Result<BumpedSerial> BumpSOASerial(std::string_view text,
                                   std::chrono::system_clock::time_point now);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ZONE_H_
