// The web-extras routes of password-protected folders: open to any signed-in
// account (authenticate only) for the domains of the account it acts as; writes
// go through the commit step.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_PROTECTED_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_PROTECTED_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// GET /api/user/web/{domain}/protected
void wxProtectedList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/protected
void wxProtect(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/protected/unprotect
void wxUnprotect(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/protected/users
void wxProtectedUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/protected/users/delete
void wxProtectedUserDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_PROTECTED_H_
