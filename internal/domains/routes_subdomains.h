// The subdomain routes (rows of the core table, any signed-in account, for
// the domains of the account acted as).
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_SUBDOMAINS_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_SUBDOMAINS_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// POST /api/user/domains/{domain}/subdomains {"name"} (at most 4096 bytes),
// committed as "subdomain_create".
void handleSubdomainCreate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/domains/{domain}/subdomains/{name}/delete {"remove_data"}
// (a JSON body is required; {} is enough), committed as "subdomain_delete".
void handleSubdomainDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_SUBDOMAINS_H_
