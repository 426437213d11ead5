// The route table of databases: MySQL/MariaDB, the database engine's state
// and Redis. The handlers are free functions over the server (void
// handleX(httpapi::Server&, ResponseWriter&, Request&)) in the folder's
// routes_<area>.cpp files.
#ifndef ZORVIK_INTERNAL_DATABASES_ROUTES_H_
#define ZORVIK_INTERNAL_DATABASES_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::databases {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_ROUTES_H_
