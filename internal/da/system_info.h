// The items of the system-information route (GET /api/system-info/{what}):
// who may read which item and the reply data of each, so the handler only
// finds the signed-in account and writes what comes back.
#ifndef ZORVIK_INTERNAL_DA_SYSTEM_INFO_H_
#define ZORVIK_INTERNAL_DA_SYSTEM_INFO_H_

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/da/accounts.h"
#include "internal/da/root.h"
#include "internal/platform/sysinfo.h"

namespace zorvik::da {

// What the services item shows of one unit's state.
struct ServiceUnitState {
  bool Running = false;
  std::string Active;  // systemd's active state ("active", "not-found", "unknown", ...)
};

// Asks the host for the state of one monitored service by its logical name
// (the handler passes the OS's service query). Never fails.
using ServiceQuery = std::function<ServiceUnitState(std::string_view name)>;

// A refused item: the HTTP status, the API error code and the message.
struct SystemInfoRefusal {
  int Status = 0;
  std::string Code;
  std::string Message;

  bool operator==(const SystemInfoRefusal&) const = default;
};

// The reply of item `what` for the signed-in `account`, in this order:
//  - an account whose stored level is "user" without the sysinfo feature:
//    403 forbidden "system info is disabled for this account";
//  - "fs": {"filesystems": [Filesystem...]}, refused at level "user" with
//    403 forbidden "not available at user level";
//  - "cpu", "load", "memory": the CPUInfo, Load or Memory object itself;
//  - "uptime": {"seconds": whole seconds, "since": now minus the uptime in
//    local time, RFC 3339 without fractions};
//  - "services": {"services": [{"name", "running", "active"}...]}, one row
//    per entry of services.status whose flag is on, in file order, each
//    asked of `query`;
//  - anything else: 404 not_found "unknown system-info item".
// A reading that fails is 500 internal with the error's text. On success the
// reply is stored in *body and nullopt is returned. `proc` is the /proc
// directory to read.
std::optional<SystemInfoRefusal> SystemInfo(const Root& root, const Account& account,
                                            std::string_view what, const ServiceQuery& query,
                                            nlohmann::ordered_json* body,
                                            std::string_view proc = platform::kProcRoot);

namespace internal {
// RFC 3339 in the local zone without fractions ("2024-03-05T14:03:22+01:00";
// "Z" for a zero offset).
std::string FormatRFC3339Seconds(std::chrono::system_clock::time_point t);
}  // namespace internal

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_SYSTEM_INFO_H_
