// The ClamAV routes: an account's scans of its home (list, start, report,
// quarantine or delete what a report found) and the administrator's overview
// of every account's last scan. Each account keeps its newest 50 scan records
// in <state>/clamav/<account>.json (0600, folder 0700); a running record is
// brought up to date from the job runner, or from the job's log when the
// runner no longer knows the job (the panel was restarted).
#ifndef ZORVIK_INTERNAL_ADMIN_ROUTES_CLAMAV_H_
#define ZORVIK_INTERNAL_ADMIN_ROUTES_CLAMAV_H_

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/clamav.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// One scan. Times are UTC RFC 3339 texts with fractional seconds; Finished
// is the zero time while running.
struct ClamScan {
  std::string ID, JobID, LogFile, Path, Engine, Started;
  std::string Finished = "0001-01-01T00:00:00Z";
  int ExitCode = 0;
  std::string Status;  // "running", "clean", "infected", "error"
  std::vector<ClamInfection> Found;
  std::map<std::string, std::string> Handled;  // path -> "quarantined", "deleted", "gone"
  std::string By;
};
// The state file's form: id, job_id, log_file, path, engine, started,
// finished, exit_code, status, found (left out when empty), handled (left out
// when empty), by.
void to_json(nlohmann::ordered_json& j, const ClamScan& c);

inline constexpr size_t kMaxClamScans = 50;

// <state>/clamav/<account>.json.
std::string clamPath(const httpapi::Server& s, std::string_view account);
// The account's records, oldest first; a missing, unreadable or malformed
// file (or record) reads as nothing.
std::vector<ClamScan> clamScans(const httpapi::Server& s, std::string_view account);
// Keeps the newest kMaxClamScans and replaces the file atomically (0600; the
// folder and its missing parents made 0700).
Result<void> saveClamScans(const httpapi::Server& s, std::string_view account,
                           std::vector<ClamScan> list);
// Brings the account's running records up to date; true when one changed.
// A record whose job the runner no longer knows is finished from the job's
// log: with the runner's footer by its exit code, without it as "error"
// ("infected" when the log holds findings), never "clean".
bool refreshClam(httpapi::Server& s, std::string_view account, std::vector<ClamScan>& list);

// The lock of one account's state file: every read-refresh-write of it holds
// this lock, so one account's long action stalls no other account.
std::unique_lock<std::mutex> lockClam(std::string_view account);

// The handlers: the account's scans, a scan's start, a scan's report, an
// action on a scan's findings, and the administrators' overview.
void handleClamList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleClamScan(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleClamReport(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleClamAction(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleClamAdmin(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_ROUTES_CLAMAV_H_
