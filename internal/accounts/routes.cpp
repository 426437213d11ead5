#include "internal/accounts/routes.h"

#include "internal/accounts/nameservers.h"
#include "internal/accounts/routes_create.h"
#include "internal/accounts/routes_manage.h"
#include "internal/domains/securitytxt.h"
#include "internal/files/routes_sshkeys.h"
#include "internal/httpapi/server.h"

namespace zorvik::accounts {

using httpapi::Guard;

// Account management, in the route table's order: the creation and
// management routes and the reseller's name servers, then the
// administrators' reseller routes and the move of users. The welcome-text
// rows of the table are served by the support feature's registrar.
void registerAccounts(httpapi::Server& s) {
  s.Register("GET /api/reseller/create-options", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleCreateOptions));
  s.Register("POST /api/reseller/users", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleCreateUser));
  s.Register("POST /api/reseller/users/{name}/modify", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleModifyUser));
  s.Register("POST /api/reseller/users/{name}/suspend", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleSuspendUser));
  s.Register("POST /api/reseller/users/{name}/unsuspend", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleUnsuspendUser));
  s.Register("POST /api/reseller/users/{name}/password", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleResetUserPassword));
  s.Register("POST /api/reseller/users/delete", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleDeleteUsers));
  s.Register("GET /api/reseller/name-servers", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleGetNameServers));
  s.Register("POST /api/reseller/name-servers", Guard::kLevel, "reseller",
             httpapi::BindHandler(s, handleSetNameServers));
  s.Register("POST /api/admin/resellers", Guard::kLevel, "admin",
             httpapi::BindHandler(s, handleCreateReseller));
  s.Register("POST /api/admin/resellers/{name}/modify", Guard::kLevel, "admin",
             httpapi::BindHandler(s, handleModifyReseller));
  s.Register("POST /api/admin/move-users", Guard::kLevel, "admin",
             httpapi::BindHandler(s, handleMoveUsers));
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
