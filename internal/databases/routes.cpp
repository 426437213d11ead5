#include "internal/databases/routes.h"

#include "internal/databases/routes_mysql.h"
#include "internal/httpapi/server.h"

namespace zorvik::databases {

void registerMySQL(httpapi::Server& s) {
  using httpapi::BindHandler;
  using httpapi::Guard;
  // Export and import move whole databases: progress limits instead of the
  // whole-request read and write limits.
  httpapi::RouteOptions streaming;
  streaming.streaming = true;
  s.Register("GET /api/user/mysql", Guard::kAny, "", BindHandler(s, handleMySQLOverview));
  s.Register("POST /api/user/mysql/databases", Guard::kAny, "",
             BindHandler(s, handleMySQLCreateDB));
  s.Register("POST /api/user/mysql/databases/{db}/delete", Guard::kAny, "",
             BindHandler(s, handleMySQLDeleteDB));
  s.Register("POST /api/user/mysql/users", Guard::kAny, "", BindHandler(s, handleMySQLCreateUser));
  s.Register("POST /api/user/mysql/users/{u}/password", Guard::kAny, "",
             BindHandler(s, handleMySQLUserPassword));
  s.Register("POST /api/user/mysql/users/{u}/delete", Guard::kAny, "",
             BindHandler(s, handleMySQLDeleteUser));
  s.Register("POST /api/user/mysql/users/{u}/hosts", Guard::kAny, "",
             BindHandler(s, handleMySQLUserHosts));
  s.Register("POST /api/user/mysql/databases/{db}/users/{u}/privs", Guard::kAny, "",
             BindHandler(s, handleMySQLPrivs));
  s.Register("GET /api/user/mysql/databases/{db}/export", Guard::kAny, "",
             BindHandler(s, handleMySQLExport), streaming);
  s.Register("POST /api/user/mysql/databases/{db}/import", Guard::kAny, "",
             BindHandler(s, handleMySQLImport), streaming);
  s.Register("GET /api/admin/mysql/info", Guard::kLevel, "admin", BindHandler(s, handleMySQLInfo));
  s.Register("GET /api/admin/mysql/processes", Guard::kLevel, "admin",
             BindHandler(s, handleMySQLProcesses));
  s.Register("POST /api/admin/mysql/processes/{id}/kill", Guard::kLevel, "admin",
             BindHandler(s, handleMySQLKill));
}

// Redis is not built yet: it registers nothing.
void registerRedis(httpapi::Server&) {}

}  // namespace zorvik::databases
