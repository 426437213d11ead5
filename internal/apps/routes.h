// The route table of applications: Git deployments and WordPress. The
// handlers are free functions over the server (void handleX(httpapi::Server&,
// ResponseWriter&, Request&)) in routes_git.cpp and routes_wp.cpp.
#ifndef ZORVIK_INTERNAL_APPS_ROUTES_H_
#define ZORVIK_INTERNAL_APPS_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::apps {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::apps

#endif  // ZORVIK_INTERNAL_APPS_ROUTES_H_
