// GET /api/system-info/{what}.
#include "internal/httpapi/routes_sysinfo.h"

#include <nlohmann/json.hpp>

#include "internal/da/paths.h"
#include "internal/da/system_info.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/platform/systemd.h"

namespace zorvik::httpapi {

void Server::handleSystemInfo(ResponseWriter& w, Request& r) {
  const da::Account* account = accountFrom(r);
  if (account == nullptr) {
    writeError(w, 403, "forbidden", "forbidden");
    return;
  }
  // One systemctl query per monitored service, each under its own limit.
  da::ServiceQuery query = [this](std::string_view name) {
    // Only Running and Active are carried over, so the da code works with its own state type and
    // not with the platform's.
    platform::ServiceStatus st =
        platform::QueryService(os_, platform::CancelToken(), da::SystemctlBin(), name);
    return da::ServiceUnitState{st.Running, st.Active};
  };
  nlohmann::ordered_json body;
  // A set result is a refusal, and its status, code and message go out unchanged: fs asked for at
  // user level ends here with 403. An empty result means body was filled, so this test must come
  // before writeJSON.
  if (auto refused = da::SystemInfo(root_, *account, r.PathValue("what"), query, &body)) {
    writeError(w, refused->Status, refused->Code, refused->Message);
    return;
  }
  writeJSON(w, 200, body);
}

}  // namespace zorvik::httpapi
