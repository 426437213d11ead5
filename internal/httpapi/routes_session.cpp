// The session routes: who the session is and what it may do, level and
// active-domain switching, login-as and its end, and the account's session
// list. Every switch changes only the session in the store (through Update);
// nothing is written to the data tree. The level chosen here is a view level:
// route guards judge by the account's stored level.
#include "internal/httpapi/routes_session.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/base/buildinfo.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/domains.h"
#include "internal/da/history.h"
#include "internal/da/secrets.h"
#include "internal/da/tickets.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/prefs.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::ordered_json;

// The cap of every request body of these routes.
constexpr size_t kSwitchBodyLimit = 1024;

// A time as RFC 3339 in UTC with whole seconds; the zero time point (a
// session that was never stored) is "0001-01-01T00:00:00Z".
std::string UTCSeconds(auth::WallTime t) {
  if (t == auth::WallTime{}) return "0001-01-01T00:00:00Z";
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  struct tm tm;
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z",
                     static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The request's session and account as authenticate left them. Every route
// here is guarded, so both are present; a handler reached without them is
// wired wrongly and answers as for a missing session.
bool RequireAuth(ResponseWriter& w, const Request& r) {
  if (sessionFrom(r) != nullptr && accountFrom(r) != nullptr) return true;
  writeError(w, 401, "unauthorized", "authentication required");
  return false;
}

// Applies `change` to the request's session and returns the changed copy.
// A stored session changes only through the store's Update under its token;
// a session without a token (an HTTP Basic request) is changed in the
// request's own copy and the change lasts for this request only. nullopt
// (and the 401 reply sent) when the stored session is gone.
std::optional<auth::Session> ChangeSession(
    auth::Store& store, ResponseWriter& w, const Request& r,
    const std::function<void(auth::SessionChange&)>& change) {
  auth::Session* current = sessionFrom(r);
  std::optional<auth::Session> out;
  if (current->ID.empty()) {
    auth::SessionChange c{current->Username, current->LoginAs,    current->Level,
                          current->MaxLevel, current->PendingMFA, current->ActiveDomain};
    change(c);
    current->Username = c.Username;
    current->LoginAs = c.LoginAs;
    current->Level = c.Level;
    current->MaxLevel = c.MaxLevel;
    current->PendingMFA = c.PendingMFA;
    current->ActiveDomain = c.ActiveDomain;
    out = *current;
  } else {
    out = store.Update(current->ID, change);
  }
  if (!out) writeError(w, 401, "unauthorized", "authentication required");
  return out;
}

// Copies `m` (a std::map, so in byte order) into a JSON object.
template <typename Map>
ordered_json ObjectOf(const Map& m) {
  ordered_json out = ordered_json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

}  // namespace

std::vector<std::string> levelsFor(std::string_view max_level) {
  if (max_level == da::kLevelAdmin) return {"admin", "reseller", "user"};
  if (max_level == da::kLevelReseller) return {"reseller", "user"};
  return {"user"};
}

ordered_json publicAccount(const da::Account& account) {
  ordered_json fields = account;  // the account's fields, in their declared order
  fields["raw"] = ObjectOf(da::PublicUserConfKeys(account.Raw));
  // The view's keys are written in ascending order.
  std::map<std::string, ordered_json> sorted;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    sorted.emplace(it.key(), std::move(it.value()));
  }
  return ObjectOf(sorted);
}

ordered_json usageWithLimits(const da::Usage& usage,
                             const std::map<std::string, da::Limit>& limits) {
  // The rows form a map: keys in byte order.
  std::vector<std::string_view> keys(da::LimitKeys.begin(), da::LimitKeys.end());
  std::sort(keys.begin(), keys.end());
  ordered_json rows = ordered_json::object();
  for (std::string_view key : keys) {
    auto it = limits.find(std::string(key));
    da::Limit limit = it != limits.end() ? it->second : da::Limit{.Unlimited = true};
    double used = usage.Get(key);
    ordered_json row = ordered_json::object();
    da::internal::SetJSONNumber(row["used"], used);
    da::internal::SetJSONLimit(row["limit"], limit);
    da::internal::SetJSONNumber(row["percent"], limit.Percent(used));
    rows[std::string(key)] = std::move(row);
  }
  ordered_json j = ordered_json::object();
  j["rows"] = std::move(rows);
  da::internal::SetJSONNumber(j["db_quota"], usage.DBQuota);
  da::internal::SetJSONNumber(j["email_quota"], usage.EmailQuota);
  da::internal::SetJSONNumber(j["other_quota"], usage.OtherQuota);
  da::internal::SetJSONNumber(j["quota_without_system"], usage.QuotaWithoutSystem);
  da::internal::SetJSONNumber(j["email_deliveries"], usage.EmailDeliveries);
  da::internal::SetJSONNumber(j["email_deliveries_incoming"], usage.EmailDeliveriesIncoming);
  da::internal::SetJSONNumber(j["email_deliveries_outgoing"], usage.EmailDeliveriesOutgoing);
  j["last_tally"] = usage.LastTally;
  return j;
}

ordered_json Server::sessionInfo(const auth::Session& s, const da::Account& a) const {
  ordered_json j = ordered_json::object();
  j["username"] = s.Username;
  if (!s.LoginAs.empty()) j["login_as"] = s.LoginAs;
  j["level"] = s.Level;
  j["max_level"] = s.MaxLevel;
  j["levels"] = levelsFor(s.MaxLevel);
  j["csrf"] = s.CSRF;
  if (!s.ActiveDomain.empty()) j["active_domain"] = s.ActiveDomain;
  j["skin"] = a.Skin;
  j["language"] = a.Language;
  if (s.PendingMFA) j["mfa_pending"] = true;
  j["created"] = UTCSeconds(s.Created);
  j["servername"] = Config()->cfg.Get("servername");
  j["version"] = BuildVersion();
  j["writes_enabled"] = WritesEnabled();
  // The read-only banner names the custom file this server reads.
  if (!j["writes_enabled"].get<bool>() && !override_.empty()) j["custom_path"] = override_;
  return j;
}

void Server::handleSession(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  writeJSON(w, 200, sessionInfo(*sessionFrom(r), *accountFrom(r)));
}

void Server::handleSessionState(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  const auth::Session& session = *sessionFrom(r);
  const da::Account& account = *accountFrom(r);

  // Loads that fail are not reported: a usage of zeros, 0 unread, null
  // domains, and the reseller keys left out.
  da::Usage usage;
  if (auto u = da::LoadUsage(root_, account.Username)) usage = std::move(*u);
  int64_t unread = 0;
  if (auto n = da::UnreadCount(root_, account.Username)) unread = *n;
  ordered_json domains;  // null when the list cannot be read
  if (auto d = da::Domains(root_, account.Username)) {
    domains = ordered_json::array();
    for (const auto& name : *d) domains.push_back(name);
  }

  // A map reply: keys in byte order.
  ordered_json j = ordered_json::object();
  j["account"] = publicAccount(account);
  j["domains"] = std::move(domains);
  j["features"] = ObjectOf(account.Features);
  // What the app's password generators must meet.
  const auth::PasswordPolicy policy = auth::PasswordPolicyFrom(Config()->cfg);
  j["password_policy"] = {{"Difficult", policy.Difficult}, {"MinLength", policy.MinLength}};
  j["prefs"] = loadPrefs(*this, prefsLogin(session));
  if (levelAtLeast(account.Level.String(), da::kLevelReseller)) {
    if (auto rc = da::LoadResellerConf(root_, account.Username)) j["reseller"] = *rc;
    if (auto ru = da::LoadResellerUsage(root_, account.Username)) j["reseller_usage"] = *ru;
  }
  j["session"] = sessionInfo(session, account);
  j["unread"] = unread;
  j["usage"] = usageWithLimits(usage, account.Limits);
  writeJSON(w, 200, j);
}

void Server::handleSwitchLevel(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  std::string level;
  if (!readJSON(w, r, BodyFields().Add("level", &level), kSwitchBodyLimit)) return;
  int rank = levelRank(level);
  if (rank == 0 || rank > levelRank(sessionFrom(r)->MaxLevel)) {
    writeError(w, 403, "forbidden", "level not available to this account");
    return;
  }
  auto s = ChangeSession(sessions(), w, r, [&](auth::SessionChange& c) { c.Level = level; });
  if (!s) return;
  writeJSON(w, 200, sessionInfo(*s, *accountFrom(r)));
}

void Server::handleSwitchDomain(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  std::string domain;
  if (!readJSON(w, r, BodyFields().Add("domain", &domain), kSwitchBodyLimit)) return;
  const da::Account& account = *accountFrom(r);
  auto list = da::Domains(root_, account.Username);
  if (!list) {
    writeError(w, 500, "internal", list.error().message());
    return;
  }
  auto canonical = da::CanonicalDomain(domain);
  const std::string want = canonical ? *canonical : ToLower(domain);
  auto match = std::find_if(list->begin(), list->end(),
                            [&](const std::string& d) { return ToLower(d) == want; });
  if (match == list->end()) {
    writeError(w, 404, "not_found", "domain does not belong to this account");
    return;
  }
  const std::string chosen = *match;  // as the list writes it
  auto s =
      ChangeSession(sessions(), w, r, [&](auth::SessionChange& c) { c.ActiveDomain = chosen; });
  if (!s) return;
  writeJSON(w, 200, sessionInfo(*s, account));
}

void Server::handleLoginAsUserList(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  const da::Account& account = *accountFrom(r);
  std::vector<std::string> names;
  if (account.Level == da::kLevelAdmin) {
    auto all = da::AllAccountNames(root_);
    if (!all) {
      writeError(w, 500, "internal", all.error().message());
      return;
    }
    names = std::move(*all);
  } else if (account.Level == da::kLevelReseller) {
    auto own = da::UsersOf(root_, account.Username);
    if (!own) {
      writeError(w, 500, "internal", own.error().message());
      return;
    }
    names = std::move(*own);
  }
  ordered_json rows = ordered_json::array();
  for (const auto& name : names) {
    if (name == account.Username) continue;
    auto a = da::LoadAccount(root_, name);
    if (!a) continue;
    ordered_json row = ordered_json::object();
    row["username"] = a->Username;
    row["usertype"] = a->Level.String();
    row["domain"] = a->Domain;
    row["creator"] = a->Creator;
    rows.push_back(std::move(row));
  }
  writeJSON(w, 200, rows);
}

void Server::handleLoginAsSwitch(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  std::string username;
  if (!readJSON(w, r, BodyFields().Add("username", &username), kSwitchBodyLimit)) return;
  if (!sessionFrom(r)->LoginAs.empty()) {
    writeError(w, 400, "bad_request", "already logged in as another user; return first");
    return;
  }
  if (!da::ValidUsername(username)) {
    writeError(w, 400, "bad_request", "invalid username");
    return;
  }
  // The session acts as itself here, so the request's account is the real
  // login, freshly loaded and not suspended (authenticate saw to both).
  const da::Account& actor = *accountFrom(r);
  if (!canLoginAs(root_, actor, username)) {
    writeError(w, 403, "forbidden", "cannot log in as that user");
    return;
  }
  auto target = da::LoadAccount(root_, username);
  if (!target) {
    writeError(w, 404, "not_found", "user not found");
    return;
  }
  auto s = ChangeSession(sessions(), w, r, [&](auth::SessionChange& c) {
    c.LoginAs = actor.Username;
    c.Username = target->Username;
    c.Level = target->Level.String();
    c.MaxLevel = target->Level.String();
    c.ActiveDomain = target->Domain;
  });
  if (!s) return;
  audit().Info(
      "login_as",
      {{"actor", actor.Username}, {"target", target->Username}, {"ip", clientIP(r, trust_)}});
  writeJSON(w, 200, sessionInfo(*s, *target));
}

void Server::handleLoginAsReturn(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  const std::string login = sessionFrom(r)->LoginAs;
  if (login.empty()) {
    writeError(w, 400, "bad_request", "not logged in as another user");
    return;
  }
  auto real = da::LoadAccount(root_, login);
  if (!real) {
    writeError(w, 500, "internal", "original account missing");
    return;
  }
  // The same rule as the guard's check of a login-as session: a real login
  // that was suspended meanwhile does not get its session back.
  if (real->Suspended) {
    writeError(w, 403, "suspended", "account is suspended");
    return;
  }
  auto s = ChangeSession(sessions(), w, r, [&](auth::SessionChange& c) {
    c.Username = real->Username;
    c.LoginAs.clear();
    c.Level = real->Level.String();
    c.MaxLevel = real->Level.String();
    c.ActiveDomain = real->Domain;
  });
  if (!s) return;
  writeJSON(w, 200, sessionInfo(*s, *real));
}

void Server::handleSessions(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  ordered_json list;  // null when there are none
  for (const auto& s : sessions().List(sessionFrom(r)->Username)) list.push_back(s);
  writeJSON(w, 200, list);
}

void Server::handleSessionsDestroyOthers(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  const auth::Session& s = *sessionFrom(r);
  // A session without a token (HTTP Basic) keeps none of the stored ones.
  size_t n = sessions().DeleteOthers(s.Username, s.ID);
  ordered_json j = ordered_json::object();
  j["destroyed"] = n;
  writeJSON(w, 200, j);
}

void Server::handleLoginHistory(ResponseWriter& w, Request& r) {
  if (!RequireAuth(w, r)) return;
  auto entries = da::LoadLoginHistory(root_, accountFrom(r)->Username);
  if (!entries) {
    writeError(w, 500, "internal", entries.error().message());
    return;
  }
  ordered_json list = ordered_json::array();
  for (const auto& e : *entries) list.push_back(e);
  ordered_json j = ordered_json::object();
  j["entries"] = std::move(list);
  writeJSON(w, 200, j);
}

}  // namespace zorvik::httpapi
