/*
 * Runs the access policy against a demo server, partly by calling featureAllowed directly and
 * partly through its HTTP routes with signed-in sessions. Settings go in through the custom
 * configuration and overrides through files in the state directory, so a test can set up either
 * source alone and see which one wins. The write tests then go the other way: they post changes
 * and check the file's exact text, its modes, the resulting decision and the audit records.
 * Several checks depend on earlier steps of the same test, so their order matters.
 */
#include "internal/httpapi/routes_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/da/accounts.h"
#include "testing/routetest.h"

namespace zorvik::httpapi {
namespace {

using logintest::Cookie;
using logintest::Reply;
using json = nlohmann::json;

class AccessTest : public logintest::LoginTest {
 protected:
  // The base class sets up first; the administrator's session is opened on top of that and serves
  // as the default sender in Set.
  void SetUp() override {
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
  }
  da::Account Load(const std::string& name) {
    auto a = da::LoadAccount(server_->root(), name);
    EXPECT_TRUE(a) << name;
    // A failed load is reported above and the test goes on with an empty account, instead of
    // reading a result that holds no value.
    return a.value_or(da::Account{});
  }
  std::string OverrideFile(const std::string& user) const {
    // The path is spelled out rather than taken from accessPath, so a change of the location on
    // disk makes these tests fail.
    return dir_.Path("zorvik/state/access/" + user + ".json");
  }
  Reply Set(const std::string& user, const std::string& feature, const std::string& value,
            const Cookie* who = nullptr) {
    // The user goes into the path unescaped, which lets a test send sequences such as %2f as they
    // are. Without `who` the administrator sends the request.
    return WithCookie("POST", "/api/admin/feature-access/" + user, who ? *who : admin_,
                      json{{"feature", feature}, {"value", value}}.dump());
  }

  Cookie admin_;
};

// The routes of the access policy, the login-key writes and the two-step
// setup, each with its guard, in registration order.
TEST_F(AccessTest, RegisteredRoutes) {
  std::vector<std::string> got;
  // Routes are picked by substring and compared as one ordered list, so a new route with one of
  // these words in its path has to be added below at its place.
  for (const RouteInfo& ri : server_->routeInfo()) {
    if (ri.pattern.find("feature-access") == std::string::npos &&
        ri.pattern.find("multi-factor-auth") == std::string::npos &&
        ri.pattern.find("login-keys") == std::string::npos) {
      continue;
    }
    // The level is shown only for a level guard; a route with another guard reads "any".
    got.push_back(ri.pattern + " " + (ri.guard == Guard::kLevel ? ri.level : "any"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "GET /api/login-keys/keys any",
                     "GET /api/admin/feature-access admin",
                     "POST /api/admin/feature-access/{user} admin",
                     "GET /api/user/feature-access any",
                     "POST /api/login-keys/keys any",
                     "POST /api/login-keys/keys/{name} any",
                     "POST /api/login-keys/keys/{name}/delete any",
                     "GET /api/multi-factor-auth any",
                     "POST /api/multi-factor-auth/otp/generate-secret any",
                     "POST /api/multi-factor-auth/enable any",
                     "POST /api/multi-factor-auth/disable any",
                 }));
}

TEST_F(AccessTest, OverrideThenDefaultSetting) {
  // The demo tree: git, redis, wordpress and clamav are OFF in alice's
  // user.conf and ON in admin's; imapsync and terminal are no account flags.
  struct Case {
    const char* name;
    const char* config;    // lines added to the custom file
    const char* override;  // alice's override file, "" for none
    const char* user;
    const char* feature;
    bool want;
  };
  // Settings and overrides are paired so that a wrong source gives the opposite answer. In
  // "malformed file" the setting is off, so false shows that the broken file was passed over and
  // the setting decided; ignoring the setting too would give true.
  const Case cases[] = {
      {"nothing set", "", "", "alice", "git", true},
      {"unknown feature", "", "", "alice", "ftp", true},
      {"off", "git_default=off\n", "", "alice", "git", false},
      {"capital Off means on", "redis_default=Off\n", "", "alice", "redis", true},
      {"directadmin, flag OFF", "git_default=directadmin\n", "", "alice", "git", false},
      {"directadmin, flag ON", "git_default=directadmin\n", "", "admin", "git", true},
      {"directadmin, no such flag", "imapsync_default=directadmin\n", "", "alice", "imapsync",
       true},
      {"override false beats on", "", R"({"redis": false})", "alice", "redis", false},
      {"override true beats off", "redis_default=off\n", R"({"redis": true})", "alice", "redis",
       true},
      {"non-boolean reads as false", "", R"({"redis": "yes"})", "alice", "redis", false},
      {"other entries do not count", "redis_default=off\n", R"({"git": true})", "alice", "redis",
       false},
      {"malformed file", "redis_default=off\n", "{not json", "alice", "redis", false},
  };
  // Read once before the loop, so each case adds its lines to the original text and not to those
  // of the case before.
  const std::string custom = testing::ReadFileOrEmpty(CustomConf());
  for (const Case& c : cases) {
    dir_.WriteFile("zorvik/custom/zorvik.conf", custom + c.config, 0600);
    // Settings count only after a reload. The override file needs none, as featureAllowed reads it
    // at each decision.
    ASSERT_TRUE(server_->Reload());
    ::unlink(OverrideFile("alice").c_str());
    if (*c.override != '\0') dir_.WriteFile("zorvik/state/access/alice.json", c.override, 0600);
    EXPECT_EQ(featureAllowed(*server_, Load(c.user), c.feature), c.want) << c.name;
  }
}

// An escaped "/" stays inside the account's segment: the name pattern
// refuses it, nothing is written and nothing is redirected.
TEST_F(AccessTest, EscapedSlashInTheAccountName) {
  // Decoded, the first name would be ../prefs/carol, a path out of the access directory. Both
  // cases of the hex digit are tried, and escaped dots too.
  for (const char* user : {"..%2fprefs%2fcarol", "carol%2F", "%2e%2e%2fcarol"}) {
    Reply got = Set(user, "git", "on");
    EXPECT_EQ(got.code, 404) << user << " " << got.text;
    EXPECT_EQ(got.ErrorCode(), "not_found") << user;
    EXPECT_FALSE(got.headers.Has("Location")) << user;
  }
  // Not even the directory may appear, since the handler creates it only after its checks have
  // passed.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("zorvik/state/access")));
}

TEST_F(AccessTest, AccountSeesItsOwnDecisions) {
  Configure("terminal_default=off\n");
  dir_.WriteFile("zorvik/state/access/alice.json", R"({"git": false})", 0600);
  Reply got = WithCookie("GET", "/api/user/feature-access", Session("alice", "user"));
  ASSERT_EQ(got.code, 200) << got.text;
  // Compared as text to fix the key order and the final line feed. Git is refused by the file and
  // terminal by the setting; the other four fall to the default "on".
  EXPECT_EQ(got.text,
            "{\"allowed\":{\"clamav\":true,\"git\":false,\"imapsync\":true,\"redis\":true,"
            "\"terminal\":false,\"wordpress\":true}}\n");
}

TEST_F(AccessTest, AdministratorListing) {
  Configure("git_default=directadmin\nredis_default=bogus\n");
  dir_.WriteFile("zorvik/state/access/alice.json", R"({"redis": false})", 0600);
  Reply got = WithCookie("GET", "/api/admin/feature-access", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  // Index 2 holds because features keep the table's order, while the policy and decision objects
  // are sorted by key.
  EXPECT_EQ(got.body["features"][2], (json{{"id", "wordpress"}, {"name", "WordPress Manager"}}));
  EXPECT_EQ(got.body["features"].size(), 6u);
  // redis_default=bogus is reported as "on": the listing shows the mode in force, not the text of
  // the setting.
  EXPECT_EQ(got.body["policy"], (json{{"clamav", "on"},
                                      {"git", "directadmin"},
                                      {"imapsync", "on"},
                                      {"redis", "on"},
                                      {"terminal", "on"},
                                      {"wordpress", "on"}}));
  EXPECT_TRUE(got.body["note"].is_string());
  std::vector<std::string> users;
  for (const json& row : got.body["accounts"]) users.push_back(row["user"]);
  EXPECT_EQ(users, (std::vector<std::string>{"admin", "alice", "bob", "carol", "resel"}));
  // Second in the sorted listing checked just above.
  const json& alice = got.body["accounts"][1];
  EXPECT_EQ(alice["level"], "user");
  EXPECT_EQ(alice["override"], (json{{"redis", false}}));
  // The two refusals have different sources: git follows the OFF flag under "directadmin", redis
  // has an override against a policy of "on".
  EXPECT_EQ(alice["allowed"]["git"], false);
  EXPECT_EQ(alice["allowed"]["redis"], false);
  // imapsync and terminal are missing because alice's user.conf holds no such flags.
  EXPECT_EQ(alice["directadmin_flags"],
            (json{{"clamav", "OFF"}, {"git", "OFF"}, {"redis", "OFF"}, {"wordpress", "OFF"}}));
  // An account without an override file still gets an empty object, not null.
  EXPECT_EQ(got.body["accounts"][0]["override"], json::object());
  // Row members in their order.
  EXPECT_NE(got.text.find("{\"user\":\"admin\",\"level\":\"admin\",\"allowed\":"),
            std::string::npos);

  // Administrators only.
  EXPECT_EQ(WithCookie("GET", "/api/admin/feature-access", Session("resel", "reseller")).code, 403);
}

TEST_F(AccessTest, SettingOverrides) {
  struct Case {
    const char* name;
    std::string user, feature, value;
    int code;
    const char* error;
  };
  // Writes off: the account and the feature are checked first.
  const Case read_only[] = {
      {"unknown feature", "alice", "ftp", "on", 400, "unknown feature"},
      {"no such account", "nobody", "git", "on", 404, "no such account"},
      {"invalid name", "Bad", "git", "on", 404, "no such account"},
      {"writes off", "alice", "git", "on", 403,
       "ZorvikPanel is in read-only mode. Set writes=on in the custom config to allow changes."},
  };
  for (const Case& c : read_only) {
    Reply got = Set(c.user, c.feature, c.value);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorMessage(), c.error) << c.name;
  }
  // None of the refused requests may leave a file behind.
  EXPECT_EQ(testing::ReadFileOrEmpty(OverrideFile("alice")), "");

  Configure("writes=on\n");
  Reply bad = Set("alice", "git", "yes");
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.ErrorMessage(), "value must be on, off or default");
  // The feature is unknown as well, but the code is "bad_request" and not "invalid": the body
  // limit ends the request before the name is checked.
  Reply big = WithCookie("POST", "/api/admin/feature-access/alice", admin_,
                         json{{"feature", std::string(2000, 'x')}, {"value", "on"}}.dump());
  EXPECT_EQ(big.code, 400);
  EXPECT_EQ(big.ErrorCode(), "bad_request");

  // "default" without a file writes the empty object.
  ASSERT_EQ(Set("bob", "git", "default").code, 200);
  EXPECT_EQ(testing::ReadFileOrEmpty(OverrideFile("bob")), "{}");

  Reply off = Set("alice", "redis", "off");
  ASSERT_EQ(off.code, 200) << off.text;
  EXPECT_EQ(off.body, (json{{"ok", true}}));
  ASSERT_EQ(Set("alice", "git", "on").code, 200);
  // The second change keeps the first, and git stands before redis although it was set later,
  // because the keys are sorted.
  EXPECT_EQ(testing::ReadFileOrEmpty(OverrideFile("alice")),
            "{\n  \"git\": true,\n  \"redis\": false\n}");
  struct stat st;
  ASSERT_EQ(::stat(OverrideFile("alice").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Path("zorvik/state/access").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(featureAllowed(*server_, Load("alice"), "redis"));

  ASSERT_EQ(Set("alice", "redis", "default").code, 200);
  EXPECT_EQ(testing::ReadFileOrEmpty(OverrideFile("alice")), "{\n  \"git\": true\n}");
  // With the override gone and no redis_default set, the policy is "on", so alice's OFF flag in
  // user.conf plays no part.
  EXPECT_TRUE(featureAllowed(*server_, Load("alice"), "redis"));

  auto recs = Audit("feature_access");
  // The four successful changes: bob's default, then alice's redis off, git on and redis default.
  // The refused "yes" and the oversized body add none, which makes index 1 the redis off.
  ASSERT_EQ(recs.size(), 4u);
  // The time is copied from the record itself, so the comparison fixes every other member and
  // fails on an extra one.
  EXPECT_EQ(recs[1], (json{{"time", recs[1]["time"]},
                           {"level", "INFO"},
                           {"msg", "feature_access"},
                           {"account", "alice"},
                           {"feature", "redis"},
                           {"value", "off"},
                           {"user", "admin"},
                           {"ip", logintest::kClient}}));
  EXPECT_EQ(Set("alice", "git", "off", nullptr).code, 200);
  const Cookie resel = Session("resel", "reseller");
  // Writes are on and the same request form worked for the administrator, so the 403 comes from
  // the reseller's level.
  EXPECT_EQ(Set("bob", "git", "off", &resel).code, 403);
}

}  // namespace
}  // namespace zorvik::httpapi
