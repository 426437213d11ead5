// What every host-tool route of this folder shares: administrators only (a
// reseller, a user and an administrator acting as a user are refused), and
// no write in read-only mode or in a dry run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/admin/host_testutil.h"

namespace zorvik::admin {
namespace {

using json = nlohmann::json;

// One request replayed by the tests. The body is sent only for POST, since Send drops it for GET,
// which is why the read rows leave it null.
struct Route {
  std::string method;
  std::string path;
  json body;
};

const std::vector<Route> kReads = {
    {"GET", "/api/admin/logs", nullptr},        {"GET", "/api/admin/logs/messages", nullptr},
    {"GET", "/api/admin/brute-force", nullptr}, {"GET", "/api/admin/zorvik-settings", nullptr},
    {"GET", "/api/admin/settings", nullptr},
};
// Each body has to be a change the planner accepts, because the dry runs below expect 200 and,
// while writes are off, a non-empty list of changes.
const std::vector<Route> kWrites = {
    {"POST",
     "/api/admin/brute-force/clear",
     {{"ips", {"192.0.2.1"}}, {"users", {"bob"}}, {"clear_log", true}}},
    {"POST", "/api/admin/brute-force/block", {{"ip", "192.0.2.1"}}},
    {"POST", "/api/admin/brute-force/unblock", {{"ip", "192.0.2.1"}}},
    {"POST", "/api/admin/zorvik-settings", {{"set", {{"writes", "off"}, {"motd", "x"}}}}},
};

class HostAccessTest : public hosttest::HostTest {
 protected:
  // The same two rows go into all three files, so the address and the user named in the clear
  // request have something to match whichever file is looked at.
  void SetUp() override {
    HostTest::SetUp();
    Install("csf");
    Log("var/log/messages", "m\n");
    for (const char* f : {"brute_ip.data", "brute_user.data", "brute_log_entries.list"}) {
      dir_.WriteFile(std::string("directadmin/data/admin/") + f, "192.0.2.1=a=1\nbob=a=1\n", 0600);
    }
  }
  hosttest::Reply Send(const Route& route, const hosttest::Cookie& who,
                       const std::string& query = "") {
    if (route.method == "GET") return Get(route.path + query, who);
    return Post(route.path + query, who, route.body);
  }
  // The files the writes would change.
  std::string State() const {
    // The contents are joined into one string, so a single comparison covers all four files. A
    // seeded file that vanished would read as empty and show up as a difference too.
    std::string out = testing::ReadFileOrEmpty(CustomConf());
    for (const char* f : {"brute_ip.data", "brute_user.data", "brute_log_entries.list"}) {
      out += testing::ReadFileOrEmpty(Tree() + "/data/admin/" + f);
    }
    return out;
  }
};

TEST_F(HostAccessTest, OnlyAdministrators) {
  // Writes are on so that a refusal here can only come from the access check, and a write that
  // slipped through would show in State. The snapshot follows Configure because Configure itself
  // changes the custom file.
  Configure("writes=on\n");
  const std::string before = State();
  const hosttest::Cookie resel = Session("resel", "reseller");
  const hosttest::Cookie alice = Session("alice", "user");
  const hosttest::Cookie acting = Session("admin", "admin", "alice");
  std::vector<Route> all = kReads;
  all.insert(all.end(), kWrites.begin(), kWrites.end());
  for (const Route& route : all) {
    for (const hosttest::Cookie* who : {&resel, &alice, &acting}) {
      SCOPED_TRACE(route.path);
      hosttest::Reply got = Send(route, *who);
      EXPECT_EQ(got.code, 403);
      EXPECT_EQ(got.ErrorCode(), "forbidden");
    }
    // And the administrator is let in.
    EXPECT_NE(Send(route, admin_, "?dry_run=1").code, 403) << route.path;
  }
  // Compared once, after nine routes have each had three refused callers and one administrator's
  // dry run.
  EXPECT_EQ(State(), before);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HostAccessTest, ReadOnlyAndDryRunsChangeNothing) {
  const std::string before = State();
  for (const Route& route : kWrites) {
    SCOPED_TRACE(route.path);
    // Access refusals are 403 as well, so the error code is what shows that read-only mode stopped
    // this request.
    hosttest::Reply refused = Send(route, admin_);
    EXPECT_EQ(refused.code, 403);
    EXPECT_EQ(refused.ErrorCode(), "writes_disabled");
    EXPECT_EQ(refused.ErrorMessage(),
              "ZorvikPanel is in read-only mode. Set writes=on in the custom config to allow "
              "changes.");
    // A dry run previews also while writes are off.
    hosttest::Reply dry = Send(route, admin_, "?dry_run=1");
    EXPECT_EQ(dry.code, 200) << dry.text;
    EXPECT_EQ(dry.body["dry_run"], true);
    EXPECT_EQ(dry.body["writes_enabled"], false);
    EXPECT_FALSE(dry.body["changes"].empty());
  }
  // With writes on, dry_run=1 is all that holds these requests back. The snapshot is taken again
  // since the setting is stored in a file State reads.
  Configure("writes=on\n");
  const std::string on = State();
  for (const Route& route : kWrites) {
    SCOPED_TRACE(route.path);
    hosttest::Reply dry = Send(route, admin_, "?dry_run=1");
    EXPECT_EQ(dry.code, 200) << dry.text;
    EXPECT_EQ(dry.body["writes_enabled"], true);
  }
  EXPECT_EQ(State(), on);
  EXPECT_NE(before, on);  // the custom file gained writes=on, nothing else
  // Checked after both passes, so this covers the refused requests as well as the dry runs.
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Audit("write").empty());
}

}  // namespace
}  // namespace zorvik::admin
