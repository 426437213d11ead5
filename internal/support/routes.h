// The route table of support: messages, tickets and the welcome texts. The
// handlers are free functions over the server (void handleX(httpapi::Server&,
// ResponseWriter&, Request&)) in routes_support.cpp.
#ifndef ZORVIK_INTERNAL_SUPPORT_ROUTES_H_
#define ZORVIK_INTERNAL_SUPPORT_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::support {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::support

#endif  // ZORVIK_INTERNAL_SUPPORT_ROUTES_H_
