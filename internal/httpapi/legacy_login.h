// /CMD_API_LOGIN_TEST (GET and POST, level user): lets a script check its
// credentials (a password or a login key) in DirectAdmin's reply style
// (legacy.h).
//
// The handler is a Server method (server.h); its row sits in the core's
// table (routes.h).
#ifndef ZORVIK_INTERNAL_HTTPAPI_LEGACY_LOGIN_H_
#define ZORVIK_INTERNAL_HTTPAPI_LEGACY_LOGIN_H_

#include "internal/httpapi/server.h"

#endif  // ZORVIK_INTERNAL_HTTPAPI_LEGACY_LOGIN_H_
