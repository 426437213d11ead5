// Subdomains: single labels in front of an account's domain, served from a
// folder below the domain's document root. Each operation plans the domain's
// .subdomains list, the folder, the DNS address tasks, the web-server rewrite
// and the nsubdomains usage counter.
#ifndef ZORVIK_INTERNAL_DOMAINS_SUBDOMAINS_H_
#define ZORVIK_INTERNAL_DOMAINS_SUBDOMAINS_H_

#include <string_view>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::domains {

// 1 to 63 lower-case letters, digits and hyphens, no hyphen first or last.
bool ValidSubdomain(std::string_view name);

// Plans the subdomain `name` (trimmed, lower-cased) of the account's `domain`
// (lower-cased). Errors, nothing planned: checkDomainOwned's; "invalid
// subdomain %q (letters, digits and hyphens only)"; "%q is reserved";
// LoadDomain's; the read error of an existing subdomain list; "%s.%s already
// exists"; "subdomain limit (%s) reached"; "system user %s: ..."; "invalid
// path" when the folder resolves outside the account's home. Plans the list
// with the label appended, mkdir -p / chown uid:gid / chmod 755 of the
// resolved folder (carried out in-process, beneath the home), the A and AAAA
// add tasks, rewrite/httpd and nsubdomains +1. Callers plan under the write
// lock.
Result<da::ChangeSet> CreateSubdomain(const da::Root& root, const da::Account& account,
                                      std::string_view domain, std::string_view name);

// Plans removing every listed `name` (trimmed, lower-cased). Errors:
// checkDomainOwned's; "invalid subdomain"; LoadDomain's; the read error of an
// existing subdomain list; kNotFound when it is not listed; with remove_data,
// "invalid path" when the folder resolves outside the home. Plans the list
// without it, the A and AAAA delete tasks, rewrite/httpd, with remove_data rm
// -rf --one-file-system of the folder, and nsubdomains -1.
Result<da::ChangeSet> DeleteSubdomain(const da::Root& root, const da::Account& account,
                                      std::string_view domain, std::string_view name,
                                      bool remove_data);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_SUBDOMAINS_H_
