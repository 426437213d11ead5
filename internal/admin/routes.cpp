/*
 * Binds the URL patterns of server administration to their handlers in one constant table. Each
 * row gives a feature name, a slot number, the method with its path, a guard, the level that guard
 * asks for and the handler function. Nothing is dispatched here: the caller takes the table by
 * reference, and the handlers run later with the server, the response and the request. A new
 * handler therefore stays unreachable from this table until it has a row, and the guard in that
 * row decides who gets to it.
 */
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

namespace zorvik::admin {

// Returns the same table on every call. It is built on the first one, and since it is a
// function-local static, C++ makes that safe even when several threads arrive together; the
// reference stays valid until the program ends.
const httpapi::RouteTable& routeTable() {
  // Rows with this guard leave the level empty. In this table they are the four ClamAV routes
  // under /api/user, while the ClamAV overview under /api/admin asks for the admin level.
  constexpr httpapi::Guard kAny = httpapi::Guard::kAny;
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  // The number places a row in the list assembled from several folders, so it is not simply a
  // count of the rows here: feat_custombuild goes from 8 to 10 and feat_server from 4 to 8. Take
  // care not to renumber rows to close such gaps. Rows numbered 0 share that value within their
  // feature.
  static const httpapi::RouteTable table{{
      {"core", 67, "GET /api/admin/services", kLvl, "admin", handleAdminServices},
      {"core", 68, "GET /api/admin/settings", kLvl, "admin", handleAdminSettings},

      {"feat_clamav", 0, "GET /api/user/clamav", kAny, "", handleClamList},
      {"feat_clamav", 0, "POST /api/user/clamav/scan", kAny, "", handleClamScan},
      {"feat_clamav", 0, "GET /api/user/clamav/scans/{id}", kAny, "", handleClamReport},
      {"feat_clamav", 0, "POST /api/user/clamav/scans/{id}/action", kAny, "", handleClamAction},
      {"feat_clamav", 0, "GET /api/admin/clamav", kLvl, "admin", handleClamAdmin},

      // CustomBuild's eight routes, then the database engine's install (its
      // state is the databases folder's).
      {"feat_custombuild", 1, "GET /api/custombuild", kLvl, "admin", handleCBState},
      {"feat_custombuild", 2, "GET /api/custombuild/versions", kLvl, "admin", handleCBVersions},
      {"feat_custombuild", 3, "POST /api/custombuild/options", kLvl, "admin", handleCBSetOptions},
      {"feat_custombuild", 4, "POST /api/custombuild/options/probe", kLvl, "admin", handleCBProbe},
      {"feat_custombuild", 5, "POST /api/custombuild/update", kLvl, "admin", handleCBUpdate},
      {"feat_custombuild", 6, "POST /api/custombuild/run", kLvl, "admin", handleCBRun},
      {"feat_custombuild", 7, "GET /api/custombuild/logs", kLvl, "admin", handleCBLogs},
      {"feat_custombuild", 8, "GET /api/custombuild/logs/{name}", kLvl, "admin", handleCBLog},
      {"feat_custombuild", 10, "POST /api/custombuild/db-engine/install", kLvl, "admin",
       handleDBEngineInstallLocked},

      {"feat_license", 0, "GET /api/license", kLvl, "admin", handleLicense},

      // The host tools, every route for administrators only; the server's
      // mail queue and DirectAdmin's backups among them are the mail and
      // files folders'. The ".../monitor" pattern is more specific than
      // ".../{verb}", so no service is ever sent "monitor".
      {"feat_server", 1, "POST /api/admin/services/{name}/{verb}", kLvl, "admin",
       handleServiceAction},
      {"feat_server", 2, "POST /api/admin/services/{name}/monitor", kLvl, "admin",
       handleServiceMonitor},
      {"feat_server", 3, "GET /api/admin/logs", kLvl, "admin", handleLogsCatalog},
      {"feat_server", 4, "GET /api/admin/logs/{id}", kLvl, "admin", handleLogRead},
      {"feat_server", 8, "GET /api/admin/processes", kLvl, "admin", handleProcesses},
      {"feat_server", 9, "POST /api/admin/processes/{pid}/kill", kLvl, "admin", handleProcessKill},
      {"feat_server", 10, "GET /api/admin/brute-force", kLvl, "admin", handleBruteForce},
      {"feat_server", 11, "POST /api/admin/brute-force/clear", kLvl, "admin", handleBruteClear},
      {"feat_server", 12, "POST /api/admin/brute-force/block", kLvl, "admin", handleBruteBlock},
      {"feat_server", 13, "POST /api/admin/brute-force/unblock", kLvl, "admin", handleBruteUnblock},
      {"feat_server", 14, "GET /api/admin/system-packages", kLvl, "admin", handlePackagesList},
      {"feat_server", 15, "POST /api/admin/system-packages/update", kLvl, "admin",
       handlePackagesUpdate},
      {"feat_server", 20, "POST /api/admin/reboot", kLvl, "admin", handleReboot},
      {"feat_server", 21, "GET /api/admin/zorvik-settings", kLvl, "admin", handleZorvikSettingsGet},
      {"feat_server", 22, "POST /api/admin/zorvik-settings", kLvl, "admin",
       handleZorvikSettingsSet},
  }};
  return table;
}

}  // namespace zorvik::admin
