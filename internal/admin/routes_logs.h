// The administrator's log routes, registered by server administration
// ("feat_server" rows of the folder's table) behind requireLevel("admin"):
//   GET /api/admin/logs       handleLogsCatalog
//   GET /api/admin/logs/{id}  handleLogRead
// The log directories follow the log_root setting, the --log-dir flag and
// the CustomBuild directory of the configuration in force.
#ifndef ZORVIK_INTERNAL_ADMIN_ROUTES_LOGS_H_
#define ZORVIK_INTERNAL_ADMIN_ROUTES_LOGS_H_

#include "internal/admin/logs.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// The log directories as the server stands now.
LogDirs LogDirsOf(const httpapi::Server& s);

// 200 {"logs": the catalogue rows}.
void handleLogsCatalog(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// Query `lines` (a decimal integer, 0 when absent or not one) and `grep`:
// 200 {"file": the row, "result": the tail, or the search when `grep` is not
// empty}. An id failing the id pattern answers 400 "invalid" "invalid log
// id"; an unknown id or a file that is not present 404 "not_found" "log file
// not present on this server"; a failed read or a bad expression 500
// "internal" with the error's text.
void handleLogRead(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_ROUTES_LOGS_H_
