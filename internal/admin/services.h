// The service monitor: the services DirectAdmin watches (its services.status
// in the administrator directory) with their live systemd state, actions on
// them, and DirectAdmin's monitoring flag of each.
//
// The list and the flags are DirectAdmin's file (read by da/services.h); the
// panel keeps none of its own. An action runs systemctl at once (not a change set); the flag switch
// rewrites services.status through commit. systemctl is the `systemctl_bin`
// setting, read at every use.
#ifndef ZORVIK_INTERNAL_ADMIN_SERVICES_H_
#define ZORVIK_INTERNAL_ADMIN_SERVICES_H_

#include <string_view>

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// The panel's own service, which may only be reloaded from here, and
// DirectAdmin's; both may be acted on without a services.status entry.
inline constexpr std::string_view kZorvikService = "zorvik";
inline constexpr std::string_view kDirectAdminService = "directadmin";

// GET /api/admin/services: 200 {"services": one row per services.status
// entry in file order: name, monitored, unit, active, running, enabled, pid
// (left out when 0), memory_bytes (left out when 0), since (left out when
// empty)}, each unit queried in turn under the request. A missing file lists
// nothing; another read error is 500 "internal".
void handleAdminServices(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST /api/admin/services/{name}/{verb} (no body read). Refusals in this
// order, 400 "invalid": a name outside the service rule, a verb other than
// start, stop, restart or reload (exactly so), a name that is neither a key
// of services.status (an unreadable file counts as empty) nor "directadmin"
// nor "zorvik", a verb other than reload for "zorvik". Then a dry run answers
// the preview (one "command" item "systemctl VERB UNIT"), writes off 403
// "writes_disabled", and otherwise `systemctl --no-pager VERB UNIT` runs:
// failure audits "service_action_failed" (ERROR) and answers 500 "failed";
// success audits "service_action" and answers {"ok", "output", "status"}.
void handleServiceAction(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST /api/admin/services/{name}/monitor {"monitored": bool} (1024 bytes):
// sets the name's flag to "ON" or "OFF" through commit ("service_monitor").
// services.status is read and rewritten under the write lock, with its
// comments, blank lines and other entries as they were; a name it lacks is
// appended.
void handleServiceMonitor(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_SERVICES_H_
