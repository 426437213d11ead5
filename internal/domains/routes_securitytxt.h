// The security.txt routes: the files of the account's domains, the write of
// one, and the report over the accounts below a reseller or administrator.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_SECURITYTXT_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_SECURITYTXT_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// GET /api/user/security-txt: {"domains", "default_contact"}.
void handleSecTxtUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/security-txt {domain, contact, expires_days, languages,
// policy}: previews, refuses in read-only mode, or writes the file as the
// account (mode 0644) and records "security_txt" on the audit log.
void handleSecTxtWrite(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/reseller/security-txt: {"domains" (sorted by domain, no file),
// "counts"} over accountsUnder.
void handleSecTxtReport(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_SECURITYTXT_H_
