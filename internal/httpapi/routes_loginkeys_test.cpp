/*
 * Drives the login-key routes through whole HTTP requests against a demo tree and checks four
 * places for each outcome: the reply, key.conf on disk, the audit log and, for a created key,
 * signing in with it. The fixture signs resel in once, and its helpers post creates and locate the
 * key's files. Writes are off until a test calls Configure with writes=on, and the dry-run and
 * read-only test depends on that. Refusals run as tables of cases inside one test, so the rows
 * share the same tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/auth/verify.h"
#include "internal/da/kv.h"
#include "testing/routetest.h"

namespace zorvik::httpapi {
namespace {

using logintest::Cookie;
using logintest::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// resel has the login_keys feature in the demo tree; alice has not.
class LoginKeyRouteTest : public logintest::LoginTest {
 protected:
  // The base fixture must be set up first, since the session is opened on top of it.
  void SetUp() override {
    LoginTest::SetUp();
    resel_ = Session("resel", "reseller");
  }
  // A null who means resel, which lets the case tables leave the cookie out.
  Reply Create(const json& body, const std::string& query = "", const Cookie* who = nullptr) {
    return WithCookie("POST", "/api/login-keys/keys" + query, who ? *who : resel_, body.dump());
  }
  std::string KeyDir(const std::string& name) const {
    return UserFile("resel", "login_keys/" + name);
  }
  // A missing file reads as an empty string, so a test can tell a present key.conf by its not
  // being empty.
  std::string KeyConf(const std::string& name) const {
    return testing::ReadFileOrEmpty(KeyDir(name) + "/key.conf");
  }

  Cookie resel_;
};

TEST_F(LoginKeyRouteTest, CreateShowsTheKeyOnceAndStoresItsHash) {
  Configure("writes=on\n");
  Reply got = Create({{"name", "deploy"},
                      {"client_read_only", true},
                      {"commands", {"CMD_API_LOGIN_TEST"}},
                      {"password", "resel-pw"}});
  // Fatal on failure, because the lines below index into the reply's body.
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["ok"], true);
  EXPECT_EQ(got.body["title"], "Create login key deploy");
  EXPECT_EQ(got.body["note"], "Copy this key now; it is stored hashed and cannot be shown again.");
  const std::string key = got.body["key"];
  // The plain key as the handler generated it, 40 characters long.
  EXPECT_EQ(key.size(), 40u);
  ASSERT_EQ(got.body["changes"].size(), 1u);
  EXPECT_EQ(got.body["changes"][0]["new"], true);
  EXPECT_FALSE(got.body["changes"][0].contains("diff"));
  // The braces build a one-element array, not a bare string, matching the list of written paths.
  EXPECT_EQ(got.body["result"]["written"], (json{KeyDir("deploy") + "/key.conf"}));

  auto conf = da::ParseKV(KeyConf("deploy"));
  ASSERT_TRUE(conf);
  // The stored value is a hash, so it is checked by verifying the returned key against it, not by
  // comparing text.
  EXPECT_TRUE(auth::VerifyHash(key, conf->Get("key")));
  EXPECT_EQ(conf->Get("created_by"), "resel");
  EXPECT_EQ(conf->Get("commands"), "CMD_API_LOGIN_TEST");
  EXPECT_THAT(KeyConf("deploy"), Not(HasSubstr(key)));

  auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["what"], "login_key_create");
  EXPECT_EQ(writes[0]["user"], "resel");
  EXPECT_EQ(writes[0]["key"], "deploy");
  EXPECT_EQ(writes[0]["ip"], logintest::kClient);
  // The plain key must not leak into the audit log either, in this entry or another.
  EXPECT_THAT(audit_sink_->Contents(), Not(HasSubstr(key)));

  // The key signs a script in, within its restrictions.
  EXPECT_EQ(WithBasic("GET", "/CMD_API_LOGIN_TEST", "resel", key).code, 200);
  // The same key and command passed as GET just above; client_read_only is what turns the POST
  // away.
  EXPECT_EQ(WithBasic("POST", "/CMD_API_LOGIN_TEST", "resel", key).code, 401);

  // The listing shows it, never the key or its hash.
  Reply list = WithCookie("GET", "/api/login-keys/keys", resel_);
  ASSERT_EQ(list.code, 200) << list.text;
  ASSERT_EQ(list.body["keys"].size(), 1u);
  const json& k = list.body["keys"][0];
  EXPECT_EQ(k["name"], "deploy");
  EXPECT_EQ(k["created_by"], "resel");
  // No expiry was sent, so the listing omits the field, while the unset ips below still show as an
  // empty array.
  EXPECT_FALSE(k.contains("expiry"));
  EXPECT_EQ(k["client_read_only"], true);
  EXPECT_EQ(k["commands"], (json{"CMD_API_LOGIN_TEST"}));
  EXPECT_EQ(k["ips"], json::array());
  // $6$ is the prefix of a SHA-512 crypt hash, so its absence shows that no such hash reached the
  // listing.
  EXPECT_THAT(list.text, Not(HasSubstr("$6$")));
}

TEST_F(LoginKeyRouteTest, CreateDryRunAndReadOnlyDropTheKey) {
  // The password is correct, so both requests get past that check and differ only in the write
  // mode.
  const json body = {{"name", "deploy"}, {"password", "resel-pw"}};
  // A preview is answered with 200 even though writes are off.
  Reply dry = Create(body, "?dry_run=1");
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["dry_run"], true);
  EXPECT_FALSE(dry.body.contains("key"));
  ASSERT_EQ(dry.body["changes"].size(), 1u);
  EXPECT_EQ(dry.body["changes"][0]["target"], KeyDir("deploy") + "/key.conf");
  EXPECT_EQ(dry.body["changes"][0]["new"], true);
  // The preview names the target file but must not show the hash that would go into it.
  EXPECT_THAT(dry.text, Not(HasSubstr("$6$")));

  // The same body without dry_run is a real write, which the default read-only mode refuses.
  Reply ro = Create(body);
  EXPECT_EQ(ro.code, 403);
  EXPECT_EQ(ro.ErrorCode(), "writes_disabled");
  EXPECT_EQ(
      ro.ErrorMessage(),
      "ZorvikPanel is in read-only mode. Set writes=on in the custom config to allow changes.");
  EXPECT_FALSE(ro.body.contains("key"));
  // A nonzero result from access means the directory does not exist: neither request left anything
  // behind.
  EXPECT_NE(::access(KeyDir("deploy").c_str(), F_OK), 0);
  EXPECT_TRUE(Audit("write").empty());
}

TEST_F(LoginKeyRouteTest, CreateRefusals) {
  Configure("writes=on\n");
  // Takes the name that the "name taken" row needs, so it has to run before the table.
  ASSERT_EQ(Create({{"name", "taken"}, {"password", "resel-pw"}}).code, 200);
  const Cookie alice = Session("alice", "user");
  // The third argument is the real login: admin acting as resel.
  const Cookie admin_as_resel = Session("resel", "reseller", "admin");
  struct Case {
    const char* name;
    json body;
    const Cookie* who;
    int code;
    const char* message;
  };
  // Each row passes the checks that come before the one it tests. Alice, for example, sends her
  // right password, so her 400 comes from planning the key and not from the password check, which
  // would give 403. The name k can be reused because a refused create stores nothing.
  const Case cases[] = {
      {"wrong password",
       {{"name", "k"}, {"password", "nope"}},
       nullptr,
       403,
       "current password is incorrect"},
      {"feature off",
       {{"name", "k"}, {"password", "alice-pw"}},
       &alice,
       400,
       "login keys are not enabled for this account"},
      {"bad name",
       {{"name", "a.b"}, {"password", "resel-pw"}},
       nullptr,
       400,
       "invalid key name \"a.b\""},
      {"past expiry",
       {{"name", "k"}, {"expiry", 1}, {"password", "resel-pw"}},
       nullptr,
       400,
       "expiry must be in the future"},
      {"bad address",
       {{"name", "k"}, {"ips", {"nowhere"}}, {"password", "resel-pw"}},
       nullptr,
       400,
       "invalid ip \"nowhere\""},
      {"name taken",
       {{"name", "taken"}, {"password", "resel-pw"}},
       nullptr,
       400,
       "a key named taken already exists"},
      {"unknown field",
       {{"name", "k"}, {"password", "resel-pw"}, {"extra", 1}},
       nullptr,
       400,
       "invalid JSON body: json: unknown field \"extra\""},
  };
  for (const Case& c : cases) {
    Reply got = Create(c.body, "", c.who);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorMessage(), c.message) << c.name;
  }
  // Acting as the account, no password is asked.
  EXPECT_EQ(Create({{"name", "by_admin"}}, "", &admin_as_resel).code, 200);
}

TEST_F(LoginKeyRouteTest, UpdateAndDelete) {
  Configure("writes=on\n");
  ASSERT_EQ(Create({{"name", "deploy"},
                    {"commands", {"CMD_API_LOGIN_TEST"}},
                    {"max_uses", 3},
                    {"password", "resel-pw"}})
                .code,
            200);
  // Kept to show further down that an update leaves the key itself unchanged.
  const std::string hash = da::ParseKV(KeyConf("deploy"))->Get("key");

  // An empty command list removes the line: the key then allows all commands.
  Reply upd = WithCookie(
      "POST", "/api/login-keys/keys/deploy", resel_,
      json{{"name", "ignored"}, {"allow_htm", true}, {"commands", json::array()}}.dump());
  ASSERT_EQ(upd.code, 200) << upd.text;
  EXPECT_EQ(upd.body["title"], "Update login key deploy");
  auto conf = da::ParseKV(KeyConf("deploy"));
  ASSERT_TRUE(conf);
  EXPECT_FALSE(conf->Has("commands"));
  // The key was created with max_uses 3 and the update did not mention it: an update replaces the
  // options as a whole instead of merging them.
  EXPECT_FALSE(conf->Has("max_uses"));
  EXPECT_EQ(conf->Get("allow_htm"), "yes");
  // The same hash means scripts holding the key can go on using it.
  EXPECT_EQ(conf->Get("key"), hash);
  EXPECT_EQ(Audit("write").back()["what"], "login_key_update");

  struct Case {
    const char* name;
    std::string path;
    // Raw text instead of a json value, so that the delete row can send an empty body.
    std::string body;
    int code;
    const char* message;
  };
  // Only a missing key maps to 404; a bad command or an unknown field on an existing key stays
  // 400.
  const Case cases[] = {
      {"update missing", "/api/login-keys/keys/nope", "{}", 404, "key not found"},
      {"update with password", "/api/login-keys/keys/deploy", R"({"password":"x"})", 400,
       "invalid JSON body: json: unknown field \"password\""},
      {"update bad command", "/api/login-keys/keys/deploy", R"({"commands":["x y"]})", 400,
       "invalid command \"x y\""},
      {"delete missing", "/api/login-keys/keys/nope/delete", "", 404, "key not found"},
  };
  for (const Case& c : cases) {
    Reply got = WithCookie("POST", c.path, resel_, c.body);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorMessage(), c.message) << c.name;
  }

  // Writes are on here, so only dry_run holds the delete back. The real delete that follows would
  // answer 404 if the preview had removed the key.
  Reply dry = WithCookie("POST", "/api/login-keys/keys/deploy/delete?dry_run=1", resel_);
  ASSERT_EQ(dry.code, 200);
  // For a delete the target of the change is the command to be run, not a file path.
  EXPECT_EQ(dry.body["changes"][0]["target"], "/bin/rm -rf --one-file-system " + KeyDir("deploy"));
  Reply del = WithCookie("POST", "/api/login-keys/keys/deploy/delete", resel_);
  ASSERT_EQ(del.code, 200) << del.text;
  EXPECT_EQ(del.body["result"]["commands"],
            (json{"/bin/rm -rf --one-file-system " + KeyDir("deploy")}));
  EXPECT_NE(::access(KeyDir("deploy").c_str(), F_OK), 0);
  EXPECT_EQ(Audit("write").back()["what"], "login_key_delete");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  // With its last key gone, the account lists an empty array, not null.
  EXPECT_EQ(WithCookie("GET", "/api/login-keys/keys", resel_).body,
            (json{{"keys", json::array()}}));
}

TEST_F(LoginKeyRouteTest, LoginKeyRequestsAreRefused) {
  Configure("writes=on\n");
  const std::string secret = "resel-key-secret-0123456789";
  // Puts the key in place directly instead of through the create route, so the test knows its
  // secret.
  WriteKey("resel", "script", secret);
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/login-keys/keys"},
      {"POST", "/api/login-keys/keys"},
      {"POST", "/api/login-keys/keys/script"},
      {"POST", "/api/login-keys/keys/script/delete"},
  };
  // No bodies are sent: the refusal comes before a handler reads one, so all four routes answer
  // alike.
  for (const auto& [method, path] : routes) {
    Reply got = WithBasic(method, path, "resel", secret);
    EXPECT_EQ(got.code, 403) << path << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), "forbidden") << path;
  }
  // The last route in the table was a delete of this very key, and its file is still there.
  EXPECT_FALSE(KeyConf("script").empty());
}

}  // namespace
}  // namespace zorvik::httpapi
