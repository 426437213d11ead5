/*
 * Maps HTTP method and path patterns to the handlers for MySQL, the database engine's state and
 * Redis. Each row joins a group key and a number to the pattern, a guard with its level name, the
 * handler and, for the two bulk transfers, a streaming option. The user paths take the open guard
 * with an empty level, while the admin paths and the engine's state ask for the admin level.
 * Nothing here runs a handler; the table is data for the code that asks for it.
 */
#include "internal/databases/routes.h"

#include "internal/databases/routes_dbengine.h"
#include "internal/databases/routes_mysql.h"
#include "internal/databases/routes_mysql_transfer.h"
#include "internal/databases/routes_redis.h"

namespace zorvik::databases {

// The table is a local static: the first call builds it, later calls return the same object, and
// C++ makes that first build happen once even with several threads. It lives until the program
// ends, so a caller may keep the reference.
const httpapi::RouteTable& routeTable() {
  // The guard and the level string go together: kAny stands with an empty level and kLvl with
  // "admin". A new row should keep that pairing.
  constexpr httpapi::Guard kAny = httpapi::Guard::kAny;
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  static const httpapi::RouteTable table{{
      // The database engine's state among the CustomBuild routes (its install
      // start is the admin folder's, under the script lock).
      {"feat_custombuild", 9, "GET /api/custombuild/db-engine", kLvl, "admin", handleDBEngine},

      {"feat_mysql", 0, "GET /api/user/mysql", kAny, "", handleMySQLOverview},
      {"feat_mysql", 0, "POST /api/user/mysql/databases", kAny, "", handleMySQLCreateDB},
      {"feat_mysql", 0, "POST /api/user/mysql/databases/{db}/delete", kAny, "",
       handleMySQLDeleteDB},
      {"feat_mysql", 0, "POST /api/user/mysql/users", kAny, "", handleMySQLCreateUser},
      {"feat_mysql", 0, "POST /api/user/mysql/users/{u}/password", kAny, "",
       handleMySQLUserPassword},
      {"feat_mysql", 0, "POST /api/user/mysql/users/{u}/delete", kAny, "", handleMySQLDeleteUser},
      {"feat_mysql", 0, "POST /api/user/mysql/users/{u}/hosts", kAny, "", handleMySQLUserHosts},
      {"feat_mysql", 0, "POST /api/user/mysql/databases/{db}/users/{u}/privs", kAny, "",
       handleMySQLPrivs},
      // Export and import move whole databases: progress limits instead of
      // the whole-request read and write limits.
      {"feat_mysql", 0, "GET /api/user/mysql/databases/{db}/export", kAny, "", handleMySQLExport,
       httpapi::Streaming()},
      {"feat_mysql", 0, "POST /api/user/mysql/databases/{db}/import", kAny, "", handleMySQLImport,
       httpapi::Streaming()},
      {"feat_mysql", 0, "GET /api/admin/mysql/info", kLvl, "admin", handleMySQLInfo},
      {"feat_mysql", 0, "GET /api/admin/mysql/processes", kLvl, "admin", handleMySQLProcesses},
      {"feat_mysql", 0, "POST /api/admin/mysql/processes/{id}/kill", kLvl, "admin",
       handleMySQLKill},

      {"feat_redis", 0, "GET /api/user/redis", kAny, "", handleRedisGet},
      {"feat_redis", 0, "POST /api/user/redis", kAny, "", handleRedisEnable},
      {"feat_redis", 0, "POST /api/user/redis/disable", kAny, "", handleRedisDisable},
      {"feat_redis", 0, "POST /api/user/redis/flush", kAny, "", handleRedisFlush},
      {"feat_redis", 0, "GET /api/admin/redis", kLvl, "admin", handleRedisAdmin},
      {"feat_redis", 0, "POST /api/admin/redis/{user}", kLvl, "admin", handleRedisAdminSet},
  }};
  return table;
}

}  // namespace zorvik::databases
