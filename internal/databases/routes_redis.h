// The Redis routes: an account's own instance (view, enable or restart,
// disable, flush) and the administrator's overview and memory limit. The
// user routes act on the request's account; rows in the folder's table (routes.h).
#ifndef ZORVIK_INTERNAL_DATABASES_ROUTES_REDIS_H_
#define ZORVIK_INTERNAL_DATABASES_ROUTES_REDIS_H_

#include <cstdint>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::databases {

// GET /api/user/redis: {"allowed", "installed", "server", "instance"} with
// the password (the owner needs it to connect) and the default limit in
// place of a missing one.
void handleRedisGet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/redis {"rotate"}: enables or restarts the instance with its
// stored limit (the default for a first enable); 403 "feature" when the
// account may not use Redis.
void handleRedisEnable(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/redis/disable {"wipe"}: no access check, so an account whose
// feature was withdrawn can still stop its instance.
void handleRedisDisable(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/redis/flush: FLUSHALL at once, with its own dry run, the
// short read-only refusal and the audit record "redis_flush".
void handleRedisFlush(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/redis: every instance without its password, in account-name
// order, read at most kRedisAdminParallel at a time.
void handleRedisAdmin(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/redis/{user} {"maxmemory_mb"}: resizes an enabled instance.
void handleRedisAdminSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// How many instances the administrator's view reads at once.
inline constexpr int kRedisAdminParallel = 8;

// The configuration's redis_maxmemory_mb (64 when missing, not a number or
// below 8; no upper bound here).
int64_t redisDefaultMB(const httpapi::Server& s);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_ROUTES_REDIS_H_
