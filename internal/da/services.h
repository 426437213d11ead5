// DirectAdmin's list of monitored services (data/admin/services.status) and
// the comma-separated list values of settings. The list stays in the data
// tree's library because the core's system information reads it, as do the
// legacy service listing (internal/accounts) and the administrators' service
// routes (internal/admin/services.h); splitList serves the two-step and
// login-key models here and the certificate settings.
#ifndef ZORVIK_INTERNAL_DA_SERVICES_H_
#define ZORVIK_INTERNAL_DA_SERVICES_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/root.h"

namespace zorvik::da {

// One entry of the service monitor list.
struct ServiceState {
  std::string Name;
  bool Enabled = false;

  bool operator==(const ServiceState&) const = default;
};

// One entry per key of services.status ("name=ON" / "name=OFF"), in order of
// first appearance; Enabled when the value is "ON" in any letter case. A
// missing file is an empty list; other read errors are returned.
Result<std::vector<ServiceState>> Services(const Root& root);

// Comma-separated entries, each trimmed of surrounding white space, empty
// entries dropped; the empty text gives an empty list.
std::vector<std::string> splitList(std::string_view text);

// {"name": ..., "enabled": ...}
void to_json(nlohmann::ordered_json& j, const ServiceState& s);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_SERVICES_H_
