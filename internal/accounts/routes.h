// The route table of accounts: the account views and reports, the legacy
// listing paths, creation and management, name servers, resource limits, IP
// addresses and packages. The handlers are free functions over the server
// (void handleX(httpapi::Server&, ResponseWriter&, Request&)) in the folder's
// routes_<area>.cpp files.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_ROUTES_H_
#define ZORVIK_INTERNAL_ACCOUNTS_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::accounts {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_ROUTES_H_
