/*
 * Sets, stores and reports per-account resource limits through systemd's per-user slices. The uid
 * ties everything together: it names both the drop-in file that holds the limits and the cgroup
 * directory that reports current usage. Setting limits checks the numbers, then builds a change
 * set that writes or removes the drop-in and reloads systemd; reading parses that same file back,
 * so no separate copy is kept here. The HTTP handlers resolve a username to its uid first, and the
 * two that reach other accounts filter them by the caller's level.
 */
#include "internal/accounts/limits.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/domains/securitytxt.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::accounts {
namespace {

using nlohmann::ordered_json;

constexpr size_t kLimitsBodyLimit = 1024;
// The drop-in and the accounting files are a few lines; anything larger is
// not one of them.
constexpr size_t kReadCap = 64 * 1024;

// Up to kReadCap bytes of `path`; false when it cannot be opened or read.
bool ReadSmall(const std::string& path, std::string* out) {
  // The result is built in a local string and moved out only on success, so a failed read leaves
  // *out as the caller had it. A file longer than the cap is cut off, not reported as an error.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::string data;
  char buf[4096];
  bool ok = true;
  while (data.size() < kReadCap) {
    ssize_t n = ::read(fd, buf, std::min(sizeof(buf), kReadCap - data.size()));
    // A signal can interrupt a read before any data arrives; that is retried, not treated as a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (ok) *out = std::move(data);
  return ok;
}

std::string SliceName(std::string_view uid) { return fmt::format("user-{}.slice", uid); }

// "<n><unit>" or "no limit" for the change's reason.
std::string OrNoLimit(int64_t v, std::string_view unit) {
  return v > 0 ? fmt::format("{}{}", v, unit) : "no limit";
}

// Zero means "no limit", so such a field gets no line at all. With CPUPercent 150, MemoryMB 512
// and the rest 0, the section holds just CPUQuota=150% and MemoryMax=512M. LoadLimits parses this
// format, so a change to a key or unit here needs the same change there.
std::string DropInText(std::string_view user, const ResourceLimits& l) {
  std::string out =
      fmt::format("# Managed by ZorvikPanel: resource limits for {}\n[Slice]\n", user);
  if (l.CPUPercent > 0) out += fmt::format("CPUQuota={}%\n", l.CPUPercent);
  if (l.MemoryMB > 0) out += fmt::format("MemoryMax={}M\n", l.MemoryMB);
  if (l.Tasks > 0) out += fmt::format("TasksMax={}\n", l.Tasks);
  if (l.IOWeight > 0) out += fmt::format("IOWeight={}\n", l.IOWeight);
  return out;
}

}  // namespace

// The nlohmann library finds this overload by argument type, which lets the handlers assign the
// struct straight into a JSON field. The keys are the same ones handleLimitsSet accepts in its
// body.
void to_json(ordered_json& j, const ResourceLimits& v) {
  j = ordered_json::object();
  j["cpu_percent"] = v.CPUPercent;
  j["memory_mb"] = v.MemoryMB;
  j["tasks"] = v.Tasks;
  j["io_weight"] = v.IOWeight;
}

void to_json(ordered_json& j, const ResourceUsage& v) {
  j = ordered_json::object();
  j["available"] = v.Available;
  j["memory_bytes"] = v.MemoryBytes;
  j["tasks"] = v.Tasks;
  j["cpu_seconds"] = v.CPUSeconds;
  j["slice"] = v.Slice;
}

Result<std::string> SystemUIDText(std::string_view name) {
  return std::to_string(TRY(da::SystemUID(name)));
}

// The handlers look up uids through this variable instead of calling SystemUIDText directly, so
// another lookup can be put in its place.
UIDTextLookup LookupUIDText = SystemUIDText;

// Zero passes for every field. Negatives must fail here because DropInText would silently leave
// them out. Memory and tasks also have a floor: 32 MB is refused, while 0 and 64 are accepted.
Result<void> ValidateLimits(const ResourceLimits& l) {
  if (l.CPUPercent < 0 || l.CPUPercent > 6400) return Fail(Errorf("CPU: 0 (no limit) or 1-6400 %"));
  if (l.MemoryMB < 0 || (l.MemoryMB > 0 && l.MemoryMB < 64) || l.MemoryMB > 1048576) {
    return Fail(Errorf("memory: 0 (no limit) or 64 MB and more"));
  }
  if (l.Tasks < 0 || (l.Tasks > 0 && l.Tasks < 10) || l.Tasks > 1000000) {
    return Fail(Errorf("processes: 0 (no limit) or 10 and more"));
  }
  if (l.IOWeight < 0 || l.IOWeight > 10000)
    return Fail(Errorf("I/O weight: 0 (default) or 1-10000"));
  return Ok();
}

// For uid 1001 this ends in user-1001.slice.d/50-zorvik-limits.conf. Writing, deleting and loading
// all take the path from here, so they can't drift apart.
std::string LimitsDropIn(std::string_view uid) {
  return da::JoinPath({da::SystemdDir(), SliceName(uid) + ".d", "50-zorvik-limits.conf"});
}

Result<da::ChangeSet> LimitsChangeSet(std::string_view user, std::string_view uid,
                                      const ResourceLimits& limits) {
  TRY(ValidateLimits(limits));
  // The name is written into the file: a line break would add a directive.
  if (!da::ValidUsername(user)) return Fail(Errorf("invalid username {}", Quote(user)));
  // Digits only: the uid names a directory.
  if (!AllDigits(uid)) return Fail(Errorf("invalid uid"));
  da::ChangeSet set;
  set.Title = fmt::format("Resource limits for {}", user);
  // With all four values at zero there would be nothing under [Slice], so the drop-in is removed
  // instead of written empty.
  if (limits == ResourceLimits{}) {
    set.DeleteFile(LimitsDropIn(uid), fmt::format("no limits for {}", user));
  } else {
    set.WriteFile(LimitsDropIn(uid), DropInText(user, limits), 0644,
                  fmt::format("limits for {}: CPU {}, memory {}, processes {}", user,
                              OrNoLimit(limits.CPUPercent, "%"), OrNoLimit(limits.MemoryMB, " MB"),
                              OrNoLimit(limits.Tasks, "")));
  }
  // Added after the file step, since systemd sees a changed drop-in only once it has reloaded its
  // unit files.
  set.Run("apply (systemd reload)", da::SystemctlBin(), {"daemon-reload"});
  return set;
}

// A missing or unreadable file gives default limits. Lines without "=", such as the [Slice]
// header, are skipped, and if a key appears twice the later line wins.
ResourceLimits LoadLimits(std::string_view uid) {
  ResourceLimits out;
  std::string text;
  if (!ReadSmall(LimitsDropIn(uid), &text)) return out;
  for (const std::string& raw : Split(text, "\n")) {
    Cut kv = CutString(TrimSpace(raw), "=");
    if (!kv.found) continue;
    std::string_view value = kv.after;
    while (!value.empty() && (value.back() == '%' || value.back() == 'M')) value.remove_suffix(1);
    // The unit has been stripped by now, so "512M" arrives as "512" and gives 512. Text that
    // doesn't parse counts as 0.
    const int64_t n = ParseInt64(value).value_or(0);
    if (kv.before == "CPUQuota") {
      out.CPUPercent = n;
    } else if (kv.before == "MemoryMax") {
      out.MemoryMB = n;
    } else if (kv.before == "TasksMax") {
      out.Tasks = n;
    } else if (kv.before == "IOWeight") {
      out.IOWeight = n;
    }
  }
  return out;
}

// Leaves *out unchanged when the file can't be read or isn't a plain integer, so SliceUsage keeps
// its initial value for that field.
bool readInt(const std::string& path, int64_t* out) {
  std::string text;
  if (!ReadSmall(path, &text)) return false;
  const std::optional<int64_t> n = ParseInt64(TrimSpace(text));
  if (!n) return false;
  *out = *n;
  return true;
}

// Each counter is read independently, and one success is enough to mark the usage as available.
ResourceUsage SliceUsage(std::string_view uid) {
  ResourceUsage u;
  u.Slice = SliceName(uid);
  const std::string dir = da::JoinPath({da::CgroupRoot(), "user.slice", u.Slice});
  if (readInt(dir + "/memory.current", &u.MemoryBytes)) u.Available = true;
  if (readInt(dir + "/pids.current", &u.Tasks)) u.Available = true;
  std::string stat;
  if (ReadSmall(dir + "/cpu.stat", &stat)) {
    for (const std::string& line : Split(stat, "\n")) {
      if (!line.starts_with("usage_usec ")) continue;
      // The prefix "usage_usec " is 11 characters long, so this keeps only the number. A value of
      // 2500000 becomes 2.5 seconds below.
      std::string_view rest = TrimSpace(std::string_view(line).substr(11));
      double usec = 0;
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), usec);
      // Trailing characters after the number also count as a parse failure, which yields 0 instead
      // of a partly read value.
      if (ec != std::errc() || end != rest.data() + rest.size()) usec = 0;
      u.CPUSeconds = usec / 1000000;
      u.Available = true;
    }
  }
  return u;
}

// The request must already carry an account, as the pointer is dereferenced at once. A caller
// without a system account gets status 200 with an error field, not an HTTP error.
void handleLimitsMine(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& caller = *httpapi::accountFrom(r);
  auto uid = LookupUIDText(caller.Username);
  if (!uid) {
    httpapi::writeJSON(w, 200, ordered_json{{"error", "no system account " + caller.Username}});
    return;
  }
  ordered_json out = ordered_json::object();
  out["limits"] = LoadLimits(*uid);
  out["scope"] = kLimitsScope;
  out["usage"] = SliceUsage(*uid);
  httpapi::writeJSON(w, 200, out);
}

void handleLimitsList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& caller = *httpapi::accountFrom(r);
  const bool admin = caller.Level.String() == da::kLevelAdmin;
  std::vector<std::string> names;
  for (const da::Account& a : domains::accountsUnder(s, caller)) {
    // An admin sees every account the lookup returns; other callers see user-level accounts plus
    // their own.
    if (a.Level.String() == da::kLevelUser || a.Username == caller.Username || admin) {
      names.push_back(a.Username);
    }
  }
  std::sort(names.begin(), names.end());
  ordered_json rows = ordered_json::array();
  for (const std::string& name : names) {
    ordered_json row = ordered_json::object();
    row["user"] = name;
    auto uid = LookupUIDText(name);
    // One account without a uid still gets a row, with default values and an error text, so the
    // rest of the list is unaffected.
    if (!uid) {
      row["limits"] = ResourceLimits{};
      row["usage"] = ResourceUsage{};
      row["error"] = "no system account";
    } else {
      row["limits"] = LoadLimits(*uid);
      row["usage"] = SliceUsage(*uid);
    }
    rows.push_back(std::move(row));
  }
  ordered_json out = ordered_json::object();
  out["accounts"] = std::move(rows);
  out["scope"] = kLimitsScope;
  httpapi::writeJSON(w, 200, out);
}

void handleLimitsSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  ResourceLimits limits;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("cpu_percent", &limits.CPUPercent)
                             .Add("memory_mb", &limits.MemoryMB)
                             .Add("tasks", &limits.Tasks)
                             .Add("io_weight", &limits.IOWeight),
                         kLimitsBodyLimit)) {
    return;
  }
  const std::string name = r.PathValue("user");
  const da::Account& caller = *httpapi::accountFrom(r);
  const bool admin = caller.Level.String() == da::kLevelAdmin;
  bool allowed = false;
  for (const da::Account& a : domains::accountsUnder(s, caller)) {
    // Narrower than the list: a caller's own name earns no exception, so a non-admin can change
    // only user-level accounts.
    if (a.Username == name && (a.Level.String() == da::kLevelUser || admin)) allowed = true;
  }
  // An account that doesn't exist and one the caller may not change get the same answer, which
  // doesn't reveal that the name is in use.
  if (!allowed) {
    httpapi::writeError(w, 404, "not_found", "no such account under you");
    return;
  }
  auto uid = LookupUIDText(name);
  if (!uid) {
    httpapi::writeError(w, 409, "no_system_user", "no system account " + name);
    return;
  }
  // The plan lambda captures name, uid and limits by reference, so it must run before this handler
  // returns. Range checks happen inside it, in LimitsChangeSet, not while the body is read.
  httpapi::planAndCommit(
      s, w, r, "resource_limits", [&] { return LimitsChangeSet(name, *uid, limits); },
      [](httpapi::ResponseWriter& w, const Error& e) {
        httpapi::writeError(w, 400, "invalid", e.message());
      });
}

}  // namespace zorvik::accounts
