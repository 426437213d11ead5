// Sign-in, the two-step step and sign-out: the three public routes through
// which a browser gets and gives up a session (POST /api/login, POST
// /api/login/otp, POST /api/logout).
//
// The handlers are Server methods (server.h); their rows sit in the core's
// table (routes.h).
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGIN_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGIN_H_

#include "internal/httpapi/server.h"

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGIN_H_
