// The login-key routes, all open to every signed-in account: the listing
// (GET /api/login-keys/keys) and the writes: create (POST
// /api/login-keys/keys; the key is shown once), update (POST
// /api/login-keys/keys/{name}) and delete (POST
// /api/login-keys/keys/{name}/delete). The handlers are Server methods; their
// rows sit in the core's table (routes.h).
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGINKEYS_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGINKEYS_H_

#include "internal/httpapi/server.h"

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGINKEYS_H_
