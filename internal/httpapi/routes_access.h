// The panel's access policy for its gated features (Redis, Git, the WordPress
// manager, ClamAV scans, IMAP migrations, the browser terminal): a per-account
// override set by an administrator wins, else the server-wide FEATURE_default
// setting ("off", "directadmin" to follow the account's flag in user.conf,
// anything else "on"). DirectAdmin's files are never changed by it.
//
// Overrides live in STATE_DIR/access/USER.json: a JSON object from feature id
// to true or false, keys sorted, two-space indentation, no final line feed,
// mode 0600 in a 0700 directory, replaced atomically. Nothing is cached: every
// decision reads the file again.
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_ACCESS_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_ACCESS_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::da {
struct Account;
}

namespace zorvik::httpapi {

class Server;

// One gated feature. JSON: {"id", "name"}.
struct proFeature {
  std::string ID;
  std::string Name;
};
void to_json(nlohmann::ordered_json& j, const proFeature& f);

// The gated features in listing order: redis, git, wordpress, clamav,
// imapsync, terminal.
const std::vector<proFeature>& proFeatures();

// Whether `id` is one of the table's ids (exact).
bool knownProFeature(std::string_view id);

// STATE_DIR/access/USER.json. Does not validate the name.
std::string accessPath(const Server& s, std::string_view user);

// The account's overrides: empty when the name fails ValidUsername or the
// file is missing, unreadable or not a JSON object; a value that is not a
// JSON boolean reads as false.
std::map<std::string, bool> accessOverrides(const Server& s, std::string_view user);

// The feature's server-wide mode from the setting FEATURE_default: "off" and
// "directadmin" as they stand (exact), every other value and a missing key
// "on".
std::string featurePolicy(const Server& s, std::string_view feature);

// Whether the account may use the feature: its override when it has one;
// else "off" refuses, "directadmin" follows the account's feature flag when
// its user.conf holds one (allowing otherwise), "on" allows.
bool featureAllowed(const Server& s, const da::Account& account, std::string_view feature);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_ACCESS_H_
