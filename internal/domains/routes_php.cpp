// The PHP override routes.
#include "internal/domains/routes_php.h"

#include <nlohmann/json.hpp>
#include <string>

#include "internal/da/accounts.h"
#include "internal/da/config.h"
#include "internal/domains/php.h"
#include "internal/domains/webextras.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {

constexpr size_t kPHPBodyLimit = 65536;

// {"values": {name: string or null}}: null keeps the entry as a removal.
Result<void> DecodeValues(const nlohmann::json& v, PHPValues* out) {
  // A null map counts as an empty one: no values to change, and no error.
  if (v.is_null()) return Ok();
  if (!v.is_object()) {
    return Fail(Errorf("json: cannot unmarshal {} into field \"values\" of type map", v.type_name()));
  }
  // Stops at the first value of a wrong type and may leave earlier entries in out, so the caller
  // must drop the map on failure. {"memory_limit": "256M", "display_errors": null} gives two
  // entries, the second without a value; a name that is not sent gives none.
  for (const auto& [name, value] : v.items()) {
    if (value.is_null()) {
      (*out)[name] = std::nullopt;
    } else if (value.is_string()) {
      (*out)[name] = value.get<std::string>();
    } else {
      return Fail(Errorf("json: cannot unmarshal {} into field \"values\" of type string",
                         value.type_name()));
    }
  }
  return Ok();
}

}  // namespace

// Settings are loaded first, because their failure decides the whole reply: a domain of another
// account or a missing template ends here, before any JSON is built.
void wxPHPGet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto settings = LoadPHPSettings(s.root(), account, domainParam(r));
  if (!settings) return wxErr(s, w, r, settings.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["settings"] = nlohmann::ordered_json::array();
  for (const PHPSetting& setting : *settings) out["settings"].push_back(setting);
  auto php = account.Features.find("php");
  // A feature that the account does not list counts as off. The iterator is tested before it is
  // read.
  out["php_enabled"] = php != account.Features.end() && php->second;
  std::vector<da::PHPRelease> releases = s.Config()->cb.PHPReleases();
  // No releases are sent as null, whereas an empty settings list stays an array; clients see the
  // difference.
  if (releases.empty()) {
    out["php"] = nullptr;
  } else {
    out["php"] = nlohmann::ordered_json::array();
    for (const da::PHPRelease& release : releases) out["php"].push_back(release);
  }
  httpapi::writeJSON(w, 200, out);
}

void wxPHPSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  PHPValues values;
  // The custom decoder fills values while the body is read. On failure the reply is already
  // written and the partly filled map is dropped with the return.
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields().AddCustom(
                             "values", [&](const nlohmann::json& v) { return DecodeValues(v, &values); }),
                         kPHPBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  // SetPHPSettings makes the checks and the plan, and planAndCommit handles the dry run, the write
  // switch and the audit record named here.
  httpapi::planAndCommit(s, w, r, "php_settings", [&]() -> Result<da::ChangeSet> {
    return SetPHPSettings(s.root(), account, domain, values);
  });
}

}  // namespace zorvik::domains
