// The domain routes (rows of the core route table, open to every signed-in
// account for its own domains) and userDomain, the step by which routes that
// take a {domain} path value turn it into the account's own domain.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_DOMAINS_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_DOMAINS_H_

#include <optional>
#include <string>

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::domains {

// GET /api/user/domains: 200 {"domains": [...]} in domains.list order (a
// domain whose files do not load is left out); 500 "internal" when the list
// cannot be read.
void handleUserDomains(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// GET /api/user/domains/{domain}: 200 {"domain", "ftp"} for a settings file
// named after the domain's one form (domainParam) in the account's domains
// folder ("ftp" null when the FTP
// settings cannot be read); 404 "domain not found"; 400 "bad_request" for any
// other error.
void handleUserDomain(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST /api/user/domains/{domain}/settings: the DomainSettings body (at most
// 16384 bytes) planned with ModifyDomain under the write lock and committed as
// "domain_settings"; 404 "domain not found", 400 "invalid" for the plan's
// other errors.
void handleDomainSettings(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// The {domain} path value in its one form (pathDomain), answered in the
// spelling of the account's domains.list. When it is not a valid domain name: 400
// "invalid" "invalid domain"; when the list does not hold it (or cannot be
// read): 404 "not_found" "domain does not belong to this account". In both
// cases the reply is written and nothing is returned.
std::optional<std::string> userDomain(const httpapi::Server& s, httpapi::ResponseWriter& w,
                                      const httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_DOMAINS_H_
