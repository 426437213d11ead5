// The host tools' routes as the assembly registers them: administrators
// only, and the routes of the "feat_server" slot (the admin folder's with the
// mail queue and DirectAdmin's backups among them) in their fixed order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/admin/hosttools_testutil.h"
#include "internal/httpapi/server.h"

namespace zorvik::admin {
namespace {

using testutil::Cookie;
using testutil::Reply;

// Every route of the host tools, the ones of the server registrar in its
// order, with a path that reaches it.
const std::vector<std::pair<std::string, std::string>> kRoutes = {
    {"POST /api/admin/services/{name}/{verb}", "/api/admin/services/httpd/restart"},
    {"POST /api/admin/services/{name}/monitor", "/api/admin/services/httpd/monitor"},
    {"GET /api/admin/mail-queue", "/api/admin/mail-queue"},
    {"GET /api/admin/mail-queue/{id}", "/api/admin/mail-queue/1xhc9y-0003in-0Y"},
    {"POST /api/admin/mail-queue/action", "/api/admin/mail-queue/action"},
    {"GET /api/admin/processes", "/api/admin/processes"},
    {"POST /api/admin/processes/{pid}/kill", "/api/admin/processes/2/kill"},
    {"GET /api/admin/system-packages", "/api/admin/system-packages"},
    {"POST /api/admin/system-packages/update", "/api/admin/system-packages/update"},
    {"GET /api/admin/backups", "/api/admin/backups"},
    {"POST /api/admin/backups/run", "/api/admin/backups/run"},
    {"POST /api/admin/backups/restore", "/api/admin/backups/restore"},
    {"POST /api/admin/backups/delete", "/api/admin/backups/delete"},
    {"POST /api/admin/reboot", "/api/admin/reboot"},
};

class HostRoutesTest : public testutil::HostToolsTest {};

TEST_F(HostRoutesTest, AdministratorsOnly) {
  std::vector<std::pair<std::string, std::string>> all = kRoutes;
  all.emplace_back("GET /api/admin/services", "/api/admin/services");
  all.emplace_back("GET /api/license", "/api/license");
  Configure("writes=on\n");
  const std::pair<std::string, Cookie> refused[] = {
      {"reseller", resel_}, {"user", alice_}, {"admin acting as a user", as_alice_}};
  for (const auto& [pattern, path] : all) {
    const std::string method = pattern.substr(0, pattern.find(' '));
    for (const auto& [who, cookie] : refused) {
      Reply r = WithCookie(method, path, cookie, "{}");
      EXPECT_EQ(r.code, 403) << who << " " << pattern;
      EXPECT_EQ(r.ErrorCode(), "forbidden") << who << " " << pattern;
      EXPECT_EQ(r.ErrorMessage(), "insufficient privileges") << who << " " << pattern;
    }
    httpapi::Request req = Make(method, path, "{}");
    EXPECT_EQ(Serve(req).code, 401) << pattern;
  }
}

TEST_F(HostRoutesTest, ServerRegistrarOrder) {
  // The registrar's routes follow one another in its order (other host
  // tools may sit between them).
  std::vector<std::string> seen;
  for (const auto& info : server_->routeInfo()) {
    for (const auto& [pattern, path] : kRoutes) {
      if (info.pattern == pattern) {
        seen.push_back(pattern);
        EXPECT_EQ(info.guard, httpapi::Guard::kLevel) << pattern;
        EXPECT_EQ(info.level, "admin") << pattern;
      }
    }
  }
  std::vector<std::string> want;
  for (const auto& [pattern, path] : kRoutes) want.push_back(pattern);
  EXPECT_EQ(seen, want);
  // The literal segment wins over {verb}.
  EXPECT_EQ(server_->mux().Match("POST", "/api/admin/services/httpd/monitor"),
            "POST /api/admin/services/{name}/monitor");
}

}  // namespace
}  // namespace zorvik::admin
