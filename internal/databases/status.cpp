// The server's status, its threads and the ending of one: MySQLClient
// methods, declared in client.h.
#include <cerrno>
#include <cstdlib>

#include "internal/databases/client.h"

namespace zorvik::databases {
namespace {

// Reads a whole decimal text; anything else gives 0. "42" gives 42, while "", "42x" and a number
// too large for the type give 0, so callers cannot tell a bad value from a real zero.
int64_t Num(const std::string& s) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older error would spoil the check
  // below.
  errno = 0;
  long long v = strtoll(s.c_str(), &end, 10);
  if (s.empty() || end == nullptr || *end != '\0' || errno != 0) return 0;
  return v;
}

}  // namespace

// The version and the status counters are required, and their errors are returned. The variables
// and totals are extras: if those queries fail, their fields keep their initial values.
Result<ServerInfo> MySQLClient::Info(const platform::CancelToken& ctx) const {
  ServerInfo info;
  info.Version = TRY(Version(ctx));
  auto status = TRY(Query(ctx,
                          "SHOW GLOBAL STATUS WHERE Variable_name IN ('Uptime','Threads_connected',"
                          "'Threads_running','Questions','Slow_queries')"));
  for (const Row& r : status) {
    if (r.size() < 2) continue;
    if (r[0] == "Uptime") info.UptimeSeconds = Num(r[1]);
    if (r[0] == "Threads_connected") info.ThreadsConnected = Num(r[1]);
    if (r[0] == "Threads_running") info.ThreadsRunning = Num(r[1]);
    if (r[0] == "Questions") info.Questions = Num(r[1]);
    if (r[0] == "Slow_queries") info.SlowQueries = Num(r[1]);
  }
  if (auto vars = Query(ctx,
                        "SHOW GLOBAL VARIABLES WHERE Variable_name IN "
                        "('max_connections','datadir')")) {
    for (const Row& r : *vars) {
      if (r.size() < 2) continue;
      if (r[0] == "max_connections") info.MaxConnections = Num(r[1]);
      if (r[0] == "datadir") info.DataDir = r[1];
    }
  }
  if (auto totals = Query(ctx,
                          "SELECT COUNT(DISTINCT TABLE_SCHEMA), IFNULL(SUM(DATA_LENGTH + "
                          "INDEX_LENGTH), 0) FROM information_schema.TABLES WHERE TABLE_SCHEMA "
                          "NOT IN ('mysql','information_schema','performance_schema','sys')");
      totals && !totals->empty() && (*totals)[0].size() >= 2) {
    // The count comes from the table list, so a database without tables is not included.
    info.Databases = static_cast<int>(Num((*totals)[0][0]));
    info.TotalSizeBytes = Num((*totals)[0][1]);
  }
  return info;
}

Result<std::vector<Process>> MySQLClient::Processes(const platform::CancelToken& ctx) const {
  // A statement's line breaks and tabs become blanks on the server, so no
  // statement text can split or forge a row.
  auto rows = TRY(Query(
      ctx,
      "SELECT ID, USER, HOST, IFNULL(DB,''), COMMAND, TIME, IFNULL(STATE,''), "
      "IFNULL(REPLACE(REPLACE(REPLACE(INFO, CHAR(13), ' '), CHAR(10), ' '), CHAR(9), ' '),'') "
      "FROM information_schema.PROCESSLIST ORDER BY TIME DESC"));
  std::vector<Process> out;
  for (const Row& r : rows) {
    // Eight columns are selected, in the order of Process's fields; a shorter row is skipped
    // before it is indexed.
    if (r.size() < 8) continue;
    out.push_back(Process{Num(r[0]), r[1], r[2], r[3], r[4], Num(r[5]), r[6], r[7]});
  }
  return out;
}

// Only plans the KILL; it takes effect when the change set is applied. An id of 0, which Num gives
// for unreadable text, is refused.
Result<da::ChangeSet> MySQLClient::KillProcess(int64_t id) const {
  if (id <= 0) return Fail(Error("invalid process id"));
  da::ChangeSet set;
  set.Title = fmt::format("Kill database process {}", id);
  set.AddSQL("KILL " + std::to_string(id), "kill");
  return set;
}

}  // namespace zorvik::databases
