// The route table of server administration: services and settings, ClamAV,
// CustomBuild, the licence status and the host tools. The handlers are free
// functions over the server (void handleX(httpapi::Server&, ResponseWriter&,
// Request&)) in the folder's files.
#ifndef ZORVIK_INTERNAL_ADMIN_ROUTES_H_
#define ZORVIK_INTERNAL_ADMIN_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::admin {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_ROUTES_H_
