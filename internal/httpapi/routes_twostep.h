// The routes of the panel's own two-step sign-in setup, all open to every
// signed-in account: GET /api/multi-factor-auth, POST
// /api/multi-factor-auth/otp/generate-secret, POST
// /api/multi-factor-auth/enable (which hands out the scratch codes once) and
// POST /api/multi-factor-auth/disable. The handlers are Server methods; their
// rows sit in the core's table (routes.h).
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_TWOSTEP_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_TWOSTEP_H_

#include "internal/httpapi/server.h"

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_TWOSTEP_H_
