// The route registry: every route's pattern, guard and level is fixed here,
// once, while the server is built. Order: the core table, the feature
// registrars in list order, the catch-all "/".
#include <string_view>

#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/prefs.h"
#include "internal/httpapi/routes_access.h"
#include "internal/httpapi/routes_loginkeys.h"
#include "internal/httpapi/routes_twostep.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/static.h"

namespace zorvik::httpapi {
namespace {

using Method = void (Server::*)(ResponseWriter&, Request&);

// One row of the core table. `handler` is null while the row's subsystem is
// not part of the build; the route then answers 501 "unsupported" behind its
// real guard.
struct CoreRoute {
  std::string_view pattern;
  Guard guard;
  std::string_view level;
  std::string_view name;
  Method handler;
};

constexpr Guard kPub = Guard::kPublic;
constexpr Guard kAny = Guard::kAny;
constexpr Guard kLvl = Guard::kLevel;

// Public rows, then the rows of any level, the reseller rows and the
// administrator rows, in registration order.
const CoreRoute kCoreRoutes[] = {
    {"GET /api/version", kPub, "", "handleVersion", &Server::handleVersion},
    {"POST /api/login", kPub, "", "handleLogin", &Server::handleLogin},
    {"POST /api/login/otp", kPub, "", "handleLoginOTP", &Server::handleLoginOTP},
    {"POST /api/logout", kPub, "", "handleLogout", &Server::handleLogout},

    {"GET /api/session", kAny, "", "handleSession", &Server::handleSession},
    {"GET /api/session/state", kAny, "", "handleSessionState", &Server::handleSessionState},
    {"GET /api/session/user-config", kAny, "", "handleUserConfig", nullptr},
    {"GET /api/session/user-usage", kAny, "", "handleUserUsage", nullptr},
    {"GET /api/session/reseller-config", kAny, "", "handleResellerConfig", nullptr},
    {"POST /api/session/switch-level", kAny, "", "handleSwitchLevel", &Server::handleSwitchLevel},
    {"POST /api/session/switch-active-domain", kAny, "", "handleSwitchDomain",
     &Server::handleSwitchDomain},
    {"GET /api/session/login-as/user-list", kAny, "", "handleLoginAsUserList",
     &Server::handleLoginAsUserList},
    {"POST /api/session/login-as/switch", kAny, "", "handleLoginAsSwitch",
     &Server::handleLoginAsSwitch},
    {"POST /api/session/login-as/return", kAny, "", "handleLoginAsReturn",
     &Server::handleLoginAsReturn},
    {"GET /api/sessions", kAny, "", "handleSessions", &Server::handleSessions},
    {"POST /api/sessions/destroy-all-other", kAny, "", "handleSessionsDestroyOthers",
     &Server::handleSessionsDestroyOthers},
    {"GET /api/info", kAny, "", "handleInfo", &Server::handleInfo},
    {"GET /api/system-info/{what}", kAny, "", "handleSystemInfo", &Server::handleSystemInfo},
    {"GET /api/search/users", kAny, "", "handleSearchUsers", nullptr},
    {"GET /api/login-history", kAny, "", "handleLoginHistory", &Server::handleLoginHistory},
    {"GET /api/login-keys/keys", kAny, "", "handleLoginKeys", &Server::handleLoginKeys},
    {"GET /api/messages/list", kAny, "", "handleMessagesList", nullptr},
    {"GET /api/messages/id/{id}", kAny, "", "handleMessage", nullptr},
    {"GET /api/user/domains", kAny, "", "handleUserDomains", nullptr},
    {"GET /api/user/domains/{domain}", kAny, "", "handleUserDomain", nullptr},
    {"GET /api/user/stats", kAny, "", "handleUserStats", nullptr},
    {"GET /api/user/bandwidth-breakdown", kAny, "", "handleUserBandwidth", nullptr},
    {"GET /api/user/du-breakdown", kAny, "", "handleUserDU", nullptr},
    {"POST /api/user/domains/{domain}/settings", kAny, "", "handleDomainSettings", nullptr},
    {"GET /api/user/dns/{domain}", kAny, "", "handleDNSZone", nullptr},
    {"POST /api/user/dns/{domain}/records", kAny, "", "handleDNSAdd", nullptr},
    {"POST /api/user/dns/{domain}/records/delete", kAny, "", "handleDNSDelete", nullptr},
    {"GET /api/user/cron", kAny, "", "handleCronList", nullptr},
    {"POST /api/user/cron/jobs", kAny, "", "handleCronAdd", nullptr},
    {"POST /api/user/cron/jobs/delete", kAny, "", "handleCronDelete", nullptr},
    {"POST /api/user/cron/jobs/{id}", kAny, "", "handleCronUpdate", nullptr},
    {"POST /api/user/cron/mailto", kAny, "", "handleCronMailto", nullptr},
    {"GET /api/user/email/{domain}", kAny, "", "handleEmailList", nullptr},
    {"POST /api/user/email/{domain}/accounts", kAny, "", "handleEmailCreate", nullptr},
    {"POST /api/user/email/{domain}/accounts/{name}/password", kAny, "", "handleEmailPassword",
     nullptr},
    {"POST /api/user/email/{domain}/accounts/{name}/quota", kAny, "", "handleEmailQuota", nullptr},
    {"POST /api/user/email/{domain}/accounts/{name}/delete", kAny, "", "handleEmailDelete",
     nullptr},
    {"POST /api/user/email/{domain}/forwarders", kAny, "", "handleForwarderSet", nullptr},
    {"POST /api/user/email/{domain}/forwarders/{name}/delete", kAny, "", "handleForwarderDelete",
     nullptr},
    {"POST /api/user/email/{domain}/catch-all", kAny, "", "handleCatchAll", nullptr},
    {"GET /api/user/ftp", kAny, "", "handleFTPList", nullptr},
    {"POST /api/user/ftp/accounts", kAny, "", "handleFTPCreate", nullptr},
    {"POST /api/user/ftp/accounts/password", kAny, "", "handleFTPPassword", nullptr},
    {"POST /api/user/ftp/accounts/delete", kAny, "", "handleFTPDelete", nullptr},
    {"POST /api/user/domains/{domain}/subdomains", kAny, "", "handleSubdomainCreate", nullptr},
    {"POST /api/user/domains/{domain}/subdomains/{name}/delete", kAny, "", "handleSubdomainDelete",
     nullptr},
    {"POST /api/change-password", kAny, "", "handleChangePassword", nullptr},

    {"GET /api/reseller/users", kLvl, "reseller", "handleResellerUsers", nullptr},
    {"GET /api/reseller/users/{name}", kLvl, "reseller", "handleShowUser", nullptr},
    {"GET /api/reseller/packages", kLvl, "reseller", "handleResellerPackages", nullptr},
    {"GET /api/reseller/packages/{name}", kLvl, "reseller", "handleResellerPackage", nullptr},
    {"GET /api/reseller/ips", kLvl, "reseller", "handleResellerIPs", nullptr},
    {"GET /api/reseller/stats", kLvl, "reseller", "handleResellerStats", nullptr},

    {"GET /api/admin/users", kLvl, "admin", "handleAdminAllUsers", nullptr},
    {"GET /api/admin/users/{name}", kLvl, "admin", "handleShowUser", nullptr},
    {"GET /api/admin/resellers", kLvl, "admin", "handleAdminResellers", nullptr},
    {"GET /api/admin/admins", kLvl, "admin", "handleAdminAdmins", nullptr},
    {"GET /api/admin/ips", kLvl, "admin", "handleAdminIPs", nullptr},
    {"GET /api/admin/ips/{ip}", kLvl, "admin", "handleAdminIP", nullptr},
    {"GET /api/admin/reseller-packages", kLvl, "admin", "handleAdminResellerPackages", nullptr},
    {"GET /api/admin/reseller-packages/{name}", kLvl, "admin", "handleAdminResellerPackage",
     nullptr},
    {"GET /api/admin/services", kLvl, "admin", "handleAdminServices", nullptr},
    {"GET /api/admin/settings", kLvl, "admin", "handleAdminSettings", nullptr},
    {"GET /api/admin/stats", kLvl, "admin", "handleAdminStats", nullptr},
    {"GET /api/admin/backup-config", kLvl, "admin", "handleAdminBackupConfig", nullptr},
};

// The legacy paths, each registered for GET and POST.
struct LegacyRoute {
  std::string_view path;
  std::string_view level;
  std::string_view name;
  Method handler;
};

const LegacyRoute kLegacyRoutes[] = {
    {"/CMD_API_LOGIN_TEST", "user", "legacyLoginTest", &Server::legacyLoginTest},
    {"/CMD_API_SHOW_ALL_USERS", "admin", "legacyShowAllUsers", nullptr},
    {"/CMD_API_SHOW_USERS", "reseller", "legacyShowUsers", nullptr},
    {"/CMD_API_SHOW_RESELLERS", "admin", "legacyShowResellers", nullptr},
    {"/CMD_API_SHOW_ADMINS", "admin", "legacyShowAdmins", nullptr},
    {"/CMD_API_SHOW_DOMAINS", "user", "legacyShowDomains", nullptr},
    {"/CMD_API_SHOW_USER_DOMAINS", "user", "legacyShowUserDomains", nullptr},
    {"/CMD_API_SHOW_USER_CONFIG", "user", "legacyShowUserConfig", nullptr},
    {"/CMD_API_SHOW_USER_USAGE", "user", "legacyShowUserUsage", nullptr},
    {"/CMD_API_SHOW_SERVICES", "admin", "legacyShowServices", nullptr},
    {"/CMD_API_PACKAGES_USER", "reseller", "legacyPackagesUser", nullptr},
    {"/CMD_API_SHOW_USER_PACKAGE", "reseller", "legacyShowUserPackage", nullptr},
    {"/CMD_API_PACKAGES_RESELLER", "admin", "legacyPackagesReseller", nullptr},
    {"/CMD_API_SHOW_RESELLER_IPS", "reseller", "legacyShowResellerIPs", nullptr},
};

// The handler of a row: the bound method, or the 501 reply of a subsystem
// that is not part of this build.
Handler Bind(Server* s, Method m) {
  if (m == nullptr) {
    return [](ResponseWriter& w, Request&) {
      writeError(w, 501, "unsupported", "not implemented yet");
    };
  }
  return [s, m](ResponseWriter& w, Request& r) { (s->*m)(w, r); };
}

// The plain-text reply for paths that match nothing.
void PlainNotFound(ResponseWriter& w, Request&) { writeErrorText(w, 404, "404 page not found"); }

}  // namespace

const std::vector<RegistrarEntry>& registrars() {
  // Each feature file's registrar takes its slot when its subsystem lands.
  static const std::vector<RegistrarEntry> list = {
      {"feat_access", registerAccess},
      {"feat_accounts", nullptr},
      {"feat_accounttools", nullptr},
      {"feat_clamav", nullptr},
      {"feat_custombuild", nullptr},
      {"feat_files", nullptr},
      {"feat_git", nullptr},
      {"feat_ips", nullptr},
      {"feat_license", nullptr},
      {"feat_mailextra", nullptr},
      {"feat_mailtrack", nullptr},
      {"feat_mysql", nullptr},
      {"feat_packages", nullptr},
      {"feat_prefs", registerPrefs},
      {"feat_redis", nullptr},
      {"feat_server", nullptr},
      {"feat_ssl", nullptr},
      // The support features' registrar also registers the login-key writes
      // and the two-step routes; until it lands, only those.
      {"feat_support",
       [](Server& s) {
         registerLoginKeyWrites(s);
         registerTwoStep(s);
       }},
      {"feat_tasks", nullptr},
      {"feat_terminal", nullptr},
      {"feat_webextras", nullptr},
      {"feat_wordpress", nullptr},
      {"jobs", registerJobs},
  };
  return list;
}

void Server::Register(std::string_view pattern, Guard guard, std::string_view level,
                      Handler handler, RouteOptions options) {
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
  route_info_.push_back(
      {std::string(pattern), guard, guard == Guard::kLevel ? std::string(level) : std::string()});
}

void Server::RegisterLegacy(std::string_view path, std::string_view level, Handler handler) {
  // One guarded handler serves both methods.
  Handler guarded = requireLevel(std::string(level), std::move(handler));
  for (std::string_view method : {"GET ", "POST "}) {
    std::string pattern = std::string(method) + std::string(path);
    mux_.Handle(pattern, guarded);
    route_info_.push_back({pattern, Guard::kLevel, std::string(level)});
  }
}

void Server::routes() {
  for (const auto& row : kCoreRoutes) {
    Register(row.pattern, row.guard, row.level, Bind(this, row.handler));
  }
  for (const auto& row : kLegacyRoutes) {
    RegisterLegacy(row.path, row.level, Bind(this, row.handler));
  }
  for (const auto& entry : registrars()) {
    if (entry.registrar != nullptr) entry.registrar(*this);
  }
  Handler inner = static_ != nullptr ? spaHandler() : Handler(PlainNotFound);
  Register("/", Guard::kPublic, "", rootHandler(std::move(inner)));
}

}  // namespace zorvik::httpapi
