// The brute-force monitor routes, registered by server administration
// ("feat_server" rows of the folder's table) behind requireLevel("admin"):
//   GET  /api/admin/brute-force          handleBruteForce
//   POST /api/admin/brute-force/clear    handleBruteClear
//   POST /api/admin/brute-force/block    handleBruteBlock
//   POST /api/admin/brute-force/unblock  handleBruteUnblock
// The three writes go through the commit step (dry runs preview) as
// "brute_clear", "brute_block" and "brute_unblock".
#ifndef ZORVIK_INTERNAL_ADMIN_ROUTES_BRUTE_H_
#define ZORVIK_INTERNAL_ADMIN_ROUTES_BRUTE_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// Query `log` (the log's length, see BruteLog): 200 {"ips", "users", "log",
// "config", "firewall"}. An unreadable brute_ip.data answers 500 "internal";
// the users and the log are null when they cannot be read.
void handleBruteForce(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// Body {"ips", "users", "clear_log"} (1 MiB): ClearBruteEntries, planned
// under the write lock of the request that applies it; its refusals and
// reading errors answer 400 "invalid".
void handleBruteClear(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// Body {"ip", "comment"} (4 KiB): BlockIP; an empty comment names the
// account: "blocked via ZorvikPanel by <name>". Refusals 400 "invalid".
void handleBruteBlock(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// Body {"ip"} (4 KiB): UnblockIP. Refusals 400 "invalid".
void handleBruteUnblock(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_ROUTES_BRUTE_H_
