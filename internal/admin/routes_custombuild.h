// The administrator's CustomBuild routes: the installation's state, the
// `build versions` report (cached for ten minutes), option changes and probes
// run through the script's own `set`, build and update jobs, and the
// script's log files; then the database engine's two routes.
//
// One script lock, never waited for, keeps the script's runs apart: a probe
// holds it from its first `set` to its checked restore, an option change for
// all of its commands, and every CustomBuild job start around the start. So
// no restore undoes a change and no build reads a value a probe is trying.
//
// Without the build script CustomBuild is not installed: the state says so
// ("script_present" false, and no error for a missing options.conf then),
// and every request that would run the script answers 409 "not_installed".
#ifndef ZORVIK_INTERNAL_ADMIN_ROUTES_CUSTOMBUILD_H_
#define ZORVIK_INTERNAL_ADMIN_ROUTES_CUSTOMBUILD_H_

#include <string>
#include <vector>

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// The options whose values may be probed, in order.
const std::vector<std::string>& ProbeableOptions();

// The handlers: the state, the versions report, an option change, a probe,
// the update and build jobs, the log list and one log.
void handleCBState(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCBVersions(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCBSetOptions(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCBProbe(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCBUpdate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCBRun(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCBLogs(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCBLog(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// The database engine's install start, which takes the script lock around
// its start like the builds do.
void handleDBEngineInstallLocked(httpapi::Server& s, httpapi::ResponseWriter& w,
                                 httpapi::Request& r);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_ROUTES_CUSTOMBUILD_H_
