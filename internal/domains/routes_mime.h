// The web-extras routes of MIME types, handlers and the server's MIME table:
// open to any signed-in account (authenticate only) for the domains of the
// account it acts as; writes go through the commit step.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_MIME_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_MIME_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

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

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_MIME_H_
