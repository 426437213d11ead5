// Per-account resource limits: systemd resource-control settings of the
// account's user slice (user-<uid>.slice), kept in one drop-in file per
// account, and the slice's current consumption from cgroup v2 accounting.
//
// The panel keeps no record of its own: the drop-in is the only state. The
// caps are written through a change set (so they can be previewed, need
// writes on and are audited); reads go to the drop-in and the accounting
// files afresh on every call. Paths come from the settings `systemd_dir`,
// `cgroup_root` and `systemctl_bin`.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_LIMITS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_LIMITS_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// The caps of one account; 0 means "no limit" (I/O: systemd's default).
// JSON keys in this order: cpu_percent, memory_mb, tasks, io_weight.
struct ResourceLimits {
  int64_t CPUPercent = 0;  // percent of one CPU: 1 to 6400
  int64_t MemoryMB = 0;    // mebibytes: 64 to 1048576
  int64_t Tasks = 0;       // processes at once: 10 to 1000000
  int64_t IOWeight = 0;    // relative weight: 1 to 10000
  bool operator==(const ResourceLimits&) const = default;
};

// What the account's slice uses now. JSON keys in this order: available,
// memory_bytes, tasks, cpu_seconds, slice.
struct ResourceUsage {
  bool Available = false;  // at least one counter could be read
  int64_t MemoryBytes = 0;
  int64_t Tasks = 0;
  double CPUSeconds = 0;
  std::string Slice;  // "user-<uid>.slice", always filled
};

void to_json(nlohmann::ordered_json& j, const ResourceLimits& v);
void to_json(nlohmann::ordered_json& j, const ResourceUsage& v);

// The uid of a system user as decimal text. Process-wide, replaced in tests
// and, during start-up, by development mode (its fallback uid for names the
// system does not know); the default asks the system user database
// (getpwnam_r). Fails when there is no such user or the lookup fails.
using UIDTextLookup = std::function<Result<std::string>(std::string_view name)>;
extern UIDTextLookup LookupUIDText;
Result<std::string> SystemUIDText(std::string_view name);

// The text both read routes send: what the caps cover and what they do not.
inline constexpr std::string_view kLimitsScope =
    "Limits apply to your login sessions, cron jobs and terminal (the account's systemd "
    "slice). Websites run in the PHP-FPM service and are not part of it.";

// The range checks, in the order CPU, memory, processes, I/O; the first
// failure is returned with its fixed message ("CPU: 0 (no limit) or
// 1-6400 %", "memory: 0 (no limit) or 64 MB and more", "processes: 0 (no
// limit) or 10 and more", "I/O weight: 0 (default) or 1-10000").
Result<void> ValidateLimits(const ResourceLimits& limits);

// <systemd_dir>/user-<uid>.slice.d/50-zorvik-limits.conf.
std::string LimitsDropIn(std::string_view uid);

// The change set that sets the caps of account `user` whose uid is `uid`:
// the drop-in written (mode 0644, owner kept) or, when all four values are
// 0, deleted; then `systemctl_bin daemon-reload`. Errors, in order: the
// range check's, "invalid username %q" for a name that fails ValidUsername
// (it is written into the file), "invalid uid" unless `uid` is decimal
// digits.
Result<da::ChangeSet> LimitsChangeSet(std::string_view user, std::string_view uid,
                                      const ResourceLimits& limits);

// The caps as the drop-in states them; all 0 when it is missing or cannot
// be read. Values that do not read as whole numbers (after dropping
// trailing "%" and "M") read as 0; a later line of a key wins.
ResourceLimits LoadLimits(std::string_view uid);

// The slice's counters from <cgroup_root>/user.slice/user-<uid>.slice
// (memory.current, pids.current, the usage_usec line of cpu.stat); counters
// that cannot be read stay 0. Never fails.
ResourceUsage SliceUsage(std::string_view uid);

// The file's trimmed content as a decimal integer in `out`; false (and `out`
// unchanged) when the file cannot be read or the text is not an integer.
bool readInt(const std::string& path, int64_t* out);

// GET /api/user/resource-limits: the caller's own caps, usage and the scope
// text, or 200 {"error": "no system account <name>"}.
void handleLimitsMine(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/reseller/resource-limits: {"accounts" (rows by name), "scope"}
// over the caller's own account and the user-level accounts under it (every
// account for an administrator).
void handleLimitsList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/reseller/resource-limits/{user}: a ResourceLimits body (at most
// 1024 bytes) through commit with the audit name "resource_limits".
void handleLimitsSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_LIMITS_H_
