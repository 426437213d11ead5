// The server's log files as administrators read them: a fixed catalogue of
// known files, each with a short id, and bounded reads of one file (its last
// lines, or the last lines that match a search). No path ever comes from a
// request: a read names a catalogue row, and the row's file is opened beneath
// its group's directory, so a link that leads out of the directory (a domain's
// error log pointing at /etc/shadow) counts as no file at all.
//
// The functions keep no state; the catalogue is built anew on every call.
#ifndef ZORVIK_INTERNAL_ADMIN_LOGS_H_
#define ZORVIK_INTERNAL_ADMIN_LOGS_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/beneath.h"

namespace zorvik::admin {

// Where each group of logs lives. The fixed directories ("var/log/httpd",
// ...) are looked up below `root`; the panel's own logs are in `panel` when
// that names a directory, else in root + "var/log/zorvik"; CustomBuild's in
// `custombuild`.
struct LogDirs {
  std::string root = "/";  // the log_root setting
  std::string panel;       // the --log-dir flag ("-" or "" for none)
  std::string custombuild;

  // The directory of a group key ("directadmin", "httpd", "nginx", "exim",
  // "system", "zorvik", "proftpd", "custombuild"); "" for another key.
  std::string Dir(std::string_view key) const;
};

// The --log-dir flag of this process, as `zorvik serve` was started; read by
// LogDirsOf. Unset (or "-"): the panel logs to standard error only.
void SetPanelLogDir(std::string dir);
std::string PanelLogDir();

// One catalogue row. JSON keys: id, name, path, group, size, exists.
struct LogFile {
  std::string ID;
  std::string Name;
  std::string Path;  // absolute
  std::string Group;
  int64_t Size = 0;     // 0 when not present
  bool Exists = false;  // a regular file, reached beneath its directory
  // Where the file is opened: the group's directory and the path inside it.
  std::string Dir;
  std::string Rel;
};
void to_json(nlohmann::ordered_json& j, const LogFile& f);

// The outcome of a read. JSON keys: lines, size, truncated, matched (left out
// when 0).
struct TailResult {
  std::vector<std::string> Lines;  // oldest first, without line feeds
  int64_t Size = 0;                // the file's size when it was opened
  bool Truncated = false;          // not all that there was to return
  int64_t Matched = 0;             // a search's matching lines
};
void to_json(nlohmann::ordered_json& j, const TailResult& r);

// The catalogue: the 26 fixed rows in their order, with one row per domain
// error log ("domains/<domain>.error.log" in the httpd directory whose
// <domain> passes ValidDomain, in byte order of the file name) between the
// "Web" and the "Mail" rows. Every row's presence is checked; a directory
// that cannot be listed gives no domain rows.
std::vector<LogFile> LogCatalog(const LogDirs& dirs);

// The row of `id`. An id failing "^[a-z0-9][a-z0-9._-]{0,120}$" gives the
// error "invalid log id"; an unknown id or a row whose file is not present,
// kNotFound. A "domain-" id checks that one file; no directory is listed.
Result<LogFile> FindLog(const LogDirs& dirs, std::string_view id);

// Opens the row's file for reading beneath its directory (links inside the
// directory are followed), without blocking on a FIFO, and requires a regular
// file. A file that is missing, not regular or reached only by leaving the
// directory gives kNotFound; other failures the system's error.
Result<platform::UniqueFd> OpenLog(const LogFile& f);

// The last `lines` lines of the open file `fd`, reading at most its last
// 4 MiB: a partial first line of that window is dropped, final line feeds are
// removed, a carriage return before a line feed stays in its line. A count
// of 0 or less is 200, above 5000 is 5000. `truncated` is set when lines were
// left out or the window did not reach the start of the file.
Result<TailResult> TailLog(int fd, int64_t lines);
// As above for the file at `path` (opened with O_NONBLOCK; a file that is not
// regular gives kNotFound, open errors come as they are).
Result<TailResult> TailLog(std::string_view path, int64_t lines);

// The last `lines` lines matching `query` (trimmed) in the last 64 MiB of the
// open file `fd`, oldest first; a count outside 1 to 5000 is 1000. An empty
// query is TailLog with that count. "re:" starts a regular expression (RE2
// syntax, matched without regard to letter case; "invalid regex: <reason>"
// when it does not compile); any other query matches as a substring without
// regard to letter case. Lines are read up to their line feed with a carriage
// return before it dropped; a window that starts inside the file skips its
// first line. A line longer than 1 MiB is skipped up to its line feed (at
// most 1 MiB is ever buffered) and sets `truncated`; so do a window that does
// not start at the beginning and more matches than were kept. `matched`
// counts every matching line.
Result<TailResult> GrepLog(int fd, std::string_view query, int64_t lines);
// As above for the file at `path`, opened as TailLog(path, lines) opens it.
Result<TailResult> GrepLog(std::string_view path, std::string_view query, int64_t lines);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_LOGS_H_
