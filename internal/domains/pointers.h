// Domain pointers: extra names attached to one of an account's domains. An
// alias shares the domain's site and mail (its mail folder is a link to the
// domain's); a plain pointer is sent to the domain by the web server and has
// a mail folder of its own. Each operation plans the domain's .pointers file,
// the mail root's domains and domainowners lists, the pointer's mail folder,
// the web-server tasks and the domainptr usage counter.
#ifndef ZORVIK_INTERNAL_DOMAINS_POINTERS_H_
#define ZORVIK_INTERNAL_DOMAINS_POINTERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::domains {

// The warning sent with every pointer listing.
inline constexpr std::string_view kPointerDNSWarning =
    "DNS zone for the pointer is not created yet by ZorvikPanel (coming in the native DNS "
    "phase). Create it in DirectAdmin's DNS Administration or point the name at this server "
    "externally.";

// The lines without every line whose trimmed form equals `text` exactly; the
// kept lines keep their own text and order.
std::vector<std::string> removeLine(const std::vector<std::string>& lines, std::string_view text);

// Plans adding `pointer` (trimmed, in its CanonicalDomain form) to the
// account's `domain` (lower-cased). Errors, nothing planned: checkDomainOwned's; "invalid pointer
// name %q" (not a domain name, or the domain itself); "%s is already a domain
// of %s" (some account lists it; any other error of that search is returned,
// so an add never proceeds unchecked); "domain pointer limit (%s) reached"
// (the domainptr counter of user.usage against the limit); "%s is already a
// pointer"; "%s is already in use on this server" (named in <mail
// root>/domains, its lines compared in their CanonicalDomain form); the read error of an existing
// pointer file or mail-root list. Plans, in order: the pointer file (stored key order, the pointer
// last), both mail-root lists (0640 mail:mail, one line appended), the link
// (alias) or the 0711 mail:mail folder, rewrite/httpd and rewrite/domainips,
// and domainptr +1. Callers plan under the write lock.
Result<da::ChangeSet> AddPointer(const da::Root& root, const da::Account& account,
                                 std::string_view domain, std::string_view pointer, bool alias);

// Plans deleting `pointer` (not trimmed, in its CanonicalDomain form) from the
// account's `domain`. Errors, nothing planned: checkDomainOwned's; "invalid
// pointer"; kNotFound when the pointer file cannot be read or does not hold
// it; "%s is a domain of %s" when some account lists the name as a domain,
// and "%s holds mailboxes" when <mail root>/<pointer> is a real folder
// holding a passwd file (either way its mail is another domain's); the error
// of the domain search other than kNotFound; the read error of an existing
// mail-root list.
// Plans: the pointer file without it, both lists without its lines (only this
// account's domainowners line), the link's deletion (alias) or rm -rf
// --one-file-system of the folder, dns/delete_zone, rewrite/httpd,
// rewrite/domainips, and domainptr -1.
Result<da::ChangeSet> DeletePointer(const da::Root& root, const da::Account& account,
                                    std::string_view domain, std::string_view pointer);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_POINTERS_H_
