// Record edits of a zone, in two steps.
//
// Request side: AddDNSRecord and DeleteDNSRecord check an edit and return a
// change set holding one DirectAdmin "dns" task and nothing else; the zone
// file is not touched.
//
// Processing side: ZoneAddRecord, ZoneDeleteRecord and ZoneTouch read the zone
// file as it is now and return a change set that replaces it whole (new
// records, raised SOA serial) followed by the reload of that zone; nothing is
// written before the set is applied. A non-empty set holds exactly one file
// change and one command. Callers plan and apply under the process-wide write
// lock (da/writelock.h), so no other writer's edit of the zone is lost.
#ifndef ZORVIK_INTERNAL_DOMAINS_ZONE_EDIT_H_
#define ZORVIK_INTERNAL_DOMAINS_ZONE_EDIT_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/domains/zone.h"

namespace zorvik::domains {

// Title "Add %s record %s to %s" (type upper-cased, name, domain); one task
// action=dns do=add domain type name value [ttl when above 0]. A TXT value
// goes through quoteTXT; other values are queued as received. Errors:
// "invalid domain", the ValidateDNSRecord message.
Result<da::ChangeSet> AddDNSRecord(std::string_view domain, std::string_view type,
                                   std::string_view name, std::string_view value, int64_t ttl);

// Title "Delete %s record %s from %s"; one task action=dns do=delete domain
// type name value ("*": every value). Errors in order: "invalid domain";
// "record type %s cannot be edited here"; "invalid record name %q";
// "value is required (use * for all)" (empty, or a control character but
// tab); the value's other refusals of ValidateDNSRecord do not apply except
// the characters that would change the zone line ("invalid %s value").
Result<da::ChangeSet> DeleteDNSRecord(std::string_view domain, std::string_view type,
                                      std::string_view name, std::string_view value);

// The zone to edit and its permission bits (0644 when they cannot be read).
struct EditableZone {
  Zone zone;
  mode_t mode = 0644;
};
// LoadZone, then "zone is DNSSEC-signed; ZorvikPanel cannot re-sign zones yet"
// for a signed zone.
Result<EditableZone> zoneForEdit(std::string_view named_dir, std::string_view domain);

// Adds one record line and bumps the serial. Title "Add %s %s to %s"; the zone
// file (mode kept, owner zone_owner, reason "zone <domain>") and rndc_bin
// "reload <domain>". The empty set "record already present" when the zone
// holds the same type, owner and value (TTL aside). Refuses a CNAME beside
// other records of its name and any record beside a CNAME: "a CNAME record
// cannot share its name with other records". ttl <= 0 takes $TTL, else 14400.
Result<da::ChangeSet> ZoneAddRecord(std::string_view named_dir, std::string_view domain,
                                    std::string_view type, std::string_view name, int64_t ttl,
                                    std::string_view value,
                                    std::chrono::system_clock::time_point now);

// Removes every matching record line (value "*": any value) and bumps the
// serial; a removed line's owner moves onto the next line when that line
// inherited it. Title "Delete %s %s from %s"; the empty set "nothing to
// delete" when nothing matches; "refusing to delete the apex NS record %s"
// when a match is an apex NS record.
Result<da::ChangeSet> ZoneDeleteRecord(std::string_view named_dir, std::string_view domain,
                                       std::string_view type, std::string_view name,
                                       std::string_view value,
                                       std::chrono::system_clock::time_point now);

// Serial bump and reload only. Title "Rewrite zone <domain>"; "zone %s is not
// registered in %s" when named_conf (readable or missing) has no line with
// the zone's marker.
Result<da::ChangeSet> ZoneTouch(std::string_view named_dir, std::string_view domain,
                                std::chrono::system_clock::time_point now);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ZONE_EDIT_H_
