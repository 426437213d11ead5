// New zones and their registration in BIND's named.conf.
//
// AddZone renders a zone from DirectAdmin's named.db template (the custom copy
// first) and a registration line from zone.conf; RemoveZone undoes both. They
// only add entries to the caller's change set; callers plan and apply it under
// the process-wide write lock (da/writelock.h), so two writers never rewrite
// named_conf from the same old text. On any error the caller abandons the set.
#ifndef ZORVIK_INTERNAL_DOMAINS_ZONE_WRITE_H_
#define ZORVIK_INTERNAL_DOMAINS_ZONE_WRITE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::domains {

// The zone text from the named.db template. Errors in order: "invalid domain";
// "a valid IPv4 address is required for the zone"; "ns1 is required";
// "invalid name server %q"; "invalid zone email %q"; "invalid IPv6 address";
// "invalid SPF text"; the template's read and render errors.
Result<std::string> RenderZone(const da::Root& root, std::string_view domain,
                               std::string_view ipv4, std::string_view ipv6,
                               std::string_view ns1, std::string_view ns2,
                               std::string_view email, int64_t ttl,
                               std::string_view spf_extra, int64_t serial);

// Appends the zone file <namedDir>/<domain>.db (0644, zone_owner), named_conf
// with one registration line added (0640, zone_owner) and rndc_bin "reload".
// Errors: RenderZone's; named_conf read errors (a missing file is empty);
// "zone %s already present in %s"; zone.conf read and render errors;
// "zone.conf must render one line" when the registration spans lines.
Result<void> AddZone(const da::Root& root, da::ChangeSet& set, std::string_view named_dir,
                     std::string_view domain, std::string_view ipv4, std::string_view ipv6,
                     std::string_view ns1, std::string_view ns2, std::string_view email,
                     int64_t ttl, std::string_view spf_extra, int64_t serial);

// Appends named_conf without the domain's registration lines (only when one
// went), the deletions of the zone file and its ".signed" companion, and
// rndc_bin "reload". Errors: "invalid domain %q"; named_conf read errors;
// "zone %s is registered over several lines in %s" when a registration line
// does not hold its whole block (its braces do not balance).
Result<void> RemoveZone(const da::Root& root, da::ChangeSet& set, std::string_view named_dir,
                        std::string_view domain);

// The registration marker of a domain in named_conf: zone "<domain>".
std::string ZoneMarker(std::string_view domain);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ZONE_WRITE_H_
