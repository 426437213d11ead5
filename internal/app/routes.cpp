// The route assembly: every route of the panel, registered once while the
// server is built. Order: the core table, the legacy paths, the registrars in
// list order, the catch-all "/".
#include "internal/app/routes.h"

#include <string_view>

#include "internal/accounts/legacy.h"
#include "internal/accounts/routes.h"
#include "internal/accounts/routes_ips.h"
#include "internal/accounts/routes_manage.h"
#include "internal/accounts/routes_packages.h"
#include "internal/accounts/routes_stats.h"
#include "internal/accounts/routes_views.h"
#include "internal/admin/routes.h"
#include "internal/admin/routes_settings.h"
#include "internal/admin/services.h"
#include "internal/apps/routes.h"
#include "internal/databases/routes.h"
#include "internal/domains/routes.h"
#include "internal/domains/routes_dns.h"
#include "internal/domains/routes_domains.h"
#include "internal/domains/routes_subdomains.h"
#include "internal/files/routes.h"
#include "internal/files/routes_adminbackups.h"
#include "internal/files/routes_cron.h"
#include "internal/files/routes_ftp.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/prefs.h"
#include "internal/httpapi/routes_access.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/static.h"
#include "internal/mail/routes.h"
#include "internal/mail/routes_mail.h"
#include "internal/support/routes.h"
#include "internal/support/routes_support.h"
#include "internal/tasks/routes.h"

namespace zorvik::app {
namespace {

using httpapi::FeatureHandler;
using httpapi::Guard;
using httpapi::Handler;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;

// A handler of the core (a Server method) in the form of a row's handler.
template <void (Server::*kMethod)(ResponseWriter&, Request&)>
void Core(Server& s, ResponseWriter& w, Request& r) {
  (s.*kMethod)(w, r);
}

// One row of the core table. `handler` is a core method (Core<...>) or a free
// function of a feature folder (domains::handleUserDomains).
struct CoreRoute {
  std::string_view pattern;
  Guard guard;
  std::string_view level;
  std::string_view name;
  FeatureHandler handler;
};

constexpr Guard kPub = Guard::kPublic;
constexpr Guard kAny = Guard::kAny;
constexpr Guard kLvl = Guard::kLevel;

// Public rows, then the rows of any level, the reseller rows and the
// administrator rows, in registration order.
const CoreRoute kCoreRoutes[] = {
    {"GET /api/version", kPub, "", "handleVersion", Core<&Server::handleVersion>},
    {"POST /api/login", kPub, "", "handleLogin", Core<&Server::handleLogin>},
    {"POST /api/login/otp", kPub, "", "handleLoginOTP", Core<&Server::handleLoginOTP>},
    {"POST /api/logout", kPub, "", "handleLogout", Core<&Server::handleLogout>},

    {"GET /api/session", kAny, "", "handleSession", Core<&Server::handleSession>},
    {"GET /api/session/state", kAny, "", "handleSessionState", Core<&Server::handleSessionState>},
    {"GET /api/session/user-config", kAny, "", "handleUserConfig", accounts::handleUserConfig},
    {"GET /api/session/user-usage", kAny, "", "handleUserUsage", accounts::handleUserUsage},
    {"GET /api/session/reseller-config", kAny, "", "handleResellerConfig",
     accounts::handleResellerConfig},
    {"POST /api/session/switch-level", kAny, "", "handleSwitchLevel",
     Core<&Server::handleSwitchLevel>},
    {"POST /api/session/switch-active-domain", kAny, "", "handleSwitchDomain",
     Core<&Server::handleSwitchDomain>},
    {"GET /api/session/login-as/user-list", kAny, "", "handleLoginAsUserList",
     Core<&Server::handleLoginAsUserList>},
    {"POST /api/session/login-as/switch", kAny, "", "handleLoginAsSwitch",
     Core<&Server::handleLoginAsSwitch>},
    {"POST /api/session/login-as/return", kAny, "", "handleLoginAsReturn",
     Core<&Server::handleLoginAsReturn>},
    {"GET /api/sessions", kAny, "", "handleSessions", Core<&Server::handleSessions>},
    {"POST /api/sessions/destroy-all-other", kAny, "", "handleSessionsDestroyOthers",
     Core<&Server::handleSessionsDestroyOthers>},
    {"GET /api/info", kAny, "", "handleInfo", Core<&Server::handleInfo>},
    {"GET /api/system-info/{what}", kAny, "", "handleSystemInfo", Core<&Server::handleSystemInfo>},
    {"GET /api/search/users", kAny, "", "handleSearchUsers", accounts::handleSearchUsers},
    {"GET /api/login-history", kAny, "", "handleLoginHistory", Core<&Server::handleLoginHistory>},
    {"GET /api/login-keys/keys", kAny, "", "handleLoginKeys", Core<&Server::handleLoginKeys>},
    {"GET /api/messages/list", kAny, "", "handleMessagesList", support::handleMessagesList},
    {"GET /api/messages/id/{id}", kAny, "", "handleMessage", support::handleMessage},
    {"GET /api/user/domains", kAny, "", "handleUserDomains", domains::handleUserDomains},
    {"GET /api/user/domains/{domain}", kAny, "", "handleUserDomain", domains::handleUserDomain},
    {"GET /api/user/stats", kAny, "", "handleUserStats", accounts::handleUserStats},
    {"GET /api/user/bandwidth-breakdown", kAny, "", "handleUserBandwidth",
     accounts::handleUserBandwidth},
    {"GET /api/user/du-breakdown", kAny, "", "handleUserDU", accounts::handleUserDU},
    {"POST /api/user/domains/{domain}/settings", kAny, "", "handleDomainSettings",
     domains::handleDomainSettings},
    {"GET /api/user/dns/{domain}", kAny, "", "handleDNSZone", domains::handleDNSZone},
    {"POST /api/user/dns/{domain}/records", kAny, "", "handleDNSAdd", domains::handleDNSAdd},
    {"POST /api/user/dns/{domain}/records/delete", kAny, "", "handleDNSDelete",
     domains::handleDNSDelete},
    {"GET /api/user/cron", kAny, "", "handleCronList", files::handleCronList},
    {"POST /api/user/cron/jobs", kAny, "", "handleCronAdd", files::handleCronAdd},
    {"POST /api/user/cron/jobs/delete", kAny, "", "handleCronDelete", files::handleCronDelete},
    {"POST /api/user/cron/jobs/{id}", kAny, "", "handleCronUpdate", files::handleCronUpdate},
    {"POST /api/user/cron/mailto", kAny, "", "handleCronMailto", files::handleCronMailto},
    {"GET /api/user/email/{domain}", kAny, "", "handleEmailList", mail::handleEmailList},
    {"POST /api/user/email/{domain}/accounts", kAny, "", "handleEmailCreate",
     mail::handleEmailCreate},
    {"POST /api/user/email/{domain}/accounts/{name}/password", kAny, "", "handleEmailPassword",
     mail::handleEmailPassword},
    {"POST /api/user/email/{domain}/accounts/{name}/quota", kAny, "", "handleEmailQuota",
     mail::handleEmailQuota},
    {"POST /api/user/email/{domain}/accounts/{name}/delete", kAny, "", "handleEmailDelete",
     mail::handleEmailDelete},
    {"POST /api/user/email/{domain}/forwarders", kAny, "", "handleForwarderSet",
     mail::handleForwarderSet},
    {"POST /api/user/email/{domain}/forwarders/{name}/delete", kAny, "", "handleForwarderDelete",
     mail::handleForwarderDelete},
    {"POST /api/user/email/{domain}/catch-all", kAny, "", "handleCatchAll", mail::handleCatchAll},
    {"GET /api/user/ftp", kAny, "", "handleFTPList", files::handleFTPList},
    {"POST /api/user/ftp/accounts", kAny, "", "handleFTPCreate", files::handleFTPCreate},
    {"POST /api/user/ftp/accounts/password", kAny, "", "handleFTPPassword",
     files::handleFTPPassword},
    {"POST /api/user/ftp/accounts/delete", kAny, "", "handleFTPDelete", files::handleFTPDelete},
    {"POST /api/user/domains/{domain}/subdomains", kAny, "", "handleSubdomainCreate",
     domains::handleSubdomainCreate},
    {"POST /api/user/domains/{domain}/subdomains/{name}/delete", kAny, "", "handleSubdomainDelete",
     domains::handleSubdomainDelete},
    {"POST /api/change-password", kAny, "", "handleChangePassword", accounts::handleChangePassword},

    {"GET /api/reseller/users", kLvl, "reseller", "handleResellerUsers",
     accounts::handleResellerUsers},
    {"GET /api/reseller/users/{name}", kLvl, "reseller", "handleShowUser",
     accounts::handleShowUser},
    {"GET /api/reseller/packages", kLvl, "reseller", "handleResellerPackages",
     accounts::handleResellerPackages},
    {"GET /api/reseller/packages/{name}", kLvl, "reseller", "handleResellerPackage",
     accounts::handleResellerPackage},
    {"GET /api/reseller/ips", kLvl, "reseller", "handleResellerIPs", accounts::handleResellerIPs},
    {"GET /api/reseller/stats", kLvl, "reseller", "handleResellerStats",
     accounts::handleResellerStats},

    {"GET /api/admin/users", kLvl, "admin", "handleAdminAllUsers", accounts::handleAdminAllUsers},
    {"GET /api/admin/users/{name}", kLvl, "admin", "handleShowUser", accounts::handleShowUser},
    {"GET /api/admin/resellers", kLvl, "admin", "handleAdminResellers",
     accounts::handleAdminResellers},
    {"GET /api/admin/admins", kLvl, "admin", "handleAdminAdmins", accounts::handleAdminAdmins},
    {"GET /api/admin/ips", kLvl, "admin", "handleAdminIPs", accounts::handleAdminIPs},
    {"GET /api/admin/ips/{ip}", kLvl, "admin", "handleAdminIP", accounts::handleAdminIP},
    {"GET /api/admin/reseller-packages", kLvl, "admin", "handleAdminResellerPackages",
     accounts::handleAdminResellerPackages},
    {"GET /api/admin/reseller-packages/{name}", kLvl, "admin", "handleAdminResellerPackage",
     accounts::handleAdminResellerPackage},
    {"GET /api/admin/services", kLvl, "admin", "handleAdminServices",
     admin::handleAdminServices},
    {"GET /api/admin/settings", kLvl, "admin", "handleAdminSettings",
     admin::handleAdminSettings},
    {"GET /api/admin/stats", kLvl, "admin", "handleAdminStats", accounts::handleAdminStats},
    {"GET /api/admin/backup-config", kLvl, "admin", "handleAdminBackupConfig",
     files::handleAdminBackupConfig},
};

// The legacy paths, each registered for GET and POST.
struct LegacyRoute {
  std::string_view path;
  std::string_view level;
  std::string_view name;
  FeatureHandler handler;
};

const LegacyRoute kLegacyRoutes[] = {
    {"/CMD_API_LOGIN_TEST", "user", "legacyLoginTest", Core<&Server::legacyLoginTest>},
    {"/CMD_API_SHOW_ALL_USERS", "admin", "legacyShowAllUsers", accounts::legacyShowAllUsers},
    {"/CMD_API_SHOW_USERS", "reseller", "legacyShowUsers", accounts::legacyShowUsers},
    {"/CMD_API_SHOW_RESELLERS", "admin", "legacyShowResellers", accounts::legacyShowResellers},
    {"/CMD_API_SHOW_ADMINS", "admin", "legacyShowAdmins", accounts::legacyShowAdmins},
    {"/CMD_API_SHOW_DOMAINS", "user", "legacyShowDomains", accounts::legacyShowDomains},
    {"/CMD_API_SHOW_USER_DOMAINS", "user", "legacyShowUserDomains",
     accounts::legacyShowUserDomains},
    {"/CMD_API_SHOW_USER_CONFIG", "user", "legacyShowUserConfig", accounts::legacyShowUserConfig},
    {"/CMD_API_SHOW_USER_USAGE", "user", "legacyShowUserUsage", accounts::legacyShowUserUsage},
    {"/CMD_API_SHOW_SERVICES", "admin", "legacyShowServices", accounts::legacyShowServices},
    {"/CMD_API_PACKAGES_USER", "reseller", "legacyPackagesUser", accounts::legacyPackagesUser},
    {"/CMD_API_SHOW_USER_PACKAGE", "reseller", "legacyShowUserPackage",
     accounts::legacyShowUserPackage},
    {"/CMD_API_PACKAGES_RESELLER", "admin", "legacyPackagesReseller",
     accounts::legacyPackagesReseller},
    {"/CMD_API_SHOW_RESELLER_IPS", "reseller", "legacyShowResellerIPs",
     accounts::legacyShowResellerIPs},
};

// The plain-text reply for paths that match nothing.
void PlainNotFound(ResponseWriter& w, Request&) {
  httpapi::writeErrorText(w, 404, "404 page not found");
}

}  // namespace

const std::vector<RegistrarEntry>& registrars() {
  // Each feature file's registrar, in file-name order, jobs last; the feature
  // folders own theirs.
  static const std::vector<RegistrarEntry> list = {
      {"feat_access", httpapi::registerAccess},
      {"feat_accounts", accounts::registerAccounts},
      {"feat_accounttools", accounts::registerAccountTools},
      {"feat_clamav", admin::registerClamAV},
      {"feat_custombuild", admin::registerCustomBuild},
      {"feat_files", files::registerFiles},
      {"feat_git", apps::registerGit},
      {"feat_ips", accounts::registerIPs},
      {"feat_license", admin::registerLicense},
      {"feat_mailextra", mail::registerMailExtra},
      {"feat_mailtrack", mail::registerMailTrack},
      {"feat_mysql", databases::registerMySQL},
      {"feat_packages", accounts::registerPackages},
      {"feat_prefs", httpapi::registerPrefs},
      {"feat_redis", databases::registerRedis},
      {"feat_server", admin::registerServer},
      {"feat_ssl", domains::registerSSL},
      {"feat_support", support::registerSupport},
      {"feat_tasks", tasks::registerTasks},
      {"feat_terminal", files::registerTerminal},
      {"feat_webextras", domains::registerWebExtras},
      {"feat_wordpress", apps::registerWordPress},
      {"jobs", httpapi::registerJobs},
  };
  return list;
}

void RegisterRoutes(Server& s) {
  for (const auto& row : kCoreRoutes) {
    s.Register(row.pattern, row.guard, row.level, httpapi::BindHandler(s, row.handler));
  }
  for (const auto& row : kLegacyRoutes) {
    s.RegisterLegacy(row.path, row.level, httpapi::BindHandler(s, row.handler));
  }
  for (const auto& entry : registrars()) entry.registrar(s);
  Handler inner = s.static_files() != nullptr ? s.spaHandler() : Handler(PlainNotFound);
  s.Register("/", Guard::kPublic, "", s.rootHandler(std::move(inner)));
}

}  // namespace zorvik::app
