// The database API: an account's databases and database users, export and
// import, and the administrator's view of the server. Each handler is a free
// function over the server, its row in the folder's table (routes.cpp).
//
// The operations (client.h) validate names, ownership, limits and statements
// and return change sets; the handlers pass them to the commit step. Sets made
// only of SQL statements are planned and applied without the process-wide
// write lock (they rewrite no file); the database create and delete plans
// read the usage counter, so they plan under the lock.
#ifndef ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_H_
#define ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_H_

#include <cstddef>

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::databases {

// The cap of the import's request body: 512 MiB.
inline constexpr size_t kImportBodyLimit = size_t{512} << 20;

// GET /api/user/mysql: the account's databases, users, limit and the
// privilege vocabulary.
void handleMySQLOverview(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// The writes, each through the commit step.
void handleMySQLCreateDB(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMySQLDeleteDB(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMySQLCreateUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMySQLUserPassword(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMySQLDeleteUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMySQLUserHosts(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMySQLPrivs(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// The administrator's views and the kill.
void handleMySQLInfo(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMySQLProcesses(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMySQLKill(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_H_
