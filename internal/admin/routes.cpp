#include "internal/admin/routes.h"

#include "internal/admin/routes_brute.h"
#include "internal/admin/routes_logs.h"
#include "internal/admin/routes_settings.h"
#include "internal/databases/routes_dbengine.h"
#include "internal/files/routes_adminbackups.h"
#include "internal/httpapi/server.h"
#include "internal/mail/routes_queue.h"

namespace zorvik::admin {

// Nothing else of this subsystem is built yet: these routes register nothing
// and its core-table rows answer 501.
void registerClamAV(httpapi::Server&) {}
// The database engine routes stay the last two of CustomBuild's.
void registerCustomBuild(httpapi::Server& s) { databases::registerDBEngine(s); }
void registerLicense(httpapi::Server&) {}

// The host tools, with the server's own mail queue and DirectAdmin's backups,
// in one fixed order; every route is an administrator's.
void registerServer(httpapi::Server& s) {
  auto admin = [&s](std::string_view pattern, httpapi::FeatureHandler fn) {
    s.Register(pattern, httpapi::Guard::kLevel, "admin", httpapi::BindHandler(s, fn));
  };
  admin("GET /api/admin/logs", handleLogsCatalog);
  admin("GET /api/admin/logs/{id}", handleLogRead);
  mail::registerMailQueue(s);
  admin("GET /api/admin/brute-force", handleBruteForce);
  admin("POST /api/admin/brute-force/clear", handleBruteClear);
  admin("POST /api/admin/brute-force/block", handleBruteBlock);
  admin("POST /api/admin/brute-force/unblock", handleBruteUnblock);
  files::registerAdminBackups(s);
  admin("GET /api/admin/zorvik-settings", handleZorvikSettingsGet);
  admin("POST /api/admin/zorvik-settings", handleZorvikSettingsSet);
}

}  // namespace zorvik::admin
