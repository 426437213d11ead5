/*
 * Runs systemctl for a single unit, either to carry out a permitted verb and hand back its output,
 * or to query properties and parse them into a status. Both paths check the unit name before a
 * command is built, then go through the default runner with a time limit and the caller's cancel
 * token. They treat failure differently: an action reports it as an error, a query keeps its
 * "unknown" defaults.
 */
#include "internal/platform/systemd.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"

namespace zorvik::platform {
namespace {

constexpr std::array<std::string_view, 10> kVerbs = {
    "start",   "stop",   "restart",   "reload",     "enable",
    "disable", "status", "is-active", "is-enabled", "reload-or-restart"};

constexpr auto kSystemctlLimit = std::chrono::seconds(60);
constexpr auto kShowLimit = std::chrono::seconds(10);

// Plain ASCII ranges, so the answer does not depend on the locale and a negative char is simply
// outside them.
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ServiceStatus& s) {
  j = nlohmann::ordered_json::object();
  j["name"] = s.Name;
  j["unit"] = s.Unit;
  j["active"] = s.Active;
  j["running"] = s.Running;
  j["enabled"] = s.Enabled;
  if (s.PID != 0) j["pid"] = s.PID;
  if (s.Memory != 0) j["memory_bytes"] = s.Memory;
  if (!s.Since.empty()) j["since"] = s.Since;
}

bool ValidUnitName(std::string_view unit) {
  // The first character is held to a stricter rule so that a unit can never start with "-" and be
  // read as an option.
  if (unit.empty() || unit.size() > 64 || !IsAlnum(unit.front())) return false;
  for (char c : unit.substr(1)) {
    if (!IsAlnum(c) && c != '_' && c != '.' && c != '@' && c != ':' && c != '-') return false;
  }
  return true;
}

CommandOutput Systemctl(const CancelToken& ctx, std::string_view systemctl_bin,
                        std::string_view verb, std::string_view unit) {
  CommandOutput out;
  if (std::find(kVerbs.begin(), kVerbs.end(), verb) == kVerbs.end()) {
    out.err = Errorf("systemctl verb {} not allowed", Quote(verb));
    return out;
  }
  if (!ValidUnitName(unit)) {
    out.err = Errorf("invalid unit {}", Quote(unit));
    return out;
  }
  Cmd cmd;
  cmd.path = std::string(systemctl_bin);
  cmd.args = {"--no-pager", std::string(verb), std::string(unit)};
  cmd.cancel = ctx;
  cmd.timeout = kSystemctlLimit;
  RunResult r = DefaultRunner().Run(cmd);
  out.output = std::string(TrimSpace(r.output));
  // The output is set even when this holds an error, since a non-zero exit may be the answer
  // itself.
  out.err = r.err;
  return out;
}

void internal::ParseServiceShow(std::string_view output, ServiceStatus& s) {
  bool not_found = false;
  for (std::string_view line : Split(output, "\n")) {
    Cut kv = CutString(line, "=");
    // Skips lines without "=", such as the empty piece after the last line feed.
    if (!kv.found) continue;
    std::string_view key = kv.before, val = kv.after;
    if (key == "MainPID") {
      s.PID = ParseInt64(val).value_or(0);
    } else if (key == "ActiveState") {
      s.Active = std::string(val);
      s.Running = val == "active" || val == "reloading";
    } else if (key == "LoadState") {
      if (val == "not-found") not_found = true;
    } else if (key == "MemoryCurrent") {
      // A value above the int64_t range is clamped to its maximum, and text such as "12MB" gives
      // 0.
      if (val != "[not set]") s.Memory = ParseInt64Clamped(val).value_or(0);
    } else if (key == "UnitFileState") {
      // An empty value must not replace the default "unknown".
      if (!val.empty()) s.Enabled = std::string(val);
    } else if (key == "ActiveEnterTimestamp") {
      s.Since = std::string(val);
    }
  }
  // A unit systemd does not know: whatever ActiveState said, before or after.
  if (not_found) s.Active = "not-found";
}

ServiceStatus QueryService(const OS& os, const CancelToken& ctx, std::string_view systemctl_bin,
                           std::string_view name) {
  ServiceStatus s;
  s.Name = std::string(name);
  s.Unit = os.ServiceName(name);
  if (!ValidUnitName(s.Unit)) return s;
  Cmd cmd;
  cmd.path = std::string(systemctl_bin);
  cmd.args = {"show", s.Unit,
              "--property=ActiveState,UnitFileState,MainPID,MemoryCurrent,"
              "ActiveEnterTimestamp,LoadState"};
  // Warnings mixed into the output could be parsed as properties if they contained "=".
  cmd.separate_stderr = true;
  cmd.cancel = ctx;
  cmd.timeout = kShowLimit;
  RunResult r = DefaultRunner().Run(cmd);
  // Tests the start and not the run error, because a failed or killed run may still have printed
  // usable properties.
  if (!r.started) return s;
  internal::ParseServiceShow(r.output, s);
  return s;
}

}  // namespace zorvik::platform
