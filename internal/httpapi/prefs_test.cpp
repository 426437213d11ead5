/*
 * Exercises the preferences routes through a signed-in test server and compares both the JSON
 * replies and the files left on disk. The fixture's helpers send the GET and POST, and plant or
 * locate a login's file, so a test can look at storage apart from the API. The tests cover
 * defaults, lenient reading, exact file text and modes, refused changes, acting as another user,
 * and a state directory that cannot be used. One test calls the handler directly with a hand-made
 * session to get past the route guard.
 */
#include "internal/httpapi/prefs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/auth/session.h"
#include "internal/da/config.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/routes_session_testutil.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::json;
using testutil::Login;
using testutil::Reply;

class PrefsTest : public testutil::SignedInTest {
 protected:
  // Spells the path out instead of calling prefsPath, so a change of the storage location makes
  // the tests fail.
  std::string File(const std::string& login) { return StateDir() + "/prefs/" + login + ".json"; }
  Reply Get(const Login& l) { return Do("GET", "/api/prefs", l); }
  Reply Set(const Login& l, const std::string& body) { return Do("POST", "/api/prefs", l, body); }
  // Writes below the test directory to the same place that File names, bypassing the handler and
  // its checks.
  void Store(const std::string& login, const std::string& text) {
    dir_.WriteFile("zorvik/state/prefs/" + login + ".json", text, 0600);
  }
};

TEST_F(PrefsTest, Registered) {
  std::vector<std::string> got;
  for (const auto& ri : server_->routeInfo()) {
    // The registered pattern begins with the method, so only its end is compared. This also
    // catches a further method registered for the same path.
    if (ri.pattern.ends_with("/api/prefs")) {
      got.push_back(ri.pattern);
      EXPECT_EQ(ri.guard, Guard::kAny);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"GET /api/prefs", "POST /api/prefs"}));
  // An empty Login carries no session, so the guard has to answer before the handler runs.
  EXPECT_EQ(Do("GET", "/api/prefs", Login{}).code, 401);
}

TEST_F(PrefsTest, DefaultsWithoutAFile) {
  struct Case {
    std::string setting, want;
  };
  // No setting, a known skin and an unknown one. The last must act like no setting.
  for (const auto& c : std::vector<Case>{{"", "zorvik"},
                                         {"default_skin=classic\n", "classic"},
                                         {"default_skin=blue\n", "zorvik"}}) {
    SCOPED_TRACE(c.setting);
    testing::WriteDemoTree(dir_.path());
    Append(CustomConf(), c.setting);
    // Makes the running server take up the line just appended to its configuration.
    ASSERT_TRUE(server_->Reload());
    Reply r = Get(SignIn("alice", "user"));
    ASSERT_EQ(r.code, 200) << r.text;
    // Compares the whole object, so it also proves that empty `collapsed` and `dark` are left out
    // of the reply.
    EXPECT_EQ(r.body["prefs"], json({{"skin", c.want}}));
    EXPECT_EQ(r.body["default_skin"], c.want);
    ASSERT_EQ(r.body["skins"].size(), 2u);
    EXPECT_EQ(r.body["skins"][0]["id"], "zorvik");
    EXPECT_EQ(r.body["skins"][0]["name"], "ZorvikPanel");
    EXPECT_EQ(r.body["skins"][0]["description"], "Compact sidebar grouped by task.");
    EXPECT_EQ(r.body["skins"][1]["id"], "classic");
    // Reading must not create a file. Only a POST does.
    EXPECT_FALSE(std::filesystem::exists(File("alice")));
  }
}

TEST_F(PrefsTest, StoredFilesReadLeniently) {
  struct Case {
    std::string text;
    json want;
  };
  // An unknown skin falls back to the default while the valid `dark` beside it survives. In the
  // second case the number, the string "yes" and the unknown member are each skipped alone. Broken
  // JSON and a top-level array both read as no preferences.
  const std::vector<Case> cases = {
      {R"({"skin":"blue","dark":"dark"})", {{"skin", "zorvik"}, {"dark", "dark"}}},
      {R"({"skin":5,"collapsed":{"mail":true,"dns":"yes"},"dark":"light","extra":[1]})",
       {{"skin", "zorvik"}, {"collapsed", {{"mail", true}}}, {"dark", "light"}}},
      {"not json", {{"skin", "zorvik"}}},
      {R"(["skin","classic"])", {{"skin", "zorvik"}}},
      {R"({"skin":"classic"})", {{"skin", "classic"}}},
  };
  Login alice = SignIn("alice", "user");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Replaces the file under a running server. The next GET must show it, since loadPrefs reads
    // the disk on each call.
    Store("alice", c.text);
    Reply r = Get(alice);
    ASSERT_EQ(r.code, 200);
    EXPECT_EQ(r.body["prefs"], c.want);
  }
}

TEST_F(PrefsTest, RoundTrip) {
  Login alice = SignIn("alice", "user");
  // One byte over the limit of 64 for a group name.
  const std::string long_name(65, 'g');
  // "dns" is false and the long name is over the limit, so both are dropped while the request
  // still succeeds. "a<b" is there for the escaping in the file.
  Reply r =
      Set(alice,
          json({{"skin", "classic"},
                {"collapsed", {{"mail", true}, {"dns", false}, {long_name, true}, {"a<b", true}}},
                {"dark", "dark"}})
              .dump());
  ASSERT_EQ(r.code, 200) << r.text;
  // Plain json compares objects without regard to the order sent, so key order is checked only by
  // the file text below.
  const json want = {
      {"skin", "classic"}, {"collapsed", {{"a<b", true}, {"mail", true}}}, {"dark", "dark"}};
  EXPECT_EQ(r.body, json({{"ok", true}, {"prefs", want}}));
  EXPECT_EQ(Get(alice).body["prefs"], want);

  // Indented by two spaces, keys in order, no final line feed, the panel's
  // escaping; mode 0600 in a 0700 directory.
  EXPECT_EQ(testing::ReadFileOrEmpty(File("alice")),
            "{\n  \"skin\": \"classic\",\n  \"collapsed\": {\n    \"a\\u003cb\": true,\n"
            "    \"mail\": true\n  },\n  \"dark\": \"dark\"\n}");
  struct stat st;
  ASSERT_EQ(::stat(File("alice").c_str(), &st), 0);
  // The mask removes the file type and keeps the permission bits together with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((StateDir() + "/prefs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Absent and null members keep their values; {} clears the groups; "" clears dark.
  ASSERT_EQ(Set(alice, R"({"skin":null})").code, 200);
  EXPECT_EQ(Get(alice).body["prefs"], want);
  ASSERT_EQ(Set(alice, R"({"collapsed":{}})").code, 200);
  ASSERT_EQ(Set(alice, R"({"dark":""})").code, 200);
  EXPECT_EQ(Get(alice).body["prefs"], json({{"skin", "classic"}}));
  // Cleared members disappear from the file instead of staying as empty values.
  EXPECT_EQ(testing::ReadFileOrEmpty(File("alice")), "{\n  \"skin\": \"classic\"\n}");
}

TEST_F(PrefsTest, RefusedChangesLeaveTheFile) {
  Login alice = SignIn("alice", "user");
  // All three members are set first, so that a change to any one of them would show in the file
  // text.
  ASSERT_EQ(Set(alice, R"({"skin":"classic","dark":"light","collapsed":{"mail":true}})").code, 200);
  const std::string before = testing::ReadFileOrEmpty(File("alice"));

  // 65 entries are one over the cap, and the 64 in the next object are exactly at it.
  json many = json::object();
  for (int i = 0; i < 65; i++) many["g" + std::to_string(i)] = true;
  json sixty_four = json::object();
  for (int i = 0; i < 64; i++) sixty_four["g" + std::to_string(i)] = true;
  struct Case {
    std::string body;
    int code;
    std::string error, message;
  };
  // "invalid" comes from the handler's own checks and "bad_request" from reading the body. The
  // case with a valid skin and a bad `dark` matters most: the skin has already been applied to the
  // loaded copy when `dark` is refused, so the file must show neither. The 17000-character skin is
  // over the body limit of 16384, so it must fail there and not as an unknown skin. An empty
  // message means that the text is not compared.
  const std::vector<Case> cases = {
      {R"({"skin":"blue"})", 400, "invalid", "unknown skin"},
      {R"({"dark":"Dark"})", 400, "invalid", "dark must be '', light or dark"},
      {R"({"skin":"zorvik","dark":"dim"})", 400, "invalid", "dark must be '', light or dark"},
      {json({{"collapsed", many}}).dump(), 400, "invalid", "too many entries"},
      {R"({"theme":"x"})", 400, "bad_request", ""},
      {R"({"collapsed":{"mail":"yes"}})", 400, "bad_request", ""},
      {R"({"skin":1})", 400, "bad_request", ""},
      {"", 400, "bad_request", ""},
      {json({{"skin", std::string(17000, 'x')}}).dump(), 400, "bad_request", ""},
  };
  for (const auto& c : cases) {
    // Cut short because one body is over 17000 characters long.
    SCOPED_TRACE(c.body.substr(0, 60));
    Reply r = Set(alice, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.body["error"]["code"], c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(r.body["error"]["message"], c.message);
    }
    EXPECT_EQ(testing::ReadFileOrEmpty(File("alice")), before);
  }
  EXPECT_EQ(Set(alice, json({{"collapsed", sixty_four}}).dump()).code, 200);
}

// Preferences are saved even with writes turned off and dry_run set, because the handler looks at
// neither.
TEST_F(PrefsTest, SavedWhileReadOnly) {
  ASSERT_FALSE(server_->WritesEnabled());
  Login alice = SignIn("alice", "user");
  Reply r = Do("POST", "/api/prefs?dry_run=1", alice, R"({"dark":"dark"})");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(Get(alice).body["prefs"]["dark"], "dark");
}

TEST_F(PrefsTest, BelongToTheRealLogin) {
  Login admin = SignIn("admin", "admin");
  // From here on the session acts as alice while the real login is still admin.
  ASSERT_EQ(Do("POST", "/api/session/login-as/switch", admin, R"({"username":"alice"})").code, 200);
  ASSERT_EQ(Set(admin, R"({"skin":"classic"})").code, 200);
  EXPECT_TRUE(std::filesystem::exists(File("admin")));
  EXPECT_FALSE(std::filesystem::exists(File("alice")));
  EXPECT_EQ(Get(admin).body["prefs"]["skin"], "classic");
  // Alice's own session still gets the default, so the administrator's choice did not leak into
  // her view.
  EXPECT_EQ(Get(SignIn("alice", "user")).body["prefs"]["skin"], "zorvik");

  auth::Session s;
  s.Username = "alice";
  EXPECT_EQ(prefsLogin(s), "alice");
  s.LoginAs = "admin";
  EXPECT_EQ(prefsLogin(s), "admin");
}

TEST_F(PrefsTest, LoginsOutsideTheNameRule) {
  // Neither read nor written: such a login never touches the disk.
  Store("Bad", R"({"skin":"classic"})");
  // The planted file asks for "classic", so getting the default proves that it was not used.
  EXPECT_EQ(loadPrefs(*server_, "Bad").skin, "zorvik");
  EXPECT_EQ(loadPrefs(*server_, "../alice").skin, "zorvik");
  // The guard never lets such a name through; the handler refuses it too.
  auto ctx = std::make_shared<AuthContext>();
  // With LoginAs left empty, prefsLogin picks this name, and the handler's own check has to refuse
  // it.
  ctx->session.Username = "Bad";
  Request r = NewTestRequest("POST", "/api/prefs", R"({"skin":"classic"})");
  r.context = ctx;
  ResponseRecorder w;
  server_->handlePrefsSet(w, r);
  EXPECT_EQ(w.code(), 400);
  EXPECT_EQ(json::parse(w.body())["error"],
            json({{"code", "invalid"}, {"message", "invalid login"}}));
  // Fails only if the file exists with other text. A save by the handler would show even for the
  // same skin, since it writes indented JSON and not this compact form.
  EXPECT_FALSE(std::filesystem::exists(File("Bad")) &&
               testing::ReadFileOrEmpty(File("Bad")) != R"({"skin":"classic"})");
}

TEST_F(PrefsTest, UnwritableStateDirectory) {
  std::filesystem::remove_all(StateDir());
  // A plain file where the directory should be makes creating "prefs" below it fail even for root,
  // which removed permissions would not do.
  dir_.WriteFile("zorvik/state", "not a directory", 0600);
  Login alice = SignIn("alice", "user");
  Reply r = Set(alice, R"({"dark":"dark"})");
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.body["error"]["code"], "internal");
  // Reading still works: a file that cannot be reached counts as no preferences, so only saving
  // reports the failure.
  EXPECT_EQ(Get(alice).body["prefs"], json({{"skin", "zorvik"}}));
}

}  // namespace
}  // namespace zorvik::httpapi
