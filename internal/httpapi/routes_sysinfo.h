// GET /api/system-info/{what}: one item of the host's live state (load,
// memory, uptime, CPU, filesystems, monitored services) for every signed-in
// account, within what its level and `sysinfo` feature allow. What each item
// holds and who may read it is da/system_info.h.
//
// The handler is a Server method (server.h); its row sits in the core's
// table (routes.h).
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_SYSINFO_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_SYSINFO_H_

#include "internal/httpapi/server.h"

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_SYSINFO_H_
