// Route registration: every route's pattern, guard and level is fixed when it
// is registered. The ordered list of routes is assembled from the feature
// folders' tables above them (internal/app).
#include "internal/httpapi/routes.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal/httpapi/server.h"
#include "internal/httpapi/static.h"

namespace zorvik::httpapi {

// Picks the wrapper from `guard` once, at registration, so the mux stores a handler that already
// contains its check and needs no knowledge of guards. `level` is used with Guard::kLevel alone;
// for the other guards it is ignored and recorded as empty.
void Server::Register(std::string_view pattern, Guard guard, std::string_view level,
                      Handler handler, RouteOptions options) {
  // Starts empty and is filled by the switch, so a new Guard value needs its own case there.
  Handler guarded;
  switch (guard) {
    case Guard::kPublic:
      guarded = std::move(handler);
      break;
    case Guard::kAny:
      guarded = authenticate(std::move(handler));
      break;
    case Guard::kLevel:
      guarded = requireLevel(std::string(level), std::move(handler));
      break;
  }
  mux_.Handle(pattern, std::move(guarded), std::move(options));
  // Recorded after Handle, which throws on a bad or duplicate pattern, so route_info_ gains no
  // entry for a route the mux refused.
  route_info_.push_back(
      {std::string(pattern), guard, guard == Guard::kLevel ? std::string(level) : std::string()});
}

// `path` comes without a method: "/CMD_API_LOGIN_TEST" is registered as "GET /CMD_API_LOGIN_TEST"
// and "POST /CMD_API_LOGIN_TEST", each with its own route_info_ entry. The routes require `level`
// and have default options.
void Server::RegisterLegacy(std::string_view path, std::string_view level, Handler handler) {
  // One guarded handler serves both methods.
  Handler guarded = requireLevel(std::string(level), std::move(handler));
  for (std::string_view method : {"GET ", "POST "}) {
    std::string pattern = std::string(method) + std::string(path);
    // Passed as a copy, not moved, because the second pass of the loop needs the same handler.
    mux_.Handle(pattern, guarded);
    route_info_.push_back({pattern, Guard::kLevel, std::string(level)});
  }
}

}  // namespace zorvik::httpapi

namespace zorvik::httpapi {

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. A row gives slot, seq, pattern, guard, level and handler. RegisterTables orders by
// seq within a slot, across tables, so a "core" row numbered 7 in another table would land between
// 6 and 10 here.
const RouteTable& routeTable() {
  constexpr Guard kPub = Guard::kPublic;
  constexpr Guard kAny = Guard::kAny;
  constexpr Guard kLvl = Guard::kLevel;
  static const RouteTable table{{
      {"core", 1, "GET /api/version", kPub, "", Method<&Server::handleVersion>},
      {"core", 2, "POST /api/login", kPub, "", Method<&Server::handleLogin>},
      {"core", 3, "POST /api/login/otp", kPub, "", Method<&Server::handleLoginOTP>},
      {"core", 4, "POST /api/logout", kPub, "", Method<&Server::handleLogout>},
      {"core", 5, "GET /api/session", kAny, "", Method<&Server::handleSession>},
      {"core", 6, "GET /api/session/state", kAny, "", Method<&Server::handleSessionState>},
      {"core", 10, "POST /api/session/switch-level", kAny, "", Method<&Server::handleSwitchLevel>},
      {"core", 11, "POST /api/session/switch-active-domain", kAny, "",
       Method<&Server::handleSwitchDomain>},
      {"core", 12, "GET /api/session/login-as/user-list", kAny, "",
       Method<&Server::handleLoginAsUserList>},
      {"core", 13, "POST /api/session/login-as/switch", kAny, "",
       Method<&Server::handleLoginAsSwitch>},
      {"core", 14, "POST /api/session/login-as/return", kAny, "",
       Method<&Server::handleLoginAsReturn>},
      {"core", 15, "GET /api/sessions", kAny, "", Method<&Server::handleSessions>},
      {"core", 16, "POST /api/sessions/destroy-all-other", kAny, "",
       Method<&Server::handleSessionsDestroyOthers>},
      {"core", 17, "GET /api/info", kAny, "", Method<&Server::handleInfo>},
      {"core", 18, "GET /api/system-info/{what}", kAny, "", Method<&Server::handleSystemInfo>},
      {"core", 20, "GET /api/login-history", kAny, "", Method<&Server::handleLoginHistory>},
      {"core", 21, "GET /api/login-keys/keys", kAny, "", Method<&Server::handleLoginKeys>},

      {"legacy", 1, "/CMD_API_LOGIN_TEST", kLvl, "user", Method<&Server::legacyLoginTest>},

      {"feat_access", 0, "GET /api/admin/feature-access", kLvl, "admin",
       Method<&Server::handleAccessGet>},
      {"feat_access", 0, "POST /api/admin/feature-access/{user}", kLvl, "admin",
       Method<&Server::handleAccessSet>},
      {"feat_access", 0, "GET /api/user/feature-access", kAny, "",
       Method<&Server::handleAccessMine>},

      {"feat_prefs", 0, "GET /api/prefs", kAny, "", Method<&Server::handlePrefsGet>},
      {"feat_prefs", 0, "POST /api/prefs", kAny, "", Method<&Server::handlePrefsSet>},

      // The login-key writes (the key is shown once), then two-step setup.
      {"feat_support", 12, "POST /api/login-keys/keys", kAny, "",
       Method<&Server::handleLoginKeyCreate>},
      {"feat_support", 13, "POST /api/login-keys/keys/{name}", kAny, "",
       Method<&Server::handleLoginKeyUpdate>},
      {"feat_support", 14, "POST /api/login-keys/keys/{name}/delete", kAny, "",
       Method<&Server::handleLoginKeyDelete>},
      {"feat_support", 15, "GET /api/multi-factor-auth", kAny, "",
       Method<&Server::handleTwoStepState>},
      {"feat_support", 16, "POST /api/multi-factor-auth/otp/generate-secret", kAny, "",
       Method<&Server::handleTwoStepSecret>},
      {"feat_support", 17, "POST /api/multi-factor-auth/enable", kAny, "",
       Method<&Server::handleTwoStepEnable>},
      {"feat_support", 18, "POST /api/multi-factor-auth/disable", kAny, "",
       Method<&Server::handleTwoStepDisable>},

      {"jobs", 0, "GET /api/jobs", kLvl, "admin", Method<&Server::handleJobsList>},
      {"jobs", 0, "GET /api/jobs/{id}", kAny, "", Method<&Server::handleJobGet>},
      {"jobs", 0, "GET /api/jobs/{id}/log", kAny, "", Method<&Server::handleJobLog>},
      {"jobs", 0, "GET /api/jobs/{id}/sse", kAny, "", Method<&Server::handleJobSSE>},
      {"jobs", 0, "POST /api/jobs/{id}/cancel", kAny, "", Method<&Server::handleJobCancel>},
  }};
  return table;
}

// Binds the row's member function to `s` and registers it. For a "legacy" row the guard and
// options fields are not read: RegisterLegacy requires the row's level in any case, and the
// pattern must be a bare path because the methods are put in front of it.
void RegisterRow(Server& s, const Route& row) {
  if (row.slot == "legacy") {
    s.RegisterLegacy(row.pattern, row.level, BindHandler(s, row.handler));
    return;
  }
  s.Register(row.pattern, row.guard, row.level, BindHandler(s, row.handler), row.options);
}

// Registers the rows of several tables as one list, ordered by position in `slots`, then by seq.
// Throws std::logic_error if a row names a slot that is not listed.
void RegisterTables(Server& s, std::span<const RouteTable* const> tables,
                    std::span<const std::string_view> slots) {
  // Checked for every table before anything is registered, so a bad slot leaves the server
  // untouched. Without this pass such a row would be dropped silently, as the loop below picks
  // rows by listed slot.
  for (const RouteTable* table : tables) {
    for (const Route& row : table->routes) {
      if (std::find(slots.begin(), slots.end(), row.slot) == slots.end()) {
        throw std::logic_error("route " + std::string(row.pattern) + ": unknown slot " +
                               std::string(row.slot));
      }
    }
  }
  // A slot listed twice would register its rows twice, and the mux throws on the second copy.
  for (std::string_view slot : slots) {
    std::vector<const Route*> rows;
    for (const RouteTable* table : tables) {
      for (const Route& row : table->routes) {
        if (row.slot == slot) rows.push_back(&row);
      }
    }
    // The sort must be stable: rows with equal seq, such as the "jobs" rows at 0, keep the order
    // of the tables and of the rows within them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Route* a, const Route* b) { return a->seq < b->seq; });
    for (const Route* row : rows) RegisterRow(s, *row);
  }
  // The hooks run after the last row of the last table, so each can count on every table's routes
  // being registered.
  for (const RouteTable* table : tables) {
    if (table->on_register != nullptr) table->on_register(s);
  }
}

// Registers one table in the order its rows are written, with no sorting by seq and no check of
// slot names.
void RegisterTable(Server& s, const RouteTable& table) {
  for (const Route& row : table.routes) RegisterRow(s, row);
  if (table.on_register != nullptr) table.on_register(s);
}

namespace {

// The plain-text reply for paths that match nothing.
void PlainNotFound(ResponseWriter& w, Request&) { writeErrorText(w, 404, "404 page not found"); }

}  // namespace

// Serves whatever no other pattern matches. The mux chooses by specificity, so this may run before
// or after the other registrations, but just once per server, since a second "/" is a duplicate
// and throws.
void RegisterCatchAll(Server& s) {
  // Without static files there is no page to fall back to, so unmatched paths get the plain 404.
  // Either handler is still wrapped by rootHandler.
  Handler inner = s.static_files() != nullptr ? s.spaHandler() : Handler(PlainNotFound);
  s.Register("/", Guard::kPublic, "", s.rootHandler(std::move(inner)));
}

}  // namespace zorvik::httpapi
