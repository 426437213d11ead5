// The access policy of the gated features and its three routes.
#include "internal/httpapi/routes_access.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/da/accounts.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The body holds two short strings. A feature name of 2000 characters goes past this limit, so
// readJSON refuses it before the name is looked up.
constexpr size_t kAccessBodyLimit = 1024;

constexpr std::string_view kAccessNote =
    "ZorvikPanel decides these features by its own settings: the FEATURE_default keys of the "
    "custom configuration (on, off, or directadmin to follow user.conf), plus the per-account "
    "overrides shown here. DirectAdmin's files are not changed.";

// A map of id -> value as a JSON object with its keys in byte order.
template <typename V>
ordered_json SortedObject(const std::map<std::string, V>& m) {
  ordered_json j = ordered_json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

// Asks featureAllowed once for each table entry, and each call reads the account's override file
// again, so one map costs as many reads as there are gated features.
std::map<std::string, bool> AllowedMap(const Server& s, const da::Account& a) {
  std::map<std::string, bool> allowed;
  for (const proFeature& f : proFeatures()) allowed[f.ID] = featureAllowed(s, a, f.ID);
  return allowed;
}

}  // namespace

// The JSON library finds this by argument-dependent lookup when handleAccessGet pushes a
// proFeature into its array, so it has to stay in the type's namespace. ordered_json keeps "id"
// ahead of "name".
void to_json(ordered_json& j, const proFeature& f) {
  j = ordered_json::object();
  j["id"] = f.ID;
  j["name"] = f.Name;
}

const std::vector<proFeature>& proFeatures() {
  // An id is more than a label: it is the prefix of the "_default" setting, the key in the
  // override files and the key looked up in Account.Features. Changing one leaves stored overrides
  // and settings without effect.
  static const std::vector<proFeature> table = {
      {"redis", "Redis"},
      {"git", "Git"},
      {"wordpress", "WordPress Manager"},
      {"clamav", "ClamAV"},
      {"imapsync", "IMAP Sync"},
      {"terminal", "Terminal"},
  };
  return table;
}

bool knownProFeature(std::string_view id) {
  return std::any_of(proFeatures().begin(), proFeatures().end(),
                     [&](const proFeature& f) { return f.ID == id; });
}

std::string accessPath(const Server& s, std::string_view user) {
  return da::JoinPath({s.stateDir(), "access", std::string(user) + ".json"});
}

std::map<std::string, bool> accessOverrides(const Server& s, std::string_view user) {
  std::map<std::string, bool> out;
  // accessPath joins the name in as it stands, so this check has to come before the path is built.
  if (!da::ValidUsername(user)) return out;
  auto text = da::ReadWholeFile(accessPath(s, user));
  if (!text) return out;
  // Without exceptions, malformed text gives a discarded value, which is not an object, so the
  // next check covers broken files as well as arrays and plain values.
  json j = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // get<bool> throws on another type, so the type test goes first. A stored "yes" therefore
    // becomes a refusal, not a missing override.
    out[it.key()] = it->is_boolean() && it->get<bool>();
  }
  return out;
}

std::string featurePolicy(const Server& s, std::string_view feature) {
  const std::string v = s.Config()->cfg.Get(std::string(feature) + "_default");
  // The comparison is case-sensitive: redis_default=Off matches neither word and comes out as
  // "on".
  if (v == "off" || v == "directadmin") return v;
  return "on";
}

bool featureAllowed(const Server& s, const da::Account& account, std::string_view feature) {
  const std::map<std::string, bool> overrides = accessOverrides(s, account.Username);
  // The presence of the key decides, not its value: {"redis": false} ends here with a refusal even
  // when the policy is "on".
  if (auto it = overrides.find(std::string(feature)); it != overrides.end()) return it->second;
  const std::string mode = featurePolicy(s, feature);
  if (mode == "off") return false;
  if (mode == "directadmin") {
    auto it = account.Features.find(std::string(feature));
    // Only a flag that is present and false refuses. With imapsync_default=directadmin and no
    // imapsync flag, the account is allowed.
    return it == account.Features.end() || it->second;
  }
  return true;
}

void Server::handleAccessMine(ResponseWriter& w, Request& r) {
  ordered_json out = ordered_json::object();
  out["allowed"] = SortedObject(AllowedMap(*this, *accountFrom(r)));
  writeJSON(w, 200, out);
}

void Server::handleAccessGet(ResponseWriter& w, Request& /*r*/) {
  ordered_json features = ordered_json::array();
  std::map<std::string, std::string> policy;
  for (const proFeature& f : proFeatures()) {
    features.push_back(f);
    policy[f.ID] = featurePolicy(*this, f.ID);
  }
  da::AccountList list = da::AllAccounts(root());
  // The listing is ordered by name here, so it does not depend on the order in which AllAccounts
  // found the accounts.
  std::sort(list.Accounts.begin(), list.Accounts.end(),
            [](const da::Account& a, const da::Account& b) { return a.Username < b.Username; });
  ordered_json accounts = ordered_json::array();
  for (const da::Account& a : list.Accounts) {
    std::map<std::string, std::string> flags;
    for (const proFeature& f : proFeatures()) {
      // A flag the account lacks is left out rather than shown as "OFF", because featureAllowed
      // treats the two differently.
      if (auto it = a.Features.find(f.ID); it != a.Features.end()) {
        flags[f.ID] = it->second ? "ON" : "OFF";
      }
    }
    ordered_json row = ordered_json::object();
    row["user"] = a.Username;
    row["level"] = a.Level.String();
    row["allowed"] = SortedObject(AllowedMap(*this, a));
    row["override"] = SortedObject(accessOverrides(*this, a.Username));
    row["directadmin_flags"] = SortedObject(flags);
    accounts.push_back(std::move(row));
  }
  ordered_json out = ordered_json::object();
  out["accounts"] = std::move(accounts);
  out["features"] = std::move(features);
  out["note"] = kAccessNote;
  out["policy"] = SortedObject(policy);
  writeJSON(w, 200, out);
}

void Server::handleAccessSet(ResponseWriter& w, Request& r) {
  std::string feature, value;
  if (!readJSON(w, r, BodyFields().Add("feature", &feature).Add("value", &value),
                kAccessBodyLimit)) {
    return;
  }
  // Account and feature are checked before the write switch, so a wrong name gets its 404 or 400
  // in read-only mode too.
  auto target = da::LoadAccount(root(), r.PathValue("user"));
  if (!target) {
    writeError(w, 404, "not_found", "no such account");
    return;
  }
  if (!knownProFeature(feature)) {
    writeError(w, 400, "invalid", "unknown feature");
    return;
  }
  if (!WritesEnabled()) {
    writeWritesDisabled(w);
    return;
  }
  // The one write lock also covers the override files: two changes of one
  // account's overrides cannot lose each other.
  RequestWriteLock lock(true);
  // Read after the lock is taken, since the whole file is rewritten from this map. An entry that
  // was not a boolean is thereby stored as false.
  std::map<std::string, bool> overrides = accessOverrides(*this, target->Username);
  if (value == "on") {
    overrides[feature] = true;
  } else if (value == "off") {
    overrides[feature] = false;
  } else if (value == "default") {
    // Erasing hands the decision back to featurePolicy. An absent key is no error: the file is
    // still written, as {} when nothing remains.
    overrides.erase(feature);
  } else {
    writeError(w, 400, "invalid", "value must be on, off or default");
    return;
  }
  const std::string path = accessPath(*this, target->Username);
  // Cuts the file name off, so STATE_DIR/access/alice.json gives STATE_DIR/access, the directory
  // to create before the write.
  if (auto made = MkdirAll(path.substr(0, path.rfind('/')), 0700); !made) {
    writeError(w, 500, "internal", made.error().message());
    return;
  }
  const std::string text = json(overrides).dump(2);
  if (auto wrote = da::WriteFileAtomic(path, text, 0600); !wrote) {
    writeError(w, 500, "internal", wrote.error().message());
    return;
  }
  // Recorded only after the file is replaced, so a refused or failed change leaves no entry.
  // "account" is the one changed, "user" the one who changed it.
  audit().Info("feature_access", {{"account", target->Username},
                                  {"feature", feature},
                                  {"value", value},
                                  {"user", accountFrom(r)->Username},
                                  {"ip", clientIP(r, trust())}});
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  writeJSON(w, 200, out);
}

}  // namespace zorvik::httpapi
