// The mail listing route of a domain (a core-table row); {domain} resolved and
// answered as routes_mail.h describes.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_LIST_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_LIST_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::mail {

// GET /api/user/email/{domain}: 200 {"domain", "accounts", "forwarders",
// "catch_all", "limit", "limit_fwd", "catchall_ok", "max_send", "policy"};
// a listing error answers 500 "internal". The limits are "unlimited" when the
// account has no nemails / nemailf key, as the writers treat it.
void handleEmailList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_LIST_H_
