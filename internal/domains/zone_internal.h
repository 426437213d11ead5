// Helpers shared by the zone files of this folder.
#ifndef ZORVIK_INTERNAL_DOMAINS_ZONE_INTERNAL_H_
#define ZORVIK_INTERNAL_DOMAINS_ZONE_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

namespace zorvik::domains::internal {

// The type in upper case (ASCII).
std::string UpperType(std::string_view type);
// Dotted IPv4 text; textual IPv6 without an IPv4 form.
bool IsIPv4Text(std::string_view s);
bool IsIPv6OnlyText(std::string_view s);
// An owner name a record may have: the record-name pattern and at most 253
// characters once made absolute with `domain`.
bool OwnerNameOK(std::string_view name, std::string_view domain);
// A host name BIND's check-names accepts (no "_"), at most 253 characters.
bool CheckNamesTarget(std::string_view name, std::string_view domain);
// False when "(", ")", ";" or "\" stands outside a quoted string or a quoted
// string does not close.
bool QuotesBalanced(std::string_view s);

}  // namespace zorvik::domains::internal

#endif  // ZORVIK_INTERNAL_DOMAINS_ZONE_INTERNAL_H_
