// The route assembly: every route of the panel, registered once while the
// server is built. Each feature folder exports one table holding all of its
// routes; this file lists the tables and the slots in the order they are
// registered: the core table, the legacy paths, the registrar slots in list
// order, then the catch-all "/".
#include "internal/app/routes.h"

#include <string_view>

#include "internal/accounts/routes.h"
#include "internal/admin/routes.h"
#include "internal/apps/routes.h"
#include "internal/databases/routes.h"
#include "internal/domains/routes.h"
#include "internal/files/routes.h"
#include "internal/httpapi/routes.h"
#include "internal/httpapi/server.h"
#include "internal/mail/routes.h"
#include "internal/support/routes.h"
#include "internal/tasks/routes.h"

namespace zorvik::app {
namespace {

// Every slot in registration order: the core table, the legacy paths, then
// the registrar slots (feature files in file-name order, jobs last).
constexpr std::string_view kSlots[] = {
    "core",         "legacy",           "feat_access",    "feat_accounts",  "feat_accounttools",
    "feat_clamav",  "feat_custombuild", "feat_files",     "feat_git",       "feat_ips",
    "feat_license", "feat_mailextra",   "feat_mailtrack", "feat_mysql",     "feat_packages",
    "feat_prefs",   "feat_redis",       "feat_server",    "feat_ssl",       "feat_support",
    "feat_tasks",   "feat_terminal",    "feat_webextras", "feat_wordpress", "jobs",
};

// The core's table, then the feature folders' in the order in which they may
// use each other.
std::vector<const httpapi::RouteTable*> Tables() {
  return {&httpapi::routeTable(),   &domains::routeTable(), &mail::routeTable(),
          &databases::routeTable(), &files::routeTable(),   &accounts::routeTable(),
          &apps::routeTable(),      &admin::routeTable(),   &support::routeTable(),
          &tasks::routeTable()};
}

}  // namespace

const std::vector<RegistrarEntry>& registrars() {
  static const std::vector<RegistrarEntry> list = [] {
    std::vector<RegistrarEntry> out;
    for (std::string_view slot : kSlots) {
      if (slot != "core" && slot != "legacy") out.push_back({slot});
    }
    return out;
  }();
  return list;
}

void RegisterRoutes(httpapi::Server& s) {
  std::vector<const httpapi::RouteTable*> tables = Tables();
  httpapi::RegisterTables(s, tables, kSlots);
  httpapi::RegisterCatchAll(s);
}

}  // namespace zorvik::app
