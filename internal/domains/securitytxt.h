// security.txt files (RFC 9116) of hosted domains: reading and judging the
// file at /.well-known/security.txt of each site folder, rendering a new file
// from a short form, and the accounts a reseller or administrator oversees.
//
// The file lies in the account's home, so the panel reads it confined to that
// home (a link leading out of it counts as no file) with a size cap, and
// writes it as the account (internal/da/runas.h), never as root.
#ifndef ZORVIK_INTERNAL_DOMAINS_SECURITYTXT_H_
#define ZORVIK_INTERNAL_DOMAINS_SECURITYTXT_H_

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::da {
struct Account;
}
namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::domains {

using WallTime = std::chrono::system_clock::time_point;

// An RFC 3339 date-time as read: the instant (whole seconds since 1970 and
// nanoseconds, so every four-digit year fits) and the offset it was written
// with. The zero value is "no time" (year 1, January 1, 00:00 UTC).
struct OffsetTime {
  bool set = false;
  int64_t unix_seconds = 0;
  int32_t nanos = 0;
  int offset_seconds = 0;  // east of UTC

  // Negative, zero or positive as this instant lies before, at or after `t`.
  int Compare(WallTime t) const;
  // RFC 3339 with up to nine fractional digits (trailing zeros dropped) in
  // the stored offset, "Z" for a zero offset; "0001-01-01T00:00:00Z" when
  // not set.
  std::string JSON() const;
  // Year-month-day in the stored offset.
  std::string Date() const;
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with a real
// calendar date (upper-case T and Z, as RFC 3339's Go reading accepts);
// nullopt for anything else.
std::optional<OffsetTime> ParseRFC3339(std::string_view text);

// The fields read from a file. JSON: contact (never null), expires,
// preferred_languages, policy, encryption, canonical (the last four left
// out when empty).
struct SecurityTxt {
  std::vector<std::string> Contact;
  OffsetTime Expires;
  std::string Languages;
  std::string Policy;
  std::string Encryption;
  std::string Canonical;
};
void to_json(nlohmann::ordered_json& j, const SecurityTxt& t);

// Reads the fields of `text`; never fails. Lines end at a line feed (a
// carriage return before it dropped); a line of 65536 bytes or more ends the
// parse. A line without ":" and a line whose field name starts with "#" are
// skipped; names compare without regard to letter case; the last line of a
// single-valued field wins, and an Expires value that is not RFC 3339 gives
// no time.
SecurityTxt ParseSecurityTxt(std::string_view text);

// The state of one domain's file. JSON: user, domain, path, state, problem
// (left out when empty), file (left out when absent).
struct SecurityTxtStatus {
  std::string User;
  std::string Domain;
  std::string Path;
  std::string State;  // "missing", "invalid", "expired" or "valid"
  std::string Problem;
  std::optional<SecurityTxt> File;
};
void to_json(nlohmann::ordered_json& j, const SecurityTxtStatus& s);

// <home_root>/<user>/domains/<domain lower-cased>/public_html/.well-known/
// security.txt. Built from the names alone; callers check them.
std::string SecurityTxtPath(std::string_view user, std::string_view domain);

// The state of the file of `domain` at `now`: "missing" when it cannot be read
// (also when the path leaves the home, is not a regular file or is over the
// site-file cap), else "invalid" (no Contact field / no valid Expires field),
// "expired" (Expires before now), or "valid" (with a problem when Expires lies
// more than a year and seven days ahead, counted in the local calendar).
SecurityTxtStatus CheckSecurityTxt(std::string_view user, std::string_view domain, WallTime now);

// The file's text for the form: the comment line, one Contact line per
// contact (a bare address as "mailto:" + it), Expires in UTC to the second,
// Preferred-Languages and Policy when given, and Canonical with `domain`.
// Errors, in order: "at least one contact is required", "invalid e-mail in
// %s", "contact must be an e-mail address, mailto:, tel: or https:// URL",
// "invalid contact" (blank, carriage return, line feed or another control
// character), "preferred languages: language tags like en, he, fr-CA
// separated by commas", "policy must be an https:// URL".
Result<std::string> RenderSecurityTxt(std::string_view domain,
                                      const std::vector<std::string>& contacts, WallTime expires,
                                      std::string_view languages, std::string_view policy);

// Whether `text` is one RFC 5322 address: an addr-spec or a name-addr
// ("Name <local@domain>"). Non-ASCII bytes count as atom text.
bool ParseOneAddress(std::string_view text);

// The accounts `account` oversees: every account that loads for an
// administrator; else, in name order, those it created and itself.
std::vector<da::Account> accountsUnder(const httpapi::Server& s, const da::Account& account);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_SECURITYTXT_H_
