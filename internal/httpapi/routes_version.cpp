// GET /api/version and GET /api/info.
#include "internal/httpapi/routes_version.h"

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/base/buildinfo.h"
#include "internal/da/accounts.h"
#include "internal/da/kv.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {

void Server::handleVersion(ResponseWriter& w, Request&) {
  nlohmann::json v = {
      {"build_time", BuildTime()},
      {"name", "ZorvikPanel"},
      {"version", BuildVersion()},
  };
  writeJSON(w, 200, v);
}

void Server::handleInfo(ResponseWriter& w, Request& r) {
  // The configuration of this moment, so a reload shows at once.
  auto snap = Config();
  const da::Config& cfg = snap->cfg;
  auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);

  // A map reply: the keys are collected here and sent in byte order.
  std::map<std::string, nlohmann::ordered_json> v;
  v["name"] = "ZorvikPanel";
  v["version"] = BuildVersion();
  v["build_time"] = BuildTime();
  v["servername"] = cfg.Get("servername");
  v["ns1"] = cfg.Get("ns1");
  v["ns2"] = cfg.Get("ns2");
  v["webserver"] = cfg.WebServer();
  v["webmail"] = cfg.Get("webmail_link");
  v["uptime_s"] = static_cast<int64_t>(uptime.count());

  // The stored level of the account the request acts for: a session switched
  // to a lower view level still counts as its administrator, a login-as
  // session as the account entered.
  const da::Account* account = accountFrom(r);
  if (account != nullptr && account->Level == da::kLevelAdmin) {
    v["os"] = os_;
    v["stack"] = snap->cb.Stack();
    v["crypt_native"] = true;
    if (auto text = da::ReadTrimmed(root_.Path("custombuild", "versions.txt"));
        text && text->size() > 4096) {
      v["custombuild_versions_bytes"] = static_cast<int64_t>(text->size());
    }
  }

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto& [key, value] : v) out[key] = std::move(value);
  writeJSON(w, 200, out);
}

}  // namespace zorvik::httpapi
