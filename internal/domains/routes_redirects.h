// The web-extras routes of redirects in the document root's .htaccess: open to
// any signed-in account (authenticate only) for the domains of the account it
// acts as; writes go through the commit step.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_REDIRECTS_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_REDIRECTS_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// GET /api/user/web/{domain}/redirects
void wxRedirects(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/redirects
void wxRedirectAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/web/{domain}/redirects/delete
void wxRedirectDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_REDIRECTS_H_
