// The route table of domains: the account's domains and their settings, DNS
// zones (the account's and the administrators'), subdomains, security.txt,
// certificates and the web extras. The handlers are free functions over the
// server (void handleX(httpapi::Server&, ResponseWriter&, Request&)) in the
// folder's routes_<area>.cpp files.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::domains {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_H_
