#include "internal/accounts/routes.h"

#include "internal/accounts/nameservers.h"
#include "internal/domains/securitytxt.h"
#include "internal/files/routes_sshkeys.h"
#include "internal/httpapi/server.h"

namespace zorvik::accounts {

using httpapi::Guard;

// Account management: of its routes only the reseller's name servers are
// built.
void registerAccounts(httpapi::Server& s) {
  s.Register("GET /api/reseller/name-servers", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleGetNameServers));
  s.Register("POST /api/reseller/name-servers", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleSetNameServers));
}

// Account tools, in the route table's order: the SSH keys, then the
// security.txt files of the account's domains and the report over the
// accounts below a reseller or administrator.
void registerAccountTools(httpapi::Server& s) {
  files::registerSSHKeys(s);
  s.Register("GET /api/user/security-txt", Guard::kAny, "",
             httpapi::BindHandler(s, domains::handleSecTxtUser));
  s.Register("POST /api/user/security-txt", Guard::kAny, "",
             httpapi::BindHandler(s, domains::handleSecTxtWrite));
  s.Register("GET /api/reseller/security-txt", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, domains::handleSecTxtReport));
}

}  // namespace zorvik::accounts
