#include "internal/admin/routes.h"

#include "internal/admin/routes_clamav.h"
#include "internal/admin/routes_custombuild.h"
#include "internal/admin/routes_logs.h"
#include "internal/files/routes_adminbackups.h"
#include "internal/httpapi/server.h"
#include "internal/mail/routes_queue.h"

namespace zorvik::admin {

void registerClamAV(httpapi::Server& s) { registerClamAVRoutes(s); }
// CustomBuild's eight routes, then the database engine's two.
void registerCustomBuild(httpapi::Server& s) { registerCustomBuildRoutes(s); }
// Not built yet: registers nothing.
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
  files::registerAdminBackups(s);
}

}  // namespace zorvik::admin
