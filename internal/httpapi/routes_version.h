// GET /api/version: the panel's name, version and build time, open to anyone.
// GET /api/info: the same and where the panel runs, for every signed-in
// account; administrators also get the host facts and the software stack.
//
// The handlers are Server methods (server.h); their rows sit in the core's
// table (routes.h).
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_VERSION_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_VERSION_H_

#include "internal/httpapi/server.h"

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_VERSION_H_
