#include "internal/support/routes.h"

#include "internal/domains/routes_dns.h"
#include "internal/files/routes_sitebackups.h"
#include "internal/httpapi/routes_loginkeys.h"
#include "internal/httpapi/routes_twostep.h"
#include "internal/support/routes_support.h"

namespace zorvik::support {

// The message and ticket routes first, then the routes of other folders
// that share this slot, and the welcome texts (their handlers live here,
// after the accounts folder that would otherwise register them).
void registerSupport(httpapi::Server& s) {
  registerMessageRoutes(s);
  domains::registerAdminDNS(s);
  httpapi::registerLoginKeyWrites(s);
  httpapi::registerTwoStep(s);
  files::registerSiteBackups(s);
  registerWelcomeRoutes(s);
}

}  // namespace zorvik::support
