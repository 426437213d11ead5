// The routes of the panel's own two-step sign-in setup: the state, a new
// secret, enabling (which hands out the scratch codes once) and disabling.
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_TWOSTEP_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_TWOSTEP_H_

namespace zorvik::httpapi {

class Server;

// Registers, all open to every signed-in account: GET /api/multi-factor-auth,
// POST /api/multi-factor-auth/otp/generate-secret, POST
// /api/multi-factor-auth/enable, POST /api/multi-factor-auth/disable.
void registerTwoStep(Server& s);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_TWOSTEP_H_
