// The web-extras routes of PHP overrides: open to any signed-in account
// (authenticate only) for the domains of the account it acts as; writes go
// through the commit step.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_PHP_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_PHP_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// GET /api/user/web/{domain}/php
void wxPHPGet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/php
void wxPHPSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_PHP_H_
