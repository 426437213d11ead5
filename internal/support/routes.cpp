#include "internal/support/routes.h"

#include "internal/domains/routes_dns.h"
#include "internal/files/routes_sitebackups.h"
#include "internal/httpapi/routes_loginkeys.h"
#include "internal/httpapi/routes_twostep.h"

namespace zorvik::support {

// The messages and tickets are not built yet; only the administrator's DNS
// routes, the core routes that share this slot and the site backups.
void registerSupport(httpapi::Server& s) {
  domains::registerAdminDNS(s);
  httpapi::registerLoginKeyWrites(s);
  httpapi::registerTwoStep(s);
  files::registerSiteBackups(s);
}

}  // namespace zorvik::support
