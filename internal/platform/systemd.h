// The two uses of systemd's systemctl: a restricted action on one unit and a
// status query.
//
// The systemctl executable is a parameter: callers pass the `systemctl_bin`
// setting as it stands at the moment of the call (da::SystemctlBin()), so a
// configuration reload takes effect at once and tests point it at a fake
// script. This library does not read the path settings itself.
#ifndef ZORVIK_INTERNAL_PLATFORM_SYSTEMD_H_
#define ZORVIK_INTERNAL_PLATFORM_SYSTEMD_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/platform/os.h"
#include "internal/platform/process.h"

namespace zorvik::platform {

// One unit's state.
struct ServiceStatus {
  std::string Name;                // the logical name asked for ("httpd")
  std::string Unit;                // the unit queried (OS::ServiceName of Name)
  std::string Active{"unknown"};   // ActiveState; "not-found"; "unknown" when not asked
  bool Running = false;            // Active is "active" or "reloading"
  std::string Enabled{"unknown"};  // UnitFileState; "unknown" when not known
  int64_t PID = 0;                 // MainPID; 0 when none
  int64_t Memory = 0;              // MemoryCurrent in bytes; 0 when not set
  std::string Since;               // ActiveEnterTimestamp as systemd prints it

  bool operator==(const ServiceStatus&) const = default;
};

// JSON keys in field order: name, unit, active, running, enabled, pid,
// memory_bytes, since; pid and memory_bytes are left out when 0, since when
// empty.
void to_json(nlohmann::ordered_json& j, const ServiceStatus& s);

// The unit-name rule: an ASCII letter or digit, then up to 63 ASCII letters,
// digits, "_", ".", "@", ":" or "-".
bool ValidUnitName(std::string_view unit);

// Runs `systemctl_bin --no-pager VERB UNIT` with a time limit of 60 seconds
// under `ctx`, standard output and standard error together. Returns the
// output with surrounding white space trimmed and the run error; a non-zero
// exit is an error that comes with its output ("inactive" from is-active).
// Refused without running anything: a verb outside start, stop, restart,
// reload, enable, disable, status, is-active, is-enabled, reload-or-restart
// ("systemctl verb \"mask\" not allowed"), then a unit outside the rule
// ("invalid unit \"...\"").
CommandOutput Systemctl(const CancelToken& ctx, std::string_view systemctl_bin,
                        std::string_view verb, std::string_view unit);

// The state of the logical service `name` on this host: `systemctl_bin show
// UNIT --property=...` with a time limit of 10 seconds under `ctx`, standard
// output only. Never fails: a unit outside the rule or a systemctl that could
// not be started gives the "unknown" states; a run killed by its limit or
// ended with a non-zero status is parsed for what it printed.
ServiceStatus QueryService(const OS& os, const CancelToken& ctx, std::string_view systemctl_bin,
                           std::string_view name);

namespace internal {
// Fills `s` from the key=value lines of `systemctl show`.
void ParseServiceShow(std::string_view output, ServiceStatus& s);
}  // namespace internal

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_SYSTEMD_H_
