/*
 * Exercises the session, login-as, state, info and login-history routes over a demo tree of
 * account files, and calls the account and usage view builders directly. Most tests sign in, send
 * a request, then read the session back through a second request, so that both the reply and the
 * stored session are checked. Account files are changed on disk in the middle of a test and count
 * from the next request on, while edits to the custom configuration need a Reload first. Two tests
 * build the request context by hand and call handlers without the guard, to reach states that a
 * change between guard and handler would leave.
 */
#include "internal/httpapi/routes_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/buildinfo.h"
#include "internal/da/accounts.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/routes_session_testutil.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testutil::Login;
using testutil::Reply;

// The keys of a reply's object in the order sent.
std::vector<std::string> Keys(const std::string& text) {
  // The text must be parsed as ordered_json. Plain json keeps its keys sorted, so a reply sent in
  // the wrong order would look right.
  nlohmann::ordered_json obj = nlohmann::ordered_json::parse(text);
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Builds an HTTP Basic header with a small base64 encoder that takes three bytes at a time into a
// 24-bit number and writes four characters of 6 bits each. For "alice:alice-pw", 14 bytes, the
// last group holds two bytes, so the output ends in one "=".
std::string BasicHeader(const std::string& user, const std::string& pw) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in = user + ":" + pw, out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The cast to unsigned char keeps a byte above 127 from being sign-extended, which would set
    // the upper bits of n and spoil the whole group.
    uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    // A short last group is padded to four characters: one byte left gives two "=", two bytes left
    // give one. The missing bytes count as zero bits in n.
    out += i + 1 < in.size() ? kB64[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kB64[n & 63] : '=';
  }
  return "Basic " + out;
}

class SessionRoutesTest : public testutil::SignedInTest {
 protected:
  // Returns the session as the server now holds it, so callers use it after a switch to see what
  // was really stored. The check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value; on failure the body of the error reply is returned.
  json Session(const Login& l) {
    Reply r = Do("GET", "/api/session", l);
    EXPECT_EQ(r.code, 200) << r.text;
    return r.body;
  }
  Reply Post(const std::string& path, const Login& l, const json& body) {
    return Do("POST", path, l, body.dump());
  }
};

// Fixes the full key list of the session reply and its order. The key active_domain is absent here
// because no domain has been chosen yet.
TEST_F(SessionRoutesTest, SessionReply) {
  Login alice = SignIn("alice", "user");
  json s = Session(alice);
  // The key order is read from the raw text, since the parsed body is plain json and has lost it.
  EXPECT_THAT(Keys(Do("GET", "/api/session", alice).text),
              ElementsAre("username", "level", "max_level", "levels", "csrf", "skin", "language",
                          "created", "servername", "version", "writes_enabled", "custom_path"));
  EXPECT_EQ(s["username"], "alice");
  EXPECT_EQ(s["level"], "user");
  EXPECT_EQ(s["levels"], json({"user"}));
  EXPECT_EQ(s["csrf"], alice.csrf);
  EXPECT_EQ(s["skin"], "evolution");
  EXPECT_EQ(s["language"], "en");
  EXPECT_EQ(s["created"], "2024-01-01T00:00:00Z");  // the fake clock's start
  EXPECT_EQ(s["servername"], "server.example.test");
  EXPECT_EQ(s["version"], BuildVersion());
  EXPECT_EQ(s["writes_enabled"], false);
  EXPECT_EQ(s["custom_path"], CustomConf());

  Append(CustomConf(), "writes=1\n");
  // The appended line counts only after the reload. With writes enabled the reply also drops
  // custom_path, which the first half of the test found present while they were disabled.
  ASSERT_TRUE(server_->Reload());
  EXPECT_EQ(Session(alice)["writes_enabled"], true);
  EXPECT_FALSE(Session(alice).contains("custom_path"));
}

// Each row signs in with max as the highest level and asks for want. Names are matched exactly, so
// "Admin" and the empty string are refused with the same 403 as a level that is too high.
TEST_F(SessionRoutesTest, SwitchLevel) {
  struct Case {
    std::string user, max, want;
    int code;
  };
  const std::vector<Case> cases = {
      {"admin", "admin", "user", 200},      {"admin", "admin", "reseller", 200},
      {"admin", "admin", "admin", 200},     {"resel", "reseller", "user", 200},
      {"resel", "reseller", "admin", 403},  {"alice", "user", "reseller", 403},
      {"admin", "admin", "Admin", 403},     {"admin", "admin", "", 403},
      {"admin", "admin", "superuser", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " -> " + c.want);
    // A new sign-in for each row starts the session at its highest level again, so an earlier
    // switch cannot affect the next row, and a refused switch can be checked against c.max.
    Login l = SignIn(c.user, c.max);
    Reply r = Post("/api/session/switch-level", l, {{"level", c.want}});
    EXPECT_EQ(r.code, c.code) << r.text;
    json now = Session(l);
    if (c.code == 200) {
      EXPECT_EQ(r.body["level"], c.want);
      EXPECT_EQ(now["level"], c.want);
    } else {
      EXPECT_EQ(r.body["error"]["code"], "forbidden");
      EXPECT_EQ(r.body["error"]["message"], "level not available to this account");
      EXPECT_EQ(now["level"], c.max);  // a refused switch changes nothing
    }
    EXPECT_EQ(now["max_level"], c.max);
    // The list of levels follows max_level and not the current level: an administrator who
    // switched to user still has three to choose from, a reseller two and a user one.
    EXPECT_EQ(now["levels"].size(), c.max == "admin" ? 3u : c.max == "reseller" ? 2u : 1u);
  }
}

TEST_F(SessionRoutesTest, SwitchedLevelIsOnlyAView) {
  Login admin = SignIn("admin", "admin");
  ASSERT_EQ(Post("/api/session/switch-level", admin, {{"level", "user"}}).code, 200);
  // The stored level still counts: the administrator's user list.
  Reply list = Do("GET", "/api/session/login-as/user-list", admin);
  ASSERT_EQ(list.code, 200);
  // The four are alice, bob, carol and resel; the administrator's own account is not in the list.
  // A list made for the switched level would be empty, as it is for a plain user.
  EXPECT_EQ(list.body.size(), 4u);
  // Going back up works because the switch changed only level. If max_level were lowered with it,
  // this request would get 403.
  ASSERT_EQ(Post("/api/session/switch-level", admin, {{"level", "admin"}}).code, 200);
  EXPECT_EQ(Session(admin)["levels"], json({"admin", "reseller", "user"}));
}

TEST_F(SessionRoutesTest, SwitchDomain) {
  Login alice = SignIn("alice", "user");
  // The name is matched without regard to case, and the spelling from the file is stored, not the
  // one sent.
  Reply r = Post("/api/session/switch-active-domain", alice, {{"domain", "ALICE-Shop.TEST"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["active_domain"], "alice-shop.test");  // as domains.list writes it
  EXPECT_EQ(Session(alice)["active_domain"], "alice-shop.test");

  r = Post("/api/session/switch-active-domain", alice, {{"domain", "bob.test"}});
  EXPECT_EQ(r.code, 404);
  EXPECT_EQ(r.body["error"]["message"], "domain does not belong to this account");
  // The refused request must leave the earlier choice in place, neither clearing it nor storing
  // bob's domain.
  EXPECT_EQ(Session(alice)["active_domain"], "alice-shop.test");

  // A directory under the file's name makes the read fail in a way that differs from a missing
  // file. The reply must then be 500 and not 404, since it is unknown whether the domain belongs
  // to the account.
  std::filesystem::remove(UserFile("alice", "domains.list"));
  std::filesystem::create_directory(UserFile("alice", "domains.list"));
  r = Post("/api/session/switch-active-domain", alice, {{"domain", "alice.test"}});
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.body["error"]["code"], "internal");
}

TEST_F(SessionRoutesTest, SwitchBodies) {
  Login admin = SignIn("admin", "admin");
  // Valid JSON that is merely too long: 1100 letters and 12 characters around them make 1112
  // bytes. An unknown level in a short body would get 403, so the 400 expected below can only come
  // from the size.
  const std::string big = json({{"level", std::string(1100, 'a')}}).dump();
  struct Case {
    std::string path, body;
  };
  // The rows cover an extra key, text that is not JSON, an oversized body, a value of the wrong
  // type and a wrong key name. All are refused while the body is read, before any rule about
  // levels, domains or users applies.
  for (const Case& c : std::vector<Case>{
           {"/api/session/switch-level", R"({"level":"user","extra":1})"},
           {"/api/session/switch-level", "not json"},
           {"/api/session/switch-level", big},
           {"/api/session/switch-active-domain", R"({"domain":5})"},
           {"/api/session/login-as/switch", R"({"user":"alice"})"},
       }) {
    Reply r = Do("POST", c.path, admin, c.body);
    EXPECT_EQ(r.code, 400) << c.path << " " << c.body;
    EXPECT_EQ(r.body["error"]["code"], "bad_request");
    EXPECT_THAT(r.body["error"]["message"].get<std::string>(),
                ::testing::StartsWith("invalid JSON body: "));
  }
  // The first row names a level the administrator may take, so this would show "user" if a body
  // with an extra key were applied before being refused.
  EXPECT_EQ(Session(admin)["level"], "admin");
}

TEST_F(SessionRoutesTest, LoginAsUserList) {
  // An account whose user.conf cannot be loaded is left out.
  std::filesystem::create_directories(UserFile("dave", "user.conf"));
  struct Case {
    std::string user, level;
    std::vector<std::string> names;
  };
  // The rows show who may be entered from each level: an administrator sees all other loadable
  // accounts, a reseller those below him, a user none. An empty result must still be an array,
  // which the is_array check below holds.
  for (const auto& c : std::vector<Case>{
           {"admin", "admin", {"alice", "bob", "carol", "resel"}},
           {"resel", "reseller", {"bob"}},
           {"alice", "user", {}},
       }) {
    SCOPED_TRACE(c.user);
    Reply r = Do("GET", "/api/session/login-as/user-list", SignIn(c.user, c.level));
    ASSERT_EQ(r.code, 200) << r.text;
    ASSERT_TRUE(r.body.is_array());
    std::vector<std::string> got;
    for (const auto& row : r.body) got.push_back(row["username"]);
    // Compared as a vector, so the order counts too: names come in ascending order.
    EXPECT_EQ(got, c.names);
  }
  Reply r = Do("GET", "/api/session/login-as/user-list", SignIn("resel", "reseller"));
  EXPECT_EQ(r.body[0], json({{"username", "bob"},
                             {"usertype", "user"},
                             {"domain", "bob.test"},
                             {"creator", "resel"}}));
  // Equality of json objects ignores key order, so the order within a row needs its own check,
  // made from the raw text.
  EXPECT_THAT(Keys(nlohmann::ordered_json::parse(r.text)[0].dump()),
              ElementsAre("username", "usertype", "domain", "creator"));
}

// Each row is one attempt from a fresh sign-in. Three refusals are kept apart: a name that is not
// well formed gets 400, a well-formed name without an account 404, and an existing account outside
// the actor's reach 403.
TEST_F(SessionRoutesTest, LoginAs) {
  struct Case {
    std::string actor, level, target;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"admin", "admin", "alice", 200, ""},
      {"admin", "admin", "resel", 200, ""},
      {"admin", "admin", "carol", 200, ""},  // suspended targets may be entered
      {"admin", "admin", "admin", 200, ""},  // one's own name
      {"resel", "reseller", "bob", 200, ""},
      {"resel", "reseller", "alice", 403, "cannot log in as that user"},
      {"resel", "reseller", "admin", 403, "cannot log in as that user"},
      {"alice", "user", "bob", 403, "cannot log in as that user"},
      {"alice", "user", "alice", 200, ""},
      {"admin", "admin", "Alice", 400, "invalid username"},
      {"admin", "admin", "../alice", 400, "invalid username"},
      {"admin", "admin", "ghost", 404, "user not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actor + " as " + c.target);
    Login l = SignIn(c.actor, c.level);
    // The log grows through all rows, so the count before the request is kept and the checks below
    // look at the difference: one more record after a success, none after a refusal.
    size_t audits = Audit().size();
    Reply r = Post("/api/session/login-as/switch", l, {{"username", c.target}});
    EXPECT_EQ(r.code, c.code) << r.text;
    json now = Session(l);
    if (c.code != 200) {
      EXPECT_EQ(r.body["error"]["message"], c.message);
      EXPECT_EQ(now["username"], c.actor);
      EXPECT_FALSE(now.contains("login_as"));
      EXPECT_EQ(Audit().size(), audits);
      continue;
    }
    auto target = da::LoadAccount(da::Root::Open(Tree()), c.target);
    ASSERT_TRUE(target);
    // The reply of the switch and a later read must agree, which shows that the new identity was
    // stored and not only returned.
    for (const json& s : {r.body, now}) {
      EXPECT_EQ(s["username"], c.target);
      EXPECT_EQ(s["login_as"], c.actor);
      EXPECT_EQ(s["level"], target->Level.String());
      // The highest level becomes that of the target. An administrator acting as alice is
      // therefore limited to user and cannot switch up to admin until the return.
      EXPECT_EQ(s["max_level"], target->Level.String());
      // A target without a domain has no active_domain key in the reply; the default "" makes that
      // case compare equal to the account's empty Domain.
      EXPECT_EQ(s.value("active_domain", ""), target->Domain);
    }
    auto records = Audit();
    ASSERT_EQ(records.size(), audits + 1);
    EXPECT_EQ(records.back()["msg"], "login_as");
    EXPECT_EQ(records.back()["actor"], c.actor);
    EXPECT_EQ(records.back()["target"], c.target);
    EXPECT_EQ(records.back()["ip"], "192.0.2.99");

    // Acting already: refused until return.
    Reply again = Post("/api/session/login-as/switch", l, {{"username", c.actor}});
    // The actor's own name is otherwise a permitted target, as the rows for admin and alice show,
    // so this refusal comes from the session already acting and not from the choice of user.
    EXPECT_EQ(again.code, 400);
    EXPECT_EQ(again.body["error"]["message"], "already logged in as another user; return first");
  }
}

// A return puts the session back to a fresh state for the real login: its own name, its highest
// level and its own domain, with nothing kept from before or during the acting.
TEST_F(SessionRoutesTest, ReturnFromLoginAs) {
  Login admin = SignIn("admin", "admin");
  Reply r = Post("/api/session/login-as/return", admin, json::object());
  EXPECT_EQ(r.code, 400);
  EXPECT_EQ(r.body["error"]["message"], "not logged in as another user");

  // The level is lowered before acting and a domain is chosen while acting, so that the return has
  // two leftovers to clear. Without them the checks below would pass even if the return reset
  // nothing.
  ASSERT_EQ(Post("/api/session/switch-level", admin, {{"level", "reseller"}}).code, 200);
  ASSERT_EQ(Post("/api/session/login-as/switch", admin, {{"username", "alice"}}).code, 200);
  ASSERT_EQ(Post("/api/session/switch-active-domain", admin, {{"domain", "alice-shop.test"}}).code,
            200);
  size_t audits = Audit().size();
  r = Post("/api/session/login-as/return", admin, json::object());
  ASSERT_EQ(r.code, 200) << r.text;
  json now = Session(admin);
  for (const json& s : {r.body, now}) {
    EXPECT_EQ(s["username"], "admin");
    EXPECT_FALSE(s.contains("login_as"));
    EXPECT_EQ(s["level"], "admin");  // the earlier switch to reseller is not restored
    EXPECT_EQ(s["max_level"], "admin");
    EXPECT_FALSE(s.contains("active_domain"));  // the administrator has no domain
  }
  // Only entering an account writes a login_as record; returning adds none.
  EXPECT_EQ(Audit().size(), audits);

  // One's own name, and back.
  ASSERT_EQ(Post("/api/session/login-as/switch", admin, {{"username", "admin"}}).code, 200);
  json own = Session(admin);
  EXPECT_EQ(own["username"], "admin");
  // Acting as oneself still counts as acting. The presence of login_as marks the state, so code
  // must not infer it from the two names being different.
  EXPECT_EQ(own["login_as"], "admin");
  ASSERT_EQ(Post("/api/session/login-as/return", admin, json::object()).code, 200);
  // The return must clear the mark even though the username stays the same.
  EXPECT_FALSE(Session(admin).contains("login_as"));
}

// The real login of a login-as session is checked on every request and at
// every switch: gone, suspended or no longer allowed to act as the target,
// the session stops working as the target at once.
TEST_F(SessionRoutesTest, LoginAsEndsWithTheRealLogin) {
  struct Case {
    std::string name;
    std::string actor, level, target;
    std::function<void()> change;
    int code;
    std::string error;
  };
  // An appended line takes effect over what the file already said, so one line is enough to
  // suspend or demote. For the reseller, emptying users.list takes bob out of his reach although
  // bob's own files are untouched. A missing real account gives 401, the other changes 403 with a
  // code that tells suspension from lost permission.
  const std::vector<Case> cases = {
      {"admin suspended", "admin", "admin", "alice",
       [&] { Append(UserFile("admin", "user.conf"), "suspended=yes\n"); }, 403, "suspended"},
      {"reseller suspended", "resel", "reseller", "bob",
       [&] { Append(UserFile("resel", "user.conf"), "suspended=yes\n"); }, 403, "suspended"},
      {"user moved away", "resel", "reseller", "bob",
       [&] { dir_.WriteFile("directadmin/data/users/resel/users.list", "", 0600); }, 403,
       "forbidden"},
      {"admin demoted", "admin", "admin", "alice",
       [&] { Append(UserFile("admin", "user.conf"), "usertype=user\n"); }, 403, "forbidden"},
      {"admin removed", "admin", "admin", "alice",
       [&] { std::filesystem::remove(UserFile("admin", "user.conf")); }, 401, "unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the files that the row before damaged. It must come before the sign-in and the
    // switch, which need a sound real account.
    testing::WriteDemoTree(dir_.path());
    Login l = SignIn(c.actor, c.level);
    ASSERT_EQ(Post("/api/session/login-as/switch", l, {{"username", c.target}}).code, 200);
    // Shows that the session works as the target before the change, so the refusals below are
    // caused by the change alone.
    ASSERT_EQ(Do("GET", "/api/session", l).code, 200);
    c.change();
    // The bodies are valid ones the target could send, such as bob.test for bob, so a refusal
    // cannot be blamed on the input. The return is refused as well: it must not hand the session
    // back to a real login that is suspended, demoted or gone. It comes last because a return that
    // succeeded would end the acting state.
    for (const auto& [method, path, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/api/session", ""},
             {"GET", "/api/session/state", ""},
             {"POST", "/api/session/switch-level", R"({"level":"user"})"},
             {"POST", "/api/session/switch-active-domain",
              json({{"domain", c.target + ".test"}}).dump()},
             {"POST", "/api/session/login-as/return", "{}"},
         }) {
      Reply r = Do(method, path, l, body);
      EXPECT_EQ(r.code, c.code) << method << " " << path << " " << r.text;
      EXPECT_EQ(r.body["error"]["code"], c.error) << path;
    }
  }

  // A suspended real login cannot enter another account either.
  testing::WriteDemoTree(dir_.path());
  Login admin = SignIn("admin", "admin");
  Append(UserFile("admin", "user.conf"), "suspended=yes\n");
  // Here the session is not acting yet, so the suspension of the login itself has to stop it.
  Reply r = Post("/api/session/login-as/switch", admin, {{"username", "alice"}});
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.body["error"]["code"], "suspended");
}

// The handlers themselves keep the rule for a request that passed the guard
// just before the change (the guard and the handler read user.conf apart).
TEST_F(SessionRoutesTest, ReturnChecksTheRealLoginItself) {
  Login l = SignIn("admin", "admin");
  ASSERT_EQ(Post("/api/session/login-as/switch", l, {{"username", "alice"}}).code, 200);
  auto stored = server_->sessions().Get(l.token);
  ASSERT_TRUE(stored);
  // Stands in for what the guard leaves behind: the session as it was while acting, and alice's
  // account. It is taken before the file is changed, like a request that passed the guard just in
  // time.
  auto ctx = std::make_shared<AuthContext>();
  ctx->session = *stored;
  ctx->account = *da::LoadAccount(server_->root(), "alice");

  Append(UserFile("admin", "user.conf"), "suspended=yes\n");
  Request r = NewTestRequest("POST", "/api/session/login-as/return", "{}");
  r.context = ctx;
  ResponseRecorder w;
  // Called directly, since through the server the guard would refuse first and the handler's own
  // check would not be reached.
  server_->handleLoginAsReturn(w, r);
  EXPECT_EQ(w.code(), 403);
  EXPECT_EQ(server_->sessions().Get(l.token)->Username, "alice");  // unchanged

  std::filesystem::remove(UserFile("admin", "user.conf"));
  // The same context is used again with a new request and recorder. The session still acts as
  // alice, because the refused return above left it alone.
  Request r2 = NewTestRequest("POST", "/api/session/login-as/return", "{}");
  r2.context = ctx;
  ResponseRecorder w2;
  server_->handleLoginAsReturn(w2, r2);
  // Inside the handler a missing real account is an internal error, while the guard answers the
  // same situation with 401 before the handler runs.
  EXPECT_EQ(w2.code(), 500);
  EXPECT_EQ(json::parse(w2.body())["error"]["message"], "original account missing");
}

// The context is copied from a live session, which is then deleted, as when another request signs
// the user out between the guard and the handler. Both handlers must notice that there is nothing
// left to update and answer 401, not report a switch that was not stored.
TEST_F(SessionRoutesTest, SessionRemovedMeanwhile) {
  Login l = SignIn("admin", "admin");
  auto ctx = std::make_shared<AuthContext>();
  ctx->session = *server_->sessions().Get(l.token);
  ctx->account = *da::LoadAccount(server_->root(), "admin");
  server_->sessions().Delete(l.token);
  using Method = void (Server::*)(ResponseWriter&, Request&);
  // Pairs a handler, as a pointer to a Server member, with a body it would accept, so that only
  // the deleted session can make it fail.
  struct Case {
    Method handler;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{
           {&Server::handleSwitchLevel, R"({"level":"user"})"},
           {&Server::handleLoginAsSwitch, R"({"username":"alice"})"},
       }) {
    Request r = NewTestRequest("POST", "/x", c.body);
    r.context = ctx;
    ResponseRecorder w;
    ((*server_).*c.handler)(w, r);
    EXPECT_EQ(w.code(), 401) << c.body;
    EXPECT_EQ(json::parse(w.body())["error"]["message"], "authentication required");
  }
  EXPECT_TRUE(Audit().empty());  // no login_as for a switch that did not happen
}

TEST_F(SessionRoutesTest, SessionsListAndDestroyOthers) {
  Login a1 = SignIn("alice", "user"), a2 = SignIn("alice", "user"), a3 = SignIn("alice", "user");
  // Bob's session is the control: it must neither appear in alice's list nor be destroyed with her
  // others.
  SignIn("bob", "user");
  Reply list = Do("GET", "/api/sessions", a1);
  ASSERT_EQ(list.code, 200);
  ASSERT_EQ(list.body.size(), 3u);
  for (const auto& s : list.body) {
    EXPECT_EQ(s["Username"], "alice");
    // The keys remain in each row but their values are blanked, since whoever holds them could use
    // the session.
    EXPECT_EQ(s["ID"], "");
    EXPECT_EQ(s["CSRF"], "");
  }
  // Searching the whole text also catches a token or csrf value sent under some other key. Those
  // of a2 are used because a1 makes the request and knows its own.
  EXPECT_EQ(list.text.find(a2.token), std::string::npos);
  EXPECT_EQ(list.text.find(a2.csrf), std::string::npos);

  Reply d = Post("/api/sessions/destroy-all-other", a1, json::object());
  ASSERT_EQ(d.code, 200);
  // Three sessions less the one that asks gives two.
  EXPECT_EQ(d.body, json({{"destroyed", 2}}));
  EXPECT_EQ(Do("GET", "/api/session", a3).code, 401);
  EXPECT_EQ(Do("GET", "/api/sessions", a1).body.size(), 1u);
  EXPECT_EQ(server_->sessions().List("bob").size(), 1u);
}

TEST_F(SessionRoutesTest, SessionsWhileActing) {
  Login own = SignIn("alice", "user");
  SignIn("alice", "user");
  Login admin = SignIn("admin", "admin");
  ASSERT_EQ(Post("/api/session/login-as/switch", admin, {{"username", "alice"}}).code, 200);
  // The acting session is listed under alice, with her other two.
  EXPECT_EQ(Do("GET", "/api/sessions", admin).body.size(), 3u);
  Reply d = Post("/api/sessions/destroy-all-other", admin, json::object());
  // Sessions are grouped by the name they act under, so alice's own two go and the administrator's
  // acting one stays as the current session.
  EXPECT_EQ(d.body, json({{"destroyed", 2}}));
  EXPECT_EQ(Do("GET", "/api/session", own).code, 401);
  EXPECT_EQ(Do("GET", "/api/session", admin).code, 200);
}

TEST_F(SessionRoutesTest, BasicSessions) {
  SignIn("alice", "user");
  SignIn("alice", "user");
  // Sends a request signed in by name and password alone, with neither a session token nor a csrf
  // value. Every call is therefore authenticated afresh.
  auto basic = [&](const std::string& method, const std::string& path, const std::string& body) {
    Request r = NewTestRequest(method, path, body);
    r.remote_addr = "192.0.2.98:5000";
    r.headers.Set("Authorization", BasicHeader("alice", "alice-pw"));
    return Serve(r);
  };
  Reply s = basic("GET", "/api/session", "");
  ASSERT_EQ(s.code, 200) << s.text;
  // A Basic request has no stored session behind it, so the csrf value is empty and the creation
  // time below is the zero time, not the time of the request.
  EXPECT_EQ(s.body["csrf"], "");
  EXPECT_EQ(s.body["created"], "0001-01-01T00:00:00Z");

  // A switch lasts for the request only.
  Reply sw = basic("POST", "/api/session/switch-active-domain", R"({"domain":"alice.test"})");
  ASSERT_EQ(sw.code, 200) << sw.text;
  EXPECT_EQ(sw.body["active_domain"], "alice.test");
  EXPECT_FALSE(basic("GET", "/api/session", "").body.contains("active_domain"));

  EXPECT_EQ(basic("GET", "/api/sessions", "").body.size(), 2u);
  Reply d = basic("POST", "/api/sessions/destroy-all-other", "{}");
  // Both stored sessions go, because the Basic request is not itself in the list and there is no
  // current one to spare.
  EXPECT_EQ(d.body, json({{"destroyed", 2}}));
  Reply none = basic("GET", "/api/sessions", "");
  EXPECT_EQ(none.code, 200);
  // With no sessions left the reply is null and not an empty array; a client has to accept both
  // forms.
  EXPECT_TRUE(none.body.is_null());
}

TEST(PublicAccount, KeepsSecretsOut) {
  testing::TempDir dir;
  // Mixes plain settings with secrets under varied names. Some are in mixed case, like PassWord
  // and mail_Hash, so a filter that compares case exactly would let them through.
  dir.WriteFile("data/users/eve/user.conf",
                "username=eve\nusertype=user\ndomain=eve.test\nquota=500\nnemails=0\n"
                "php=ON\nssh=OFF\nlogin_keys=ON\nzorvik_twostep=yes\n"
                "zorvik_twostep_secret=JBFHX9CSUMMI2IFV\nzorvik_twostep_scratch=$6$a$b,$6$c$d\n"
                "twostep_auth_secret=JBSWY3DP\nPassWord=x\nold_passwd=y\nmail_Hash=z\n"
                "api_secret_token=t\nsuspended=no\n",
                0600);
  auto a = da::LoadAccount(da::Root::Open(dir.path()), "eve");
  ASSERT_TRUE(a) << a.error().message();
  nlohmann::ordered_json v = publicAccount(*a);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(
      keys, ElementsAre("account", "creator", "date_created", "demo", "domain", "email", "features",
                        "ip", "language", "limits", "name", "ns1", "ns2", "package", "raw", "skin",
                        "suspended", "twostep_auth", "username", "usertype"));
  std::vector<std::string> raw;
  for (auto it = v["raw"].begin(); it != v["raw"].end(); ++it) raw.push_back(it.key());
  // Of the 17 stored keys nine remain. The flag zorvik_twostep stays while zorvik_twostep_secret
  // and zorvik_twostep_scratch go, so the filter cannot work on the common prefix alone.
  EXPECT_THAT(raw, ElementsAre("domain", "nemails", "php", "quota", "ssh", "suspended", "username",
                               "usertype", "zorvik_twostep"));
  const std::string text = v.dump();
  // Looks for parts of both names and values in the whole view, not just under raw. "JBSWY3DP"
  // begins both stored two-step secrets, so the one entry covers the two.
  for (const char* secret :
       {"JBSWY3DP", "$6$", "PassWord", "old_passwd", "mail_Hash", "api_secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(v["features"]["login_keys"], true);  // a feature switch, not the raw key
  EXPECT_EQ(v["limits"]["quota"], 500);
}

TEST(UsageWithLimits, RowsAndCopiedFigures) {
  da::Usage u;
  u.Quota = 512;
  u.Bandwidth = 12.5;
  u.NEmailML = 3;
  u.DBQuota = 1.5;
  u.EmailDeliveriesOutgoing = 7;
  u.LastTally = 1730592300;
  // Only three limits are given; the other ten rows must fall back to unlimited. The first member
  // of a Limit is the unlimited flag, the second the number.
  std::map<std::string, da::Limit> limits = {
      {"quota", da::Limit{false, 2048}},
      {"bandwidth", da::Limit{true, 0}},
      {"nemailml", da::Limit{false, 0}},
  };
  nlohmann::ordered_json v = usageWithLimits(u, limits);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys,
              ElementsAre("rows", "db_quota", "email_quota", "other_quota", "quota_without_system",
                          "email_deliveries", "email_deliveries_incoming",
                          "email_deliveries_outgoing", "last_tally"));
  ASSERT_EQ(v["rows"].size(), 13u);
  EXPECT_EQ(v["rows"].begin().key(), "bandwidth");  // byte order
  // 512 of 2048 is 25 percent. Comparing the dumped text also fixes the key order and shows that a
  // whole figure is written as 512 and not 512.0.
  EXPECT_EQ(v["rows"]["quota"].dump(), R"({"used":512,"limit":2048,"percent":25})");
  EXPECT_EQ(v["rows"]["bandwidth"].dump(), R"({"used":12.5,"limit":"unlimited","percent":0})");
  // A limit of zero is a real limit and not unlimited, but the percentage cannot be worked out by
  // division. It is given as 0 even though 3 are used.
  EXPECT_EQ(v["rows"]["nemailml"].dump(), R"({"used":3,"limit":0,"percent":0})");
  EXPECT_EQ(v["rows"]["nusers"].dump(), R"({"used":0,"limit":"unlimited","percent":0})");
  EXPECT_EQ(v["db_quota"], 1.5);
  EXPECT_EQ(v["email_deliveries_outgoing"], 7);
  EXPECT_EQ(v["last_tally"], 1730592300);
}

TEST_F(SessionRoutesTest, StateOfAUser) {
  // Two of the three lines have new=yes, one a message and one a ticket. The unread count of 2
  // expected below shows that both types count and that the line with new=no does not.
  dir_.WriteFile("directadmin/data/users/alice/tickets.list",
                 "000000001=new=yes&type=message\n000000002=new=no&type=ticket\n"
                 "000000003=new=yes&type=ticket\n",
                 0600);
  Reply r = Do("GET", "/api/session/state", SignIn("alice", "user"));
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r.text), ElementsAre("account", "domains", "features", "password_policy",
                                        "prefs", "session", "unread", "usage"));
  EXPECT_EQ(r.body["session"]["username"], "alice");
  EXPECT_EQ(r.body["account"]["username"], "alice");
  EXPECT_EQ(r.body["domains"], json({"alice.test", "alice-shop.test"}));
  EXPECT_EQ(r.body["features"]["php"], true);
  EXPECT_EQ(r.body["features"]["ssh"], false);
  EXPECT_EQ(r.body["prefs"], json({{"skin", "zorvik"}}));
  EXPECT_EQ(r.body["unread"], 2);
  EXPECT_EQ(r.body["usage"]["rows"]["quota"]["used"], 512.3);
  EXPECT_EQ(r.body["usage"]["rows"]["quota"]["limit"], 2048);
  EXPECT_EQ(r.body["usage"]["rows"]["nusers"]["limit"], "unlimited");
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's arguments at the commas.
  EXPECT_EQ(r.body["password_policy"], (json{{"Difficult", true}, {"MinLength", 6}}));

  // The policy follows the configuration at once.
  Append(CustomConf(), "enforce_difficult_passwords=0\ndifficult_password_length=20\n");
  ASSERT_TRUE(server_->Reload());
  r = Do("GET", "/api/session/state", SignIn("alice", "user"));
  EXPECT_EQ(r.body["password_policy"], (json{{"Difficult", false}, {"MinLength", 20}}));
}

// One damaged file must not cost the user the whole state: the reply stays 200 and only the part
// read from that file falls back to zero or null.
TEST_F(SessionRoutesTest, StateReadsFailSoftly) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::function<void(const json&)> check;
  };
  const std::vector<Case> cases = {
      {"no usage", [&] { std::filesystem::remove(UserFile("alice", "user.usage")); },
       [](const json& s) { EXPECT_EQ(s["usage"]["rows"]["quota"]["used"], 0); }},
      {"unreadable usage",
       [&] {
         std::filesystem::remove(UserFile("alice", "user.usage"));
         // A directory in place of the file makes the read itself fail, a different path from the
         // missing file in the row above, with the same zero figures as the result.
         std::filesystem::create_directory(UserFile("alice", "user.usage"));
       },
       [](const json& s) { EXPECT_EQ(s["usage"]["rows"]["quota"]["used"], 0); }},
      {"unreadable tickets",
       [&] { dir_.WriteFile("directadmin/data/users/alice/tickets.list", "x=%zz\n", 0600); },
       [](const json& s) { EXPECT_EQ(s["unread"], 0); }},
      {"unreadable domains",
       [&] {
         std::filesystem::remove(UserFile("alice", "domains.list"));
         std::filesystem::create_directory(UserFile("alice", "domains.list"));
       },
       [](const json& s) {
         // The key must be present with a null value. It is asserted first because reading a
         // missing key from a const json object is undefined behaviour.
         ASSERT_TRUE(s.contains("domains"));
         EXPECT_TRUE(s["domains"].is_null());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteDemoTree(dir_.path());
    c.damage();
    Reply r = Do("GET", "/api/session/state", SignIn("alice", "user"));
    ASSERT_EQ(r.code, 200) << r.text;
    c.check(r.body);
  }
}

TEST_F(SessionRoutesTest, StateOfResellersAndAdministrators) {
  Reply r = Do("GET", "/api/session/state", SignIn("resel", "reseller"));
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["reseller"]["package"], "resel_basic");
  EXPECT_EQ(r.body["reseller_usage"]["nusers"], 1);
  EXPECT_EQ(r.body["domains"], json({"resel.test"}));

  // The two missing files are handled differently: without reseller.conf the key reseller is left
  // out, while without reseller.usage the figures are still sent as zeros.
  std::filesystem::remove(UserFile("admin", "reseller.conf"));
  std::filesystem::remove(UserFile("admin", "reseller.usage"));
  r = Do("GET", "/api/session/state", SignIn("admin", "admin"));
  ASSERT_EQ(r.code, 200);
  EXPECT_FALSE(r.body.contains("reseller"));
  EXPECT_EQ(r.body["reseller_usage"]["quota"], 0);
  // An account that has no domains gives an empty array, whereas a list that could not be read
  // gives null, so a client can tell the two apart.
  EXPECT_EQ(r.body["domains"], json::array());

  // Acting as a user: the user's state, the administrator's preferences.
  dir_.WriteFile("zorvik/state/prefs/admin.json", R"({"skin":"classic"})", 0600);
  Login l = SignIn("admin", "admin");
  ASSERT_EQ(Post("/api/session/login-as/switch", l, {{"username", "alice"}}).code, 200);
  r = Do("GET", "/api/session/state", l);
  EXPECT_EQ(r.body["account"]["username"], "alice");
  EXPECT_FALSE(r.body.contains("reseller_usage"));
  // Preferences follow the real login even though the account shown is alice's.
  EXPECT_EQ(r.body["prefs"]["skin"], "classic");
}

TEST_F(SessionRoutesTest, Info) {
  Login alice = SignIn("alice", "user");
  Reply r = Do("GET", "/api/info", alice);
  ASSERT_EQ(r.code, 200);
  EXPECT_THAT(Keys(r.text), ElementsAre("build_time", "name", "ns1", "ns2", "servername",
                                        "uptime_s", "version", "webmail", "webserver"));
  EXPECT_EQ(r.body["name"], "ZorvikPanel");
  EXPECT_EQ(r.body["ns1"], "ns1.example.test");
  EXPECT_EQ(r.body["webserver"], "apache");
  EXPECT_EQ(r.body["webmail"], "roundcube");
  EXPECT_EQ(r.body["uptime_s"], 0);

  Login admin = SignIn("admin", "admin");
  r = Do("GET", "/api/info", admin);
  // An administrator gets the nine keys of a user and also crypt_native, os and stack. These are
  // the counts of 12 and 9 used further down.
  EXPECT_THAT(Keys(r.text),
              ElementsAre("build_time", "crypt_native", "name", "ns1", "ns2", "os", "servername",
                          "stack", "uptime_s", "version", "webmail", "webserver"));
  EXPECT_EQ(r.body["os"]["family"], "el");
  EXPECT_EQ(r.body["stack"]["webserver"], "apache");
  EXPECT_EQ(r.body["crypt_native"], true);

  // A lower view level keeps the administrator's keys; login-as does not.
  ASSERT_EQ(Post("/api/session/switch-level", admin, {{"level", "user"}}).code, 200);
  EXPECT_EQ(Do("GET", "/api/info", admin).body.size(), 12u);
  ASSERT_EQ(Post("/api/session/login-as/switch", admin, {{"username", "alice"}}).code, 200);
  // While acting, the account's own highest level is that of alice, so the three extra keys
  // disappear.
  EXPECT_EQ(Do("GET", "/api/info", admin).body.size(), 9u);

  // versions.txt counts only over 4096 bytes after trimming.
  Login admin2 = SignIn("admin", "admin");
  // The two sizes lie on either side of the boundary. The file has five more bytes of white space,
  // so with n = 4096 it is 4101 bytes on disk and is still left out, which shows that the limit
  // applies to the trimmed length.
  for (size_t n : {4096, 4097}) {
    dir_.WriteFile("directadmin/custombuild/versions.txt", "\n  " + std::string(n, 'v') + "\n\n",
                   0644);
    r = Do("GET", "/api/info", admin2);
    if (n == 4096) {
      EXPECT_FALSE(r.body.contains("custombuild_versions_bytes"));
    } else {
      EXPECT_EQ(r.body["custombuild_versions_bytes"], 4097);
    }
  }

  // A reload shows at once.
  Append(CustomConf(), "webmail_link=snappymail\n");
  ASSERT_TRUE(server_->Reload());
  EXPECT_EQ(Do("GET", "/api/info", alice).body["webmail"], "snappymail");
  // An empty Login carries no session, so even the short form of the information is refused.
  EXPECT_EQ(Do("GET", "/api/info", Login{}).code, 401);
}

TEST_F(SessionRoutesTest, LoginHistory) {
  Login alice = SignIn("alice", "user");
  // Without the demo's history, none.
  std::filesystem::remove(dir_.Path("directadmin/data/users/alice/login.hist"));
  Reply r = Do("GET", "/api/login-history", alice);
  ASSERT_EQ(r.code, 200);
  // A missing history is normal and gives an empty array, not null and not an error.
  EXPECT_EQ(r.body, json({{"entries", json::array()}}));

  // The key b occurs twice, and the result holds it once, with the figures of its last line: 5
  // attempts and the second host. The line for a has a count that is not a number, which becomes
  // 0, and no host, which becomes an empty string.
  dir_.WriteFile("directadmin/data/users/alice/login.hist",
                 "b=attempts=2&lastaccess=Mon%20Jan%201&lasthostaccess=192.0.2.7\n"
                 "a=attempts=x&lastaccess=yesterday\n"
                 "b=attempts=5&lastaccess=later&lasthostaccess=2001:db8::1\n",
                 0600);
  r = Do("GET", "/api/login-history", alice);
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["entries"],
            json::parse(R"([{"attempts":5,"last_access":"later","host":"2001:db8::1"},
                            {"attempts":0,"last_access":"yesterday","host":""}])"));

  // While acting as alice, alice's history.
  Login admin = SignIn("admin", "admin");
  ASSERT_EQ(Post("/api/session/login-as/switch", admin, {{"username", "alice"}}).code, 200);
  EXPECT_EQ(Do("GET", "/api/login-history", admin).body["entries"].size(), 2u);

  // A history that cannot be decoded gives 500. Unlike the state reply, which replaces a failed
  // part, this route has nothing else to send.
  dir_.WriteFile("directadmin/data/users/alice/login.hist", "a=%zz\n", 0600);
  r = Do("GET", "/api/login-history", alice);
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.body["error"]["code"], "internal");
}

}  // namespace
}  // namespace zorvik::httpapi
