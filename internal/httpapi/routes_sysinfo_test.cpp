/*
 * Sends GET /api/system-info/{what} through the whole handler chain as an administrator and as a
 * plain user. The fixture builds the demo tree, then replaces systemctl with a script, so unit
 * states are fixed while the other items come from the machine running the tests. Exact values are
 * therefore compared for services and refusals, and live items are checked mainly by their keys.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/paths.h"
#include "internal/httpapi/routes_session_testutil.h"

namespace zorvik::httpapi {
namespace {

class SystemInfoRouteTest : public testutil::SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    // systemctl replaced by a script: httpd and exim run, the rest is
    // inactive. Arguments: show UNIT --property=...
    std::string systemctl =
        dir_.WriteFile("bin/systemctl",
                       "#!/bin/sh\ncase \"$2\" in\n  httpd*|exim*) echo ActiveState=active;;\n"
                       "  *) echo ActiveState=inactive;;\nesac\necho UnitFileState=enabled\n",
                       0755);
    // Must come after the base SetUp, which resets the path settings and would drop the script's
    // path again.
    da::SetPathSetting("systemctl_bin", systemctl);
    admin_ = SignIn("admin", "admin");
    alice_ = SignIn("alice", "user");
  }

  testutil::Login admin_, alice_;
};

TEST_F(SystemInfoRouteTest, LiveItemsOfThisHost) {
  struct Case {
    std::string what;
    std::vector<std::string> keys;
  };
  // The cpu item has an empty key list, so for it only the 200 and the object shape are checked.
  const Case cases[] = {
      {"load", {"load1", "load5", "load15"}},
      {"memory", {"total", "free"}},
      {"uptime", {"seconds", "since"}},
      {"cpu", {}},
      {"fs", {"filesystems"}},
  };
  for (const auto& c : cases) {
    auto r = Do("GET", "/api/system-info/" + c.what, admin_);
    ASSERT_EQ(r.code, 200) << c.what << ": " << r.text;
    ASSERT_TRUE(r.body.is_object()) << c.what;
    for (const auto& k : c.keys) EXPECT_TRUE(r.body.contains(k)) << c.what << " " << k;
  }
  EXPECT_GT(Do("GET", "/api/system-info/uptime", alice_).body["seconds"].get<int64_t>(), 0);
}

TEST_F(SystemInfoRouteTest, MonitoredServices) {
  auto r = Do("GET", "/api/system-info/services", alice_);
  ASSERT_EQ(r.code, 200) << r.text;
  // The demo tree's entries whose flag is on, in file order.
  std::vector<std::string> names;
  for (const auto& row : r.body["services"]) names.push_back(row["name"]);
  // Compared as a vector, so a changed order fails as well as a missing name.
  EXPECT_EQ(names,
            (std::vector<std::string>{"directadmin", "exim", "dovecot", "httpd", "mysqld", "named",
                                      "proftpd", "sshd", "php-fpm83", "php-fpm81"}));
  // Rows in key order name, running, active.
  EXPECT_THAT(r.text,
              ::testing::HasSubstr(R"("dovecot","running":false,"active":"inactive"},)"
                                   R"({"name":"httpd","running":true,"active":"active"},)"));
}

TEST_F(SystemInfoRouteTest, Refusals) {
  auto fs = Do("GET", "/api/system-info/fs", alice_);
  EXPECT_EQ(fs.code, 403);
  EXPECT_EQ(fs.body["error"]["code"], "forbidden");
  EXPECT_EQ(fs.body["error"]["message"], "not available at user level");

  // Asked as the administrator, so the level cannot be the cause of the refusal.
  auto unknown = Do("GET", "/api/system-info/nope", admin_);
  EXPECT_EQ(unknown.code, 404);
  EXPECT_EQ(unknown.body["error"]["code"], "not_found");
  EXPECT_EQ(unknown.body["error"]["message"], "unknown system-info item");

  // An empty Login makes Do send no cookie. The handler itself answers 403 for a missing account,
  // so this 401 comes from an earlier step of the chain.
  EXPECT_EQ(Do("GET", "/api/system-info/load", testutil::Login{}).code, 401);

  // Appended after the sign-in: the same session is refused on its next request. It stays last
  // because it switches the feature off for alice.
  Append(UserFile("alice", "user.conf"), "sysinfo=OFF\n");
  auto off = Do("GET", "/api/system-info/load", alice_);
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.body["error"]["message"], "system info is disabled for this account");
}

}  // namespace
}  // namespace zorvik::httpapi
