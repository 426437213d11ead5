// The web-extras routes under /api/user/web/: redirects, password-protected
// folders, PHP overrides, domain pointers, MIME types and handlers. Every
// route is open to any signed-in account (authenticate only) for the domains
// of the account it acts as; writes go through the commit step. The
// folder's table (routes.h) lists them in the order below.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_WEBEXTRAS_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_WEBEXTRAS_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// Redirects in the document root's .htaccess (routes_redirects.cpp).
// GET /api/user/web/{domain}/redirects
void wxRedirects(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/redirects
void wxRedirectAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/redirects/delete
void wxRedirectDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// Password-protected folders (routes_protected.cpp).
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

// PHP overrides (routes_php.cpp).
// GET /api/user/web/{domain}/php
void wxPHPGet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/php
void wxPHPSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// Domain pointers (routes_pointers.cpp).
// GET /api/user/web/{domain}/pointers: 200 {"pointers", "limit", "dns_warning"}.
void wxPointers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/pointers {"pointer", "alias"}, committed as "pointer_add".
void wxPointerAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/pointers/delete {"pointer"}, committed as "pointer_delete".
void wxPointerDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// MIME types, handlers and the server's MIME table (routes_mime.cpp).
// GET /api/user/web/{domain}/mime
void wxMime(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/mime
void wxMimeSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/mime/delete
void wxMimeDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/user/web/{domain}/handlers
void wxHandlers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/handlers
void wxHandlerSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/handlers/delete
void wxHandlerDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/user/web/mime-system
void wxMimeSystem(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_WEBEXTRAS_H_
