// Interface preferences of each login (skin, collapsed navigation groups,
// colour scheme), one small JSON file per login in the panel's state
// directory, and the skin table.
//
// Preferences belong to the login, not to the account acted as: while an
// administrator acts as a user, requests read and write the administrator's
// own file (prefsLogin).
#ifndef ZORVIK_INTERNAL_HTTPAPI_PREFS_H_
#define ZORVIK_INTERNAL_HTTPAPI_PREFS_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::auth {
struct Session;
}
namespace zorvik::da {
class Config;
}

namespace zorvik::httpapi {

class Server;

// One login's preferences. Empty members are left out of the JSON form.
struct Prefs {
  std::string skin;                       // an id of the skin table
  std::map<std::string, bool> collapsed;  // collapsed navigation groups (no CR, LF, NUL)
  std::string dark;                       // "", "light" or "dark"

  bool operator==(const Prefs&) const = default;
};

// {"skin", "collapsed", "dark"} in this order, each only when not empty.
void to_json(nlohmann::ordered_json& j, const Prefs& p);

// One entry of the skin table.
struct Skin {
  std::string id;
  std::string name;
  std::string description;
};

// The fixed skin table, in order: "zorvik", then "classic".
const std::vector<Skin>& skins();

// {"id", "name", "description"}.
void to_json(nlohmann::ordered_json& j, const Skin& s);

// Whether `id` is the id of a skin of the table (exact comparison).
bool validSkin(std::string_view id);

// The configuration's `default_skin` when it names a skin of the table, else
// "zorvik".
std::string defaultSkin(const da::Config& cfg);

// The login whose preferences a request uses: the session's LoginAs when it
// is not empty, else its Username.
std::string prefsLogin(const auth::Session& s);

// STATE_DIR/prefs/LOGIN.json. Does not validate the login.
std::string prefsPath(const Server& s, std::string_view login);

// The stored preferences of `login` with a valid skin (the default skin
// filling a missing or unknown one). Never fails: a login that fails
// ValidUsername never touches the disk, and a missing, unreadable or
// malformed file reads as no preferences; members of the wrong type are
// skipped, unknown members ignored.
Prefs loadPrefs(const Server& s, std::string_view login);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_PREFS_H_
