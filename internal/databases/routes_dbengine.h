// The database engine routes: which server runs on the host, the manual
// guide for changing it, and the confirmed move to another engine or series
// run as a background job of the kind "custombuild".
//
// Settings read: `db_probe_root` (default "/": the server executables are
// looked for below it), `db_engine_job_bin` (default "/bin/bash": what runs
// the install script), `mysql_bin` (default "mysql": the client asked for
// its version when no server executable is found), `mysql_key_fingerprint`
// and `mariadb_key_fingerprint` (the pinned vendor keys), `build_bin`,
// `custombuild_dir`, `systemctl_bin`, `backup_dir`, `jobs_dir`, `writes`.
#ifndef ZORVIK_INTERNAL_DATABASES_ROUTES_DBENGINE_H_
#define ZORVIK_INTERNAL_DATABASES_ROUTES_DBENGINE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpapi/http.h"
#include "internal/platform/process.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::databases {

// The job kind the install shares with CustomBuild's builds.
inline constexpr std::string_view kCustomBuildJobKind = "custombuild";

// The server executable and its version.
struct ServerVersion {
  std::string text;  // the trimmed output of "--version", whatever its status
  std::string path;  // the executable as the host names it ("" when none)
};

// The first of /usr/sbin/mysqld, /usr/sbin/mariadbd, /usr/libexec/mysqld,
// /usr/local/mysql/bin/mysqld and /usr/local/mysql/bin/mariadbd that exists
// below `probe_root`, run with "--version" under `ctx` for at most 10
// seconds; both empty when none exists.
ServerVersion dbServerVersion(const httpapi::Server& s, const platform::CancelToken& ctx);

// The engine ("mysql", "mariadb" or "") and series ("major.minor" or "") a
// version text names.
struct EngineSeries {
  std::string engine;
  std::string series;
};
EngineSeries dbEngineInstalled(std::string_view version_text);

// Whether the executable is CustomBuild's own build (below /usr/local/mysql/).
bool cbBuiltDB(std::string_view path);

struct GuideStep {
  std::string title;
  std::string body;
};
// The manual steps per OS family ("el", "debian"), five each.
std::map<std::string, std::vector<GuideStep>> dbEngineGuide();

// GET /api/custombuild/db-engine (admin).
void handleDBEngine(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/custombuild/db-engine/install (admin): the preview with dry_run,
// else the confirmed start of the install job.
void handleDBEngineInstall(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_ROUTES_DBENGINE_H_
