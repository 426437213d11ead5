/*
 * Answers one named system-information request as JSON or as a refusal with status, code and
 * message. SystemInfo checks the account's rights first, then reads the item from the proc tree
 * or, for services, from the data tree combined with the caller's query. An empty return value
 * means that body was filled; on a refusal body is left as it was.
 */
#include "internal/da/system_info.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "internal/da/services.h"

namespace zorvik::da {
namespace {

SystemInfoRefusal Internal(const Error& err) { return {500, "internal", err.message()}; }

}  // namespace

namespace internal {

// Formats local time with its offset from UTC, or "Z" when that is zero. The sign is split off
// first so that the divisions work on a positive number: -12600 seconds gives 3 hours and 1800 /
// 60 = 30 minutes, "-03:30".
std::string FormatRFC3339Seconds(std::chrono::system_clock::time_point t) {
  std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

}  // namespace internal

std::optional<SystemInfoRefusal> SystemInfo(const Root& root, const Account& account,
                                            std::string_view what, const ServiceQuery& query,
                                            nlohmann::ordered_json* body, std::string_view proc) {
  bool user_level = account.Level.String() == kLevelUser;
  if (user_level) {
    auto it = account.Features.find("sysinfo");
    // A missing "sysinfo" feature counts as switched off. Accounts of other levels are not asked
    // for it.
    if (it == account.Features.end() || !it->second) {
      return SystemInfoRefusal{403, "forbidden", "system info is disabled for this account"};
    }
  }

  if (what == "fs") {
    if (user_level) return SystemInfoRefusal{403, "forbidden", "not available at user level"};
    auto fs = platform::ReadFilesystems(proc);
    if (!fs) return Internal(fs.error());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : *fs) list.push_back(f);
    *body = nlohmann::ordered_json::object();
    (*body)["filesystems"] = std::move(list);
    return std::nullopt;
  }
  if (what == "cpu") {
    auto cpu = platform::ReadCPUInfo(proc);
    if (!cpu) return Internal(cpu.error());
    *body = *cpu;
    return std::nullopt;
  }
  if (what == "load") {
    auto load = platform::ReadLoad(proc);
    if (!load) return Internal(load.error());
    *body = *load;
    return std::nullopt;
  }
  if (what == "memory") {
    auto mem = platform::ReadMemory(proc);
    if (!mem) return Internal(mem.error());
    *body = *mem;
    return std::nullopt;
  }
  if (what == "uptime") {
    auto up = platform::ReadUptime(proc);
    if (!up) return Internal(up.error());
    // The start time is derived from the current clock, so it can shift slightly between calls, or
    // more when the system clock is set.
    auto since = std::chrono::system_clock::now() -
                 std::chrono::duration_cast<std::chrono::system_clock::duration>(*up);
    *body = nlohmann::ordered_json::object();
    (*body)["seconds"] = std::chrono::duration_cast<std::chrono::seconds>(*up).count();
    (*body)["since"] = internal::FormatRFC3339Seconds(since);
    return std::nullopt;
  }
  if (what == "services") {
    auto services = Services(root);
    if (!services) return Internal(services.error());
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& s : *services) {
      // Disabled services are skipped before the query, so no unit state is looked up for them.
      if (!s.Enabled) continue;
      ServiceUnitState state = query(s.Name);
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      row["name"] = s.Name;
      row["running"] = state.Running;
      row["active"] = state.Active;
      rows.push_back(std::move(row));
    }
    *body = nlohmann::ordered_json::object();
    (*body)["services"] = std::move(rows);
    return std::nullopt;
  }
  // Reached after the rights check, so a user-level account without the feature gets 403 for an
  // unknown item too.
  return SystemInfoRefusal{404, "not_found", "unknown system-info item"};
}

}  // namespace zorvik::da
