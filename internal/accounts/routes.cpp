/*
 * Binds the URL patterns of the account area to the handler functions that answer them, and states
 * beside each pattern which privilege a caller must have. The handlers come from the included
 * headers, so the code here holds no request logic, only one constant table behind an accessor. A
 * row gives a group name and a number, which place it in the assembled list, then the pattern, the
 * guard, the level the guard asks for, and the handler. Requests reach a handler only after the
 * guard of its row, and handlers rely on that for the caller's account.
 */
#include "internal/accounts/routes.h"

#include "internal/accounts/legacy.h"
#include "internal/accounts/limits.h"
#include "internal/accounts/nameservers.h"
#include "internal/accounts/routes_create.h"
#include "internal/accounts/routes_ips.h"
#include "internal/accounts/routes_manage.h"
#include "internal/accounts/routes_packages.h"
#include "internal/accounts/routes_stats.h"
#include "internal/accounts/routes_views.h"

namespace zorvik::accounts {

// Builds the table on the first call and hands out the same object afterwards. Being a static
// inside a function, it needs no initialization order between source files, and C++ makes the
// first construction safe when several threads arrive together. Callers get a const reference that
// stays valid until the program's static objects are destroyed.
const httpapi::RouteTable& routeTable() {
  // Rows with this guard carry an empty level string, because no particular level is asked for.
  // They serve routes such as the caller's own configuration, usage and password, so telling
  // callers apart is left to the handler.
  constexpr httpapi::Guard kAny = httpapi::Guard::kAny;
  // Rows with this guard must name a level: "user", "reseller" or "admin". The level is a minimum
  // and not an exact match: an administrator may call a "reseller" row, while a plain user gets
  // 403 there.
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  // Several rules hold across the rows. Patterns with a method split one path between handlers, so
  // GET /api/reseller/users lists and POST to the same path creates; the legacy rows name no
  // method. A placeholder such as {name} is what the handler passes to PathValue, so both must
  // change together. POST /api/reseller/users/delete has one segment fewer than
  // /api/reseller/users/{name}/modify, so an account named "delete" cannot confuse the two.
  // handleShowUser stands in two rows, once for each level, and must serve both.
  static const httpapi::RouteTable table{{
      {"core", 7, "GET /api/session/user-config", kAny, "", handleUserConfig},
      {"core", 8, "GET /api/session/user-usage", kAny, "", handleUserUsage},
      {"core", 9, "GET /api/session/reseller-config", kAny, "", handleResellerConfig},
      {"core", 19, "GET /api/search/users", kAny, "", handleSearchUsers},
      {"core", 26, "GET /api/user/stats", kAny, "", handleUserStats},
      {"core", 27, "GET /api/user/bandwidth-breakdown", kAny, "", handleUserBandwidth},
      {"core", 28, "GET /api/user/du-breakdown", kAny, "", handleUserDU},
      {"core", 52, "POST /api/change-password", kAny, "", handleChangePassword},
      {"core", 53, "GET /api/reseller/users", kLvl, "reseller", handleResellerUsers},
      {"core", 54, "GET /api/reseller/users/{name}", kLvl, "reseller", handleShowUser},
      {"core", 55, "GET /api/reseller/packages", kLvl, "reseller", handleResellerPackages},
      {"core", 56, "GET /api/reseller/packages/{name}", kLvl, "reseller", handleResellerPackage},
      {"core", 57, "GET /api/reseller/ips", kLvl, "reseller", handleResellerIPs},
      {"core", 58, "GET /api/reseller/stats", kLvl, "reseller", handleResellerStats},
      {"core", 59, "GET /api/admin/users", kLvl, "admin", handleAdminAllUsers},
      {"core", 60, "GET /api/admin/users/{name}", kLvl, "admin", handleShowUser},
      {"core", 61, "GET /api/admin/resellers", kLvl, "admin", handleAdminResellers},
      {"core", 62, "GET /api/admin/admins", kLvl, "admin", handleAdminAdmins},
      {"core", 63, "GET /api/admin/ips", kLvl, "admin", handleAdminIPs},
      {"core", 64, "GET /api/admin/ips/{ip}", kLvl, "admin", handleAdminIP},
      {"core", 65, "GET /api/admin/reseller-packages", kLvl, "admin", handleAdminResellerPackages},
      {"core", 66, "GET /api/admin/reseller-packages/{name}", kLvl, "admin",
       handleAdminResellerPackage},
      {"core", 69, "GET /api/admin/stats", kLvl, "admin", handleAdminStats},

      {"legacy", 2, "/CMD_API_SHOW_ALL_USERS", kLvl, "admin", legacyShowAllUsers},
      {"legacy", 3, "/CMD_API_SHOW_USERS", kLvl, "reseller", legacyShowUsers},
      {"legacy", 4, "/CMD_API_SHOW_RESELLERS", kLvl, "admin", legacyShowResellers},
      {"legacy", 5, "/CMD_API_SHOW_ADMINS", kLvl, "admin", legacyShowAdmins},
      {"legacy", 6, "/CMD_API_SHOW_DOMAINS", kLvl, "user", legacyShowDomains},
      {"legacy", 7, "/CMD_API_SHOW_USER_DOMAINS", kLvl, "user", legacyShowUserDomains},
      {"legacy", 8, "/CMD_API_SHOW_USER_CONFIG", kLvl, "user", legacyShowUserConfig},
      {"legacy", 9, "/CMD_API_SHOW_USER_USAGE", kLvl, "user", legacyShowUserUsage},
      {"legacy", 10, "/CMD_API_SHOW_SERVICES", kLvl, "admin", legacyShowServices},
      {"legacy", 11, "/CMD_API_PACKAGES_USER", kLvl, "reseller", legacyPackagesUser},
      {"legacy", 12, "/CMD_API_SHOW_USER_PACKAGE", kLvl, "reseller", legacyShowUserPackage},
      {"legacy", 13, "/CMD_API_PACKAGES_RESELLER", kLvl, "admin", legacyPackagesReseller},
      {"legacy", 14, "/CMD_API_SHOW_RESELLER_IPS", kLvl, "reseller", legacyShowResellerIPs},

      // Creation and management, the reseller's name servers, then the
      // administrators' reseller routes and the move of users. The welcome
      // texts are the support folder's.
      {"feat_accounts", 0, "GET /api/reseller/create-options", kLvl, "reseller",
       handleCreateOptions},
      {"feat_accounts", 0, "POST /api/reseller/users", kLvl, "reseller", handleCreateUser},
      {"feat_accounts", 0, "POST /api/reseller/users/{name}/modify", kLvl, "reseller",
       handleModifyUser},
      {"feat_accounts", 0, "POST /api/reseller/users/{name}/suspend", kLvl, "reseller",
       handleSuspendUser},
      {"feat_accounts", 0, "POST /api/reseller/users/{name}/unsuspend", kLvl, "reseller",
       handleUnsuspendUser},
      {"feat_accounts", 0, "POST /api/reseller/users/{name}/password", kLvl, "reseller",
       handleResetUserPassword},
      {"feat_accounts", 0, "POST /api/reseller/users/delete", kLvl, "reseller", handleDeleteUsers},
      {"feat_accounts", 0, "GET /api/reseller/name-servers", kLvl, "reseller",
       handleGetNameServers},
      {"feat_accounts", 0, "POST /api/reseller/name-servers", kLvl, "reseller",
       handleSetNameServers},
      {"feat_accounts", 0, "POST /api/admin/resellers", kLvl, "admin", handleCreateReseller},
      {"feat_accounts", 0, "POST /api/admin/resellers/{name}/modify", kLvl, "admin",
       handleModifyReseller},
      {"feat_accounts", 0, "POST /api/admin/move-users", kLvl, "admin", handleMoveUsers},

      // The per-account resource limits, after the SSH keys and security.txt.
      {"feat_accounttools", 7, "GET /api/user/resource-limits", kAny, "", handleLimitsMine},
      {"feat_accounttools", 8, "GET /api/reseller/resource-limits", kLvl, "reseller",
       handleLimitsList},
      {"feat_accounttools", 9, "POST /api/reseller/resource-limits/{user}", kLvl, "reseller",
       handleLimitsSet},

      {"feat_ips", 0, "POST /api/admin/ips", kLvl, "admin", handleIPAdd},
      {"feat_ips", 0, "POST /api/admin/ips/{ip}/delete", kLvl, "admin", handleIPDelete},
      {"feat_ips", 0, "POST /api/admin/ips/{ip}/assign", kLvl, "admin", handleIPAssign},
      {"feat_ips", 0, "POST /api/admin/ips/{ip}/unassign", kLvl, "admin", handleIPUnassign},

      {"feat_packages", 0, "POST /api/reseller/packages", kLvl, "reseller", handleSaveUserPackage},
      {"feat_packages", 0, "POST /api/reseller/packages/{name}/delete", kLvl, "reseller",
       handleDeleteUserPackage},
      {"feat_packages", 0, "POST /api/reseller/packages/{name}/apply", kLvl, "reseller",
       handleApplyUserPackage},
      {"feat_packages", 0, "POST /api/admin/reseller-packages", kLvl, "admin",
       handleSaveResellerPackage},
      {"feat_packages", 0, "POST /api/admin/reseller-packages/{name}/delete", kLvl, "admin",
       handleDeleteResellerPackage},
  }};
  // Returning the reference copies no rows; the table is const, so concurrent readers need no
  // lock.
  return table;
}

}  // namespace zorvik::accounts
