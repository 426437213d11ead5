// GET and POST /api/prefs and the preferences files behind them.
#include "internal/httpapi/prefs.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/auth/session.h"
#include "internal/base/files.h"
#include "internal/base/result.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// In bytes, enforced by readJSON while it reads the POST body.
constexpr size_t kPrefsBodyLimit = 16384;
// Counts the entries as sent, those set to false included. One more refuses the whole request.
constexpr size_t kMaxCollapsed = 64;
// In bytes. A longer name is dropped without an error, unlike too many entries.
constexpr size_t kMaxGroupName = 64;

// Held by handlePrefsSet from loading to writing, so two concurrent changes
// of one login's preferences cannot lose one another.
std::mutex prefs_mu;

// The file text: two-space indentation, no final line feed, and "<", ">",
// "&", U+2028 and U+2029 escaped as in every JSON the panel writes. These
// characters can only stand inside strings, so replacing them in the dumped
// text is exact.
std::string PrefsFileText(const Prefs& p) {
  // The conversion goes through to_json for Prefs, and ordered_json keeps the order in which that
  // function adds the members.
  ordered_json j = p;
  // With the third argument false, text outside ASCII stays as UTF-8. The replace handler turns
  // invalid UTF-8 into U+FFFD, where the default handler would throw.
  std::string text = j.dump(2, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // In UTF-8 the two characters are E2 80 A8 and E2 80 A9, so the third byte alone decides
      // which escape is written.
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // Skips the second and third byte. The loop's own step takes the first.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The JSON decoder's text for a value of the wrong type in a body member.
Error TypeMismatch(const json& v, std::string_view field, std::string_view type) {
  // A number is quoted with its value, so 1 sent for the skin reads "number 1". Other kinds are
  // named by their type only.
  std::string what = v.is_number() ? "number " + v.dump() : std::string(v.type_name());
  // The library's name for this type is "boolean", while this message uses "bool".
  if (v.is_boolean()) what = "bool";
  return Errorf("json: cannot unmarshal {} into field {} of type {}", what, Quote(field), type);
}

}  // namespace

void to_json(ordered_json& j, const Prefs& p) {
  j = ordered_json::object();
  if (!p.skin.empty()) j["skin"] = p.skin;
  if (!p.collapsed.empty()) {
    ordered_json c = ordered_json::object();
    // The map is sorted by name, so equal preferences give the same text whatever order the client
    // sent. Entries stored as false are written too.
    for (const auto& [name, on] : p.collapsed) c[name] = on;
    j["collapsed"] = std::move(c);
  }
  if (!p.dark.empty()) j["dark"] = p.dark;
}

const std::vector<Skin>& skins() {
  // Built on the first call and kept until the program ends, so references into it stay valid.
  static const std::vector<Skin> table = {
      {"zorvik", "ZorvikPanel", "Compact sidebar grouped by task."},
      {"classic", "Classic",
       "Evolution-style navigation: the same categories, order and entries as DirectAdmin's "
       "Evolution skin, with a category dashboard."},
  };
  return table;
}

void to_json(ordered_json& j, const Skin& s) {
  j = ordered_json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["description"] = s.description;
}

bool validSkin(std::string_view id) {
  for (const Skin& s : skins()) {
    if (s.id == id) return true;
  }
  return false;
}

std::string defaultSkin(const da::Config& cfg) {
  std::string skin = cfg.Get("default_skin");
  // A setting that names no skin of the table is ignored without an error.
  return validSkin(skin) ? skin : "zorvik";
}

std::string prefsLogin(const auth::Session& s) {
  return s.LoginAs.empty() ? s.Username : s.LoginAs;
}

std::string prefsPath(const Server& s, std::string_view login) {
  return da::JoinPath({s.stateDir(), "prefs", std::string(login) + ".json"});
}

Prefs loadPrefs(const Server& s, std::string_view login) {
  Prefs p;
  if (da::ValidUsername(login)) {
    auto text = da::ReadWholeFile(prefsPath(s, login));
    // With exceptions off, malformed text gives a discarded value, and an unreadable file gives
    // null. Neither is an object, so both end as empty preferences.
    json j = text ? json::parse(*text, nullptr, /*allow_exceptions=*/false) : json();
    if (j.is_object()) {
      // Members of the wrong type are skipped, one by one.
      if (auto it = j.find("skin"); it != j.end() && it->is_string()) p.skin = *it;
      if (auto it = j.find("collapsed"); it != j.end() && it->is_object()) {
        for (auto m = it->begin(); m != it->end(); ++m) {
          if (m->is_boolean()) p.collapsed[m.key()] = m->get<bool>();
        }
      }
      if (auto it = j.find("dark"); it != j.end() && it->is_string()) p.dark = *it;
    }
  }
  // Also reached when the login was refused or nothing could be read, so callers can count on an
  // id from the table.
  if (!validSkin(p.skin)) p.skin = defaultSkin(s.Config()->cfg);
  return p;
}

void Server::handlePrefsGet(ResponseWriter& w, Request& r) {
  const auth::Session* session = sessionFrom(r);
  std::string login = session ? prefsLogin(*session) : "";
  ordered_json skin_list = ordered_json::array();
  for (const Skin& s : skins()) skin_list.push_back(s);
  // A map reply: keys in byte order.
  ordered_json out = ordered_json::object();
  // ordered_json keeps insertion order, so the byte order of the keys rests on the order of these
  // assignments. A new key has to be put in its sorted place.
  out["default_skin"] = defaultSkin(Config()->cfg);
  out["prefs"] = loadPrefs(*this, login);
  out["skins"] = std::move(skin_list);
  writeJSON(w, 200, out);
}

void Server::handlePrefsSet(ResponseWriter& w, Request& r) {
  // Each member may be absent or null; both keep the stored value.
  bool has_skin = false, has_collapsed = false, has_dark = false;
  std::string skin, dark;
  std::map<std::string, bool> collapsed;
  BodyFields fields;
  // The callbacks only record what was sent in the locals above. Nothing stored is touched until
  // the whole body has been accepted.
  fields
      .AddCustom("skin",
                 [&](const json& v) -> Result<void> {
                   if (!v.is_string()) return Fail(TypeMismatch(v, "skin", "string"));
                   skin = v.get<std::string>();
                   has_skin = true;
                   return Ok();
                 })
      .AddCustom("collapsed",
                 [&](const json& v) -> Result<void> {
                   if (!v.is_object()) {
                     return Fail(TypeMismatch(v, "collapsed", "map[string]bool"));
                   }
                   // Collected aside, so an entry of the wrong type leaves `collapsed` and its
                   // flag as they were.
                   std::map<std::string, bool> got;
                   for (auto it = v.begin(); it != v.end(); ++it) {
                     // A null entry counts as false: {"mail":null} means the same as
                     // {"mail":false}.
                     if (it->is_null()) {
                       got[it.key()] = false;
                       continue;
                     }
                     if (!it->is_boolean()) return Fail(TypeMismatch(*it, "collapsed", "bool"));
                     got[it.key()] = it->get<bool>();
                   }
                   collapsed = std::move(got);
                   has_collapsed = true;
                   return Ok();
                 })
      .AddCustom("dark", [&](const json& v) -> Result<void> {
        if (!v.is_string()) return Fail(TypeMismatch(v, "dark", "string"));
        dark = v.get<std::string>();
        has_dark = true;
        return Ok();
      });
  // On failure the reply has already been written, so the handler only returns.
  if (!readJSON(w, r, fields, kPrefsBodyLimit)) return;

  const auth::Session* session = sessionFrom(r);
  std::string login = session ? prefsLogin(*session) : "";
  // Must come before prefsPath, which puts the login into a file name without checking it.
  if (!da::ValidUsername(login)) {
    writeError(w, 400, "invalid", "invalid login");
    return;
  }

  // Taken only after the body was read, so a slow client does not hold up others. One mutex serves
  // all logins.
  std::lock_guard<std::mutex> lock(prefs_mu);
  // loadPrefs has filled in the default skin, so saving any change also stores a skin. If a login
  // without a file posts {"dark":"dark"}, its file then names the skin too, and a later change of
  // default_skin no longer reaches it. The changes below go into this copy, so a refusal before
  // the write leaves the file as it was.
  Prefs p = loadPrefs(*this, login);
  if (has_skin) {
    if (!validSkin(skin)) {
      writeError(w, 400, "invalid", "unknown skin");
      return;
    }
    p.skin = skin;
  }
  if (has_collapsed) {
    // Checked before entries are filtered, so 65 entries are refused even if all of them are
    // false.
    if (collapsed.size() > kMaxCollapsed) {
      writeError(w, 400, "invalid", "too many entries");
      return;
    }
    // Group names are free text the front end chooses; none holds a line
    // break or NUL.
    for (const auto& [name, on] : collapsed) {
      if (auto safe = da::CheckLineSafe("collapsed: group name " + Quote(name), name); !safe) {
        writeError(w, 400, "invalid", safe.error().message());
        return;
      }
    }
    // The new set replaces the old one instead of being merged into it, so {} clears all groups.
    p.collapsed.clear();
    for (const auto& [name, on] : collapsed) {
      // Only groups that are on are stored. A name missing from the file means the group is open.
      if (on && name.size() <= kMaxGroupName) p.collapsed[name] = true;
    }
  }
  if (has_dark) {
    if (dark != "" && dark != "light" && dark != "dark") {
      writeError(w, 400, "invalid", "dark must be '', light or dark");
      return;
    }
    p.dark = dark;
  }

  std::string path = prefsPath(*this, login);
  // Cuts the file name off the path to get the directory, which may not exist before the first
  // save.
  if (auto made = MkdirAll(path.substr(0, path.rfind('/')), 0700); !made) {
    writeError(w, 500, "internal", made.error().message());
    return;
  }
  if (auto wrote = da::WriteFileAtomic(path, PrefsFileText(p), 0600); !wrote) {
    writeError(w, 500, "internal", wrote.error().message());
    return;
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  // Returns the preferences as saved, so the client sees which entries were dropped.
  out["prefs"] = p;
  writeJSON(w, 200, out);
}

}  // namespace zorvik::httpapi
