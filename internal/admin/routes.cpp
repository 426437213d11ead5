#include "internal/admin/routes.h"

#include "internal/admin/dastatus.h"
#include "internal/admin/ospackages.h"
#include "internal/admin/processes.h"
#include "internal/admin/routes_brute.h"
#include "internal/admin/routes_clamav.h"
#include "internal/admin/routes_custombuild.h"
#include "internal/admin/routes_logs.h"
#include "internal/admin/routes_settings.h"
#include "internal/admin/services.h"
#include "internal/files/routes_adminbackups.h"
#include "internal/httpapi/server.h"
#include "internal/mail/routes_queue.h"

namespace zorvik::admin {

using httpapi::BindHandler;
using httpapi::Guard;

void registerClamAV(httpapi::Server& s) { registerClamAVRoutes(s); }
// CustomBuild's eight routes, then the database engine's two.
void registerCustomBuild(httpapi::Server& s) { registerCustomBuildRoutes(s); }

void registerLicense(httpapi::Server& s) {
  s.Register("GET /api/license", Guard::kLevel, "admin", BindHandler(s, handleLicense));
}

// The host tools, with the server's own mail queue and DirectAdmin's backups
// among them, every route for administrators only. The ".../monitor" pattern
// is more specific than ".../{verb}", so no service is ever sent "monitor".
void registerServer(httpapi::Server& s) {
  auto admin = [&s](std::string_view pattern, httpapi::FeatureHandler fn) {
    s.Register(pattern, Guard::kLevel, "admin", BindHandler(s, fn));
  };
  admin("POST /api/admin/services/{name}/{verb}", handleServiceAction);
  admin("POST /api/admin/services/{name}/monitor", handleServiceMonitor);
  admin("GET /api/admin/logs", handleLogsCatalog);
  admin("GET /api/admin/logs/{id}", handleLogRead);
  admin("GET /api/admin/mail-queue", mail::handleMailQueue);
  admin("GET /api/admin/mail-queue/{id}", mail::handleMailMessage);
  admin("POST /api/admin/mail-queue/action", mail::handleMailQueueAction);
  admin("GET /api/admin/processes", handleProcesses);
  admin("POST /api/admin/processes/{pid}/kill", handleProcessKill);
  admin("GET /api/admin/brute-force", handleBruteForce);
  admin("POST /api/admin/brute-force/clear", handleBruteClear);
  admin("POST /api/admin/brute-force/block", handleBruteBlock);
  admin("POST /api/admin/brute-force/unblock", handleBruteUnblock);
  admin("GET /api/admin/system-packages", handlePackagesList);
  admin("POST /api/admin/system-packages/update", handlePackagesUpdate);
  admin("GET /api/admin/backups", files::handleAdminBackups);
  admin("POST /api/admin/backups/run", files::handleAdminBackupRun);
  admin("POST /api/admin/backups/restore", files::handleAdminRestore);
  admin("POST /api/admin/backups/delete", files::handleAdminBackupDelete);
  admin("POST /api/admin/reboot", handleReboot);
  admin("GET /api/admin/zorvik-settings", handleZorvikSettingsGet);
  admin("POST /api/admin/zorvik-settings", handleZorvikSettingsSet);
}

}  // namespace zorvik::admin
