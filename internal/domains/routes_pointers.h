// The web-extras routes of domain pointers: open to any signed-in account
// (authenticate only) for the domains of the account it acts as; writes go
// through the commit step.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_POINTERS_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_POINTERS_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// GET /api/user/web/{domain}/pointers: 200 {"pointers", "limit", "dns_warning"}.
void wxPointers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/pointers {"pointer", "alias"}, committed as "pointer_add".
void wxPointerAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/pointers/delete {"pointer"}, committed as "pointer_delete".
void wxPointerDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_POINTERS_H_
