/*
 * Turns two kinds of simple text into lists: the service monitor file into name and on/off pairs,
 * and comma-separated settings into trimmed entries.
 */
#include "internal/da/services.h"

#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/kv.h"

namespace zorvik::da {

Result<std::vector<ServiceState>> Services(const Root& root) {
  KV kv = TRY(ReadKVOptional(root.Admin("services.status")));
  std::vector<ServiceState> out;
  for (const std::string& name : kv.Keys()) {
    // Any value other than "on" after lower-casing, an empty one included, counts as disabled.
    out.push_back(ServiceState{name, ToLower(kv.Get(name)) == "on"});
  }
  return out;
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& part : Split(text, ",")) {
    std::string_view entry = TrimSpace(part);
    if (!entry.empty()) out.emplace_back(entry);
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const ServiceState& s) {
  j = nlohmann::ordered_json::object();
  j["name"] = s.Name;
  j["enabled"] = s.Enabled;
}

}  // namespace zorvik::da
