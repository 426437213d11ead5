// /CMD_API_LOGIN_TEST.
#include "internal/httpapi/legacy_login.h"

#include <map>
#include <string>

#include "internal/da/accounts.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/legacy.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {

void Server::legacyLoginTest(ResponseWriter& w, Request& r) {
  // The guards passed, so the caller is known: the account acted as.
  const da::Account* a = accountFrom(r);
  const std::string details =
      a == nullptr ? "" : "User " + a->Username + " (" + a->Level.String() + ")";
  legacyKV(w, r, {{"details", details}, {"error", "0"}, {"text", "Login OK"}});
}

}  // namespace zorvik::httpapi
