/*
 * Checks the request guards at two levels: string helpers called directly, and whole requests
 * served by a fixture server. The helper tests work on plain strings or an in-memory Request. The
 * fixture tests first set up sessions, lines in user.conf, login keys or settings, then send a
 * request and compare the status, the error code and the logs; the /t/any route echoes the
 * identity that the guard settled on. State builds up within a test, such as failure counts, key
 * uses and edited account files, so the order of its requests is part of what is checked.
 */
#include "internal/httpapi/guards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/da/loginkeys_uses.h"
#include "testing/routetest.h"

namespace zorvik::httpapi {
namespace {

using logintest::BasicHeader;
using logintest::Cookie;
using logintest::kClient;
using logintest::Reply;
using ::testing::HasSubstr;

// Names match by exact case, and an unknown one ranks 0, below "user". That explains the table:
// "Admin" against "user" is 0 against 1 and fails, while "" against "anything" is 0 against 0 and
// passes, because an unknown needed level ranks 0 too.
TEST(GuardHelpers, LevelRankAndAtLeast) {
  EXPECT_EQ(levelRank("user"), 1);
  EXPECT_EQ(levelRank("reseller"), 2);
  EXPECT_EQ(levelRank("admin"), 3);
  EXPECT_EQ(levelRank("Admin"), 0);
  EXPECT_EQ(levelRank(""), 0);
  struct Case {
    std::string have, need;
    bool want;
  };
  const Case cases[] = {
      {"admin", "admin", true},    {"reseller", "admin", false}, {"reseller", "reseller", true},
      {"user", "reseller", false}, {"user", "user", true},       {"Admin", "user", false},
      {"", "user", false},         {"", "anything", true},       {"user", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(levelAtLeast(c.have, c.need), c.want) << c.have << " / " << c.need;
  }
}

// The split happens at the first bar, so "a|b|c" leaves "b|c" as the target. A trailing bar gives
// the same result as no bar, and an empty login is handed back as it is instead of being rejected
// at this step.
TEST(GuardHelpers, SplitLoginAs) {
  struct Case {
    std::string in, login, target;
  };
  const Case cases[] = {
      {"alice", "alice", ""},  {"admin|alice", "admin", "alice"},
      {"admin|", "admin", ""}, {"a|b|c", "a", "b|c"},
      {"|x", "", "x"},
  };
  for (const auto& c : cases) {
    LoginName got = splitLoginAs(c.in);
    EXPECT_EQ(got.login, c.login) << c.in;
    EXPECT_EQ(got.target, c.target) << c.in;
  }
}

TEST(GuardHelpers, CookieAndBasicParsing) {
  Request r = NewTestRequest("GET", "/");
  EXPECT_FALSE(requestCookie(r, "zorvik_session"));
  // A longer name that starts with the wanted one must not match, so this header contributes
  // nothing.
  r.headers.Add("Cookie", "a=1; zorvik_sessionx=no");
  // The search goes on into a second Cookie header, strips the quotes around the value and stops
  // at the first match, which is why "second" is not returned.
  r.headers.Add("Cookie", "zorvik_session=\"tok\"; zorvik_session=second");
  EXPECT_EQ(requestCookie(r, "zorvik_session").value_or("?"), "tok");

  struct Case {
    std::string header;
    bool ok;
    std::string user, password;
  };
  // The scheme name is matched without regard to case, and the decoded text splits at its first
  // colon: "alice:p:w" becomes user "alice" and password "p:w". An empty password is accepted, but
  // a missing colon or malformed Base64 gives no credentials at all.
  const Case cases[] = {
      {BasicHeader("alice", "p:w"), true, "alice", "p:w"},
      {"basic " + logintest::Base64("a:"), true, "a", ""},
      {"Basic " + logintest::Base64("nocolon"), false, "", ""},
      {"Basic !!!!", false, "", ""},
      {"Basic YWxpY2U6cHc", false, "", ""},  // padding missing
      {"Bearer abc", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    Request q = NewTestRequest("GET", "/");
    // The last case leaves the header out altogether, so it covers an absent header and not an
    // empty one.
    if (!c.header.empty()) q.headers.Set("Authorization", c.header);
    auto got = basicAuth(q);
    ASSERT_EQ(got.has_value(), c.ok) << c.header;
    if (got) {
      EXPECT_EQ(got->user, c.user);
      EXPECT_EQ(got->password, c.password);
    }
  }
}

// A forbidden path covers itself and what lies below it, with the match ending at a segment
// boundary: "/api/login-keys/keys" is covered, "/api/login-keysx" is not.
TEST(GuardHelpers, LoginKeyForbiddenPaths) {
  for (const char* p :
       {"/api/login-keys", "/api/login-keys/keys", "/api/login-keys/keys/x/delete",
        "/api/multi-factor-auth", "/api/multi-factor-auth/enable", "/api/change-password"}) {
    EXPECT_TRUE(loginKeyForbiddenPath(p)) << p;
  }
  for (const char* p : {"/api/login-keysx", "/api/session", "/CMD_API_LOGIN_TEST", "/api/login"}) {
    EXPECT_FALSE(loginKeyForbiddenPath(p)) << p;
  }
}

// Adds nothing to the shared fixture, which supplies server_, dir_ and the request helpers; the
// separate class only gives these tests their own suite name.
class GuardTest : public logintest::LoginTest {};

TEST_F(GuardTest, CanLoginAs) {
  struct Case {
    std::string actor, target;
    bool ok;
  };
  // An admin may act as anybody here, even as "nobody", which has no account: this check is about
  // permission, and a missing target is refused later in sign-in. A reseller reaches bob but not
  // alice, and a user reaches only their own name.
  const Case cases[] = {
      {"admin", "alice", true}, {"admin", "resel", true},  {"admin", "nobody", true},
      {"resel", "bob", true},   {"resel", "alice", false}, {"alice", "alice", true},
      {"alice", "bob", false},
  };
  for (const auto& c : cases) {
    auto actor = da::LoadAccount(server_->root(), c.actor);
    // The actor is dereferenced on the next line, so a failed load has to end the test here.
    ASSERT_TRUE(actor);
    auto got = canLoginAs(server_->root(), *actor, c.target);
    EXPECT_EQ(got.has_value(), c.ok) << c.actor << " as " << c.target;
    if (!got) {
      EXPECT_TRUE(got.error().Is(kForbidden));
    }
  }
}

TEST_F(GuardTest, CookieAndCSRF) {
  Cookie alice = Session("alice", "user");
  // The token with its first character changed (never equal to the token).
  std::string wrong = alice.csrf;
  // Swapping in 'x', or 'y' when the token already starts with 'x', keeps the length the same.
  // This case therefore fails on content alone, while the substr(1) case below covers a token of
  // the wrong length.
  wrong[0] = wrong[0] == 'x' ? 'y' : 'x';
  struct Case {
    std::string name, method, csrf;
    int code;
    std::string err;
  };
  // The exemption from the header goes by the exact method name. "OPTIONS" passes without a token,
  // whereas "options" is treated like any method that may change state.
  const Case cases[] = {
      {"GET needs no header", "GET", "", 200, ""},
      {"HEAD needs no header", "HEAD", "", 200, ""},
      {"OPTIONS needs no header", "OPTIONS", "", 200, ""},
      {"POST without header", "POST", "", 403, "csrf"},
      {"POST with wrong header", "POST", wrong, 403, "csrf"},
      {"POST with short header", "POST", alice.csrf.substr(1), 403, "csrf"},
      {"lower-case options is checked", "options", "", 403, "csrf"},
      {"POST with the token", "POST", alice.csrf, 200, ""},
      {"DELETE with the token", "DELETE", alice.csrf, 200, ""},
  };
  for (const auto& c : cases) {
    Request r = Make(c.method, "/t/any");
    // The unrelated cookie in front shows that the session is found by name and not by position.
    r.headers.Set("Cookie", "other=1; zorvik_session=" + alice.token);
    if (!c.csrf.empty()) r.headers.Set("X-CSRF-Token", c.csrf);
    Reply got = Serve(r);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), c.err) << c.name;
    if (c.err == "csrf") {
      EXPECT_EQ(got.ErrorMessage(), "missing or invalid CSRF token");
    }
  }
  // Basic requests are never asked for the header.
  Reply basic = WithBasic("POST", "/t/any", "alice", "alice-pw");
  EXPECT_EQ(basic.code, 200) << basic.text;
  EXPECT_EQ(basic.body["basic"], true);
}

// Fixes the order in which credentials are considered: a live session cookie first, then Basic,
// then a plain 401.
TEST_F(GuardTest, WhoIsAsked) {
  Cookie alice = Session("alice", "user");

  Request bare = Make("GET", "/t/any");
  Reply none = Serve(bare);
  EXPECT_EQ(none.code, 401);
  EXPECT_EQ(none.ErrorMessage(), "authentication required");
  // The challenge is sent only after Basic credentials were tried. On a bare request it would make
  // browsers open their own password dialog.
  EXPECT_FALSE(none.headers.Has("WWW-Authenticate"));

  Reply wrong = WithBasic("GET", "/t/any", "alice", "nope");
  EXPECT_EQ(wrong.code, 401);
  EXPECT_EQ(wrong.ErrorCode(), "unauthorized");
  EXPECT_EQ(wrong.ErrorMessage(), "invalid credentials");
  EXPECT_EQ(wrong.headers.Get("WWW-Authenticate"), "Basic realm=\"ZorvikPanel\"");

  // A dead cookie beside valid credentials: Basic signs in.
  Request dead = Make("GET", "/t/any");
  dead.headers.Set("Cookie", "zorvik_session=gone");
  dead.headers.Set("Authorization", BasicHeader("bob", "bob-pw"));
  Reply by_basic = Serve(dead);
  EXPECT_EQ(by_basic.code, 200);
  EXPECT_EQ(by_basic.body["user"], "bob");
  EXPECT_EQ(by_basic.body["basic"], true);

  // A live cookie wins; wrong credentials beside it are not looked at.
  Request live = Make("GET", "/t/any");
  live.headers.Set("Cookie", "zorvik_session=" + alice.token);
  live.headers.Set("Authorization", BasicHeader("bob", "wrong"));
  Reply by_cookie = Serve(live);
  EXPECT_EQ(by_cookie.code, 200);
  EXPECT_EQ(by_cookie.body["user"], "alice");
  EXPECT_EQ(by_cookie.body["basic"], false);
  // Two wrong passwords were sent in this test, alice's "nope" and bob's "wrong". A count of 2
  // would mean that Basic was evaluated even though a live cookie had already decided the request.
  EXPECT_EQ(Audit("login_failed").size(), 1u);  // the wrong credentials only

  // The access log names the user.
  WithCookie("GET", "/CMD_API_LOGIN_TEST", alice);
  auto http = ProgramLog("http");
  ASSERT_FALSE(http.empty());
  // Earlier requests may have logged lines as well, so the last entry is the one that belongs to
  // the request just served.
  EXPECT_EQ(http.back()["user"], "alice");
  EXPECT_EQ(http.back()["path"], "/CMD_API_LOGIN_TEST");
}

TEST_F(GuardTest, PendingTwoStepSessionIsRefused) {
  Cookie c = Session("alice", "user");
  // Changes the stored session behind an unchanged cookie. The token is still known to the server,
  // so the refusal comes from the flag, and its own error code lets a client tell this state from
  // a missing login.
  server_->sessions().Update(c.token, [](auth::SessionChange& ch) { ch.PendingMFA = true; });
  Reply got = WithCookie("GET", "/t/any", c);
  EXPECT_EQ(got.code, 401);
  EXPECT_EQ(got.ErrorCode(), "mfa_required");
  EXPECT_EQ(got.ErrorMessage(), "two-step authentication required");
}

// A missing account is final and ends the session. A failed read says nothing about whether the
// account exists, so it must not sign the user out.
TEST_F(GuardTest, AccountGoneEndsTheSessionButAReadErrorKeepsIt) {
  Cookie bob = Session("bob", "user");
  Cookie alice = Session("alice", "user");
  std::filesystem::remove(UserFile("bob", "user.conf"));
  Reply gone = WithCookie("GET", "/t/any", bob);
  EXPECT_EQ(gone.code, 401);
  EXPECT_EQ(gone.ErrorMessage(), "account no longer exists");
  EXPECT_FALSE(server_->sessions().Get(bob.token));

  // user.conf unreadable (a directory): 500, the session stays.
  std::filesystem::remove(UserFile("alice", "user.conf"));
  // Reading a directory as a file fails even for root, who would not be stopped by file
  // permissions, so the error occurs under whichever user runs the tests.
  std::filesystem::create_directory(UserFile("alice", "user.conf"));
  Reply broken = WithCookie("GET", "/t/any", alice);
  EXPECT_EQ(broken.code, 500);
  EXPECT_EQ(broken.ErrorCode(), "internal");
  EXPECT_TRUE(server_->sessions().Get(alice.token));
  // The client sees only the code "internal"; the cause has to be found in the program log.
  EXPECT_FALSE(ProgramLog("load account").empty());
}

TEST_F(GuardTest, SuspendedAccounts) {
  Reply direct = WithCookie("GET", "/t/any", Session("carol", "user"));
  EXPECT_EQ(direct.code, 403);
  EXPECT_EQ(direct.ErrorCode(), "suspended");
  EXPECT_EQ(direct.ErrorMessage(), "account is suspended");

  // The third argument is the real login behind the session. Suspension bars carol from signing in
  // herself, but an admin acting as her still gets through.
  Reply acted = WithCookie("GET", "/t/any", Session("carol", "user", "admin"));
  EXPECT_EQ(acted.code, 200) << acted.text;
  EXPECT_EQ(acted.body["user"], "carol");
  EXPECT_EQ(acted.body["login_as"], "admin");

  // The password is correct here, so the answer is 403 "suspended" and not the 401 given for bad
  // credentials.
  Reply basic = WithBasic("GET", "/t/any", "carol", "carol-pw");
  EXPECT_EQ(basic.code, 403);
  EXPECT_EQ(basic.ErrorCode(), "suspended");
}

TEST_F(GuardTest, RequireLevelJudgesTheStoredLevel) {
  Cookie admin_as_user = Session("admin", "admin");
  // Lowers the level in the session only, while admin's account file keeps its own. The first case
  // expects 200, which proves that the route check reads the account and ignores the session's
  // copy.
  server_->sessions().Update(admin_as_user.token, [](auth::SessionChange& c) { c.Level = "user"; });
  AppendUserConf("bob", "usertype=Admin\n");
  struct Case {
    std::string name;
    Cookie cookie;
    std::string path;
    int code;
  };
  // When an admin acts as alice, alice's level counts, so admin routes are closed for that
  // session. "Admin" with a capital ranks 0, which is too low even for the user route.
  const std::vector<Case> cases = {
      {"admin switched to user", admin_as_user, "/t/admin", 200},
      {"reseller", Session("resel", "reseller"), "/t/admin", 403},
      {"admin acting as a user", Session("alice", "user", "admin"), "/t/admin", 403},
      {"capital Admin on an admin route", Session("bob", "Admin"), "/t/admin", 403},
      {"capital Admin on a user route", Session("bob", "Admin"), "/t/user", 403},
      {"user on a user route", Session("alice", "user"), "/t/user", 200},
  };
  for (const auto& c : cases) {
    Reply got = WithCookie("GET", c.path, c.cookie);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    if (c.code == 403) {
      EXPECT_EQ(got.ErrorMessage(), "insufficient privileges") << c.name;
    }
  }
  // No session: 401 before the level is looked at.
  Request r = Make("GET", "/t/admin");
  EXPECT_EQ(Serve(r).code, 401);
}

// Permission to act as somebody is judged again on each request, not just when the session is
// made. Each part starts with a request that succeeds, so the later refusal can only come from the
// file edited in between.
TEST_F(GuardTest, LoginAsRechecksTheRealLogin) {
  // Suspended real login: refused, session kept.
  Cookie admin_as_alice = Session("alice", "user", "admin");
  EXPECT_EQ(WithCookie("GET", "/t/any", admin_as_alice).code, 200);
  // The edit is to the real login's file; alice, the account being used, stays unsuspended.
  AppendUserConf("admin", "suspended=yes\n");
  Reply suspended = WithCookie("GET", "/t/any", admin_as_alice);
  EXPECT_EQ(suspended.code, 403);
  EXPECT_EQ(suspended.ErrorCode(), "suspended");
  EXPECT_TRUE(server_->sessions().Get(admin_as_alice.token));

  // No longer allowed: the reseller lost the user.
  Cookie resel_as_bob = Session("bob", "user", "resel");
  EXPECT_EQ(WithCookie("GET", "/t/any", resel_as_bob).code, 200);
  // A blank line leaves the reseller with no users, so bob is no longer theirs.
  dir_.WriteFile("directadmin/data/users/resel/users.list", "\n", 0600);
  Reply lost = WithCookie("GET", "/t/any", resel_as_bob);
  EXPECT_EQ(lost.code, 403);
  EXPECT_EQ(lost.ErrorCode(), "forbidden");
  EXPECT_EQ(lost.ErrorMessage(), "cannot log in as that user");

  // The real login is gone: the session ends.
  std::filesystem::remove(UserFile("resel", "user.conf"));
  // This answer also shows that the earlier 403 kept the session, since an unknown token would
  // have been told "authentication required". It shows too that the real login is loaded before
  // its right to bob is checked: bob is still off the list, yet the reply is 401 and not 403.
  Reply gone = WithCookie("GET", "/t/any", resel_as_bob);
  EXPECT_EQ(gone.code, 401);
  EXPECT_EQ(gone.ErrorMessage(), "account no longer exists");
  EXPECT_FALSE(server_->sessions().Get(resel_as_bob.token));
}

TEST_F(GuardTest, BasicWithPassword) {
  struct Case {
    std::string name, user, password;
    int code;
    std::string as, login_as;
  };
  // An empty target means no target, so "alice|" has an empty login_as, but naming oneself is
  // recorded: "alice|alice" has login_as "alice". With a target given, a suspended real login gets
  // the general 401, unlike carol signing in directly, who gets 403.
  const Case cases[] = {
      {"password", "alice", "alice-pw", 200, "alice", ""},
      {"name ending in |", "alice|", "alice-pw", 200, "alice", ""},
      {"admin acting as a user", "admin|alice", "admin-pw", 200, "alice", "admin"},
      {"own name as target", "alice|alice", "alice-pw", 200, "alice", "alice"},
      {"user acting as another", "alice|bob", "alice-pw", 401, "", ""},
      {"missing target", "admin|nobody", "admin-pw", 401, "", ""},
      {"bad name", "Alice", "alice-pw", 401, "", ""},
      {"no DirectAdmin account", "ghost", "ghost-pw", 401, "", ""},
      {"wrong password", "bob", "bob-wrong", 401, "", ""},
      {"suspended login with target", "carol|carol", "carol-pw", 401, "", ""},
  };
  for (const auto& c : cases) {
    Reply got = WithBasic("GET", "/t/any", c.user, c.password);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    if (c.code == 200) {
      EXPECT_EQ(got.body["user"], c.as) << c.name;
      EXPECT_EQ(got.body["login_as"], c.login_as) << c.name;
      EXPECT_EQ(got.body["by_key"], false) << c.name;
    } else {
      EXPECT_EQ(got.headers.Get("WWW-Authenticate"), "Basic realm=\"ZorvikPanel\"") << c.name;
    }
  }
  // Only the wrong password and the bad name were counted / audited.
  auto failed = Audit("login_failed");
  // A 401 does not by itself make an audit entry. Six cases end in 401, and bob's wrong password
  // is the only one that appears here.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["user"], "bob");
  EXPECT_EQ(failed[0]["via"], "basic");
  EXPECT_EQ(failed[0]["ip"], kClient);
  // Basic sessions are never stored.
  EXPECT_EQ(server_->sessions().Len(), 0u);
}

// With the server setting off, even a correct password is refused over Basic.
TEST_F(GuardTest, BasicPasswordNeedsApiWithPassword) {
  Configure("api_with_password=0\n");
  EXPECT_EQ(WithBasic("GET", "/t/any", "alice", "alice-pw").code, 401);
}

TEST_F(GuardTest, BasicBlockedPerAddressAndPerUser) {
  // Per user name: failures from several addresses block the name, whatever
  // target follows it.
  for (int i = 0; i < logintest::kUserLimit; i++) {
    EXPECT_EQ(WithBasic("GET", "/t/any", "alice", "wrong", "198.51.100." + std::to_string(i)).code,
              401);
  }
  // The right password from an unused address is still refused, and so is the form with a target:
  // the count belongs to the login in front of the bar. Bob then succeeds from that same address,
  // so the block did not spread to it.
  EXPECT_EQ(WithBasic("GET", "/t/any", "alice", "alice-pw", "203.0.113.1").code, 401);
  EXPECT_EQ(WithBasic("GET", "/t/any", "alice|alice", "alice-pw", "203.0.113.1").code, 401);
  EXPECT_EQ(WithBasic("GET", "/t/any", "bob", "bob-pw", "203.0.113.1").code, 200);

  // Per address: failures for several names block the address.
  for (int i = 0; i < logintest::kIPLimit; i++) {
    WithBasic("GET", "/t/any", "nobody" + std::to_string(i), "wrong", "203.0.113.9");
  }
  EXPECT_EQ(WithBasic("GET", "/t/any", "bob", "bob-pw", "203.0.113.9").code, 401);
  // Bob's refusal one line above was due to the address; from another one his name and password
  // are accepted.
  EXPECT_EQ(WithBasic("GET", "/t/any", "bob", "bob-pw", "203.0.113.8").code, 200);
}

// Basic has no place for a second factor, so a password alone is refused once two-step is on.
// Either of two account settings turns that on, and it can be lifted per account, as for alice, or
// by the server setting, as for bob.
TEST_F(GuardTest, BasicPasswordWithTwoStepOn) {
  AppendUserConf("alice", "zorvik_twostep=yes\nzorvik_twostep_secret=JBFHX9CSUMMI2IFV\n");
  EXPECT_EQ(WithBasic("GET", "/t/any", "alice", "alice-pw").code, 401);
  AppendUserConf("alice", "api_with_password=yes\n");
  EXPECT_EQ(WithBasic("GET", "/t/any", "alice", "alice-pw").code, 200);

  AppendUserConf("bob", "twostep_auth=yes\n");
  EXPECT_EQ(WithBasic("GET", "/t/any", "bob", "bob-pw").code, 401);
  Configure("api_with_password_skip_2fa=1\n");
  EXPECT_EQ(WithBasic("GET", "/t/any", "bob", "bob-pw").code, 200);
  // No failure was counted for these refusals.
  EXPECT_TRUE(Audit("login_failed").empty());
}

TEST_F(GuardTest, BasicWithLoginKey) {
  const std::string secret = "k3y-secret-0123456789abcdef";
  WriteKey("admin", "script", secret);
  WriteKey("admin", "reader", "reader-secret-0123456789", "client_read_only=yes\n");
  WriteKey("admin", "domains", "domains-secret-0123456789", "commands=cmd_api_login_test\n");
  WriteKey("admin", "other", "other-secret-0123456789", "ips=10.0.0.0/8\n");
  // Both probes admit any signed-in account, so a 403 from them comes from the rule about paths
  // closed to keys and not from the account's level.
  server_->Register("/api/multi-factor-auth/probe", Guard::kAny, "",
                    [](ResponseWriter& w, Request&) { writeJSON(w, 200, nlohmann::json{}); });
  // The password change is the accounts folder's route; its guard is the
  // core's, so a probe under its pattern shows the refusal.
  server_->Register("POST /api/change-password", Guard::kAny, "",
                    [](ResponseWriter& w, Request&) { writeJSON(w, 200, nlohmann::json{}); });

  struct Case {
    std::string name, method, path, user, secret;
    int code;
  };
  // The two refusal codes differ in meaning. A key whose own limits exclude the request counts as
  // no valid credential and gives 401, as with the read-only key on POST. A key that is accepted
  // but used on a path closed to keys gives 403. The command limit is compared without regard to
  // case, since "cmd_api_login_test" admits /CMD_API_LOGIN_TEST.
  const Case cases[] = {
      {"key", "GET", "/t/any", "admin", secret, 200},
      {"key on POST", "POST", "/t/any", "admin", secret, 200},
      {"key acting as a user", "GET", "/t/any", "admin|alice", secret, 200},
      {"read-only key on GET", "GET", "/t/any", "admin", "reader-secret-0123456789", 200},
      {"read-only key on POST", "POST", "/t/any", "admin", "reader-secret-0123456789", 401},
      {"command key on its command", "GET", "/CMD_API_LOGIN_TEST", "admin",
       "domains-secret-0123456789", 200},
      {"command key on an API route", "GET", "/t/any", "admin", "domains-secret-0123456789", 401},
      {"key for other addresses", "GET", "/t/any", "admin", "other-secret-0123456789", 401},
      {"key of another account", "GET", "/t/any", "resel", secret, 401},
      {"key cannot manage keys", "GET", "/api/login-keys/keys", "admin", secret, 403},
      {"key cannot change two-step", "POST", "/api/multi-factor-auth/probe", "admin", secret, 403},
      {"key cannot change the password", "POST", "/api/change-password", "admin", secret, 403},
  };
  for (const auto& c : cases) {
    Reply got = WithBasic(c.method, c.path, c.user, c.secret);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    if (c.code == 403) {
      EXPECT_EQ(got.ErrorCode(), "forbidden") << c.name;
    }
    // Only the /t/any reply carries these two fields, so other successful routes are judged by
    // status alone.
    if (c.code == 200 && c.path == "/t/any") {
      EXPECT_EQ(got.body["by_key"], true) << c.name;
      EXPECT_EQ(got.body["basic"], true) << c.name;
    }
  }
  auto used = Audit("api_key_login");
  ASSERT_FALSE(used.empty());
  // The first entry belongs to the first row of the table, so that row has to stay a plain use of
  // "script" on /t/any.
  EXPECT_EQ(used[0]["user"], "admin");
  EXPECT_EQ(used[0]["key"], "script");
  EXPECT_EQ(used[0]["ip"], kClient);
  EXPECT_EQ(used[0]["path"], "/t/any");
  // The password still works for what keys may not do.
  Reply pw = WithBasic("GET", "/api/login-keys/keys", "admin", "admin-pw");
  // Only the guard's decision matters here, so whatever status the route itself gives is accepted
  // as long as it is not a refusal.
  EXPECT_NE(pw.code, 403);
  EXPECT_NE(pw.code, 401);
}

// A key works only while both the account's switch and the server's switch allow it. Both accounts
// hold the same secret under the same key name, so a difference in outcome comes from the
// switches.
TEST_F(GuardTest, LoginKeySwitches) {
  const std::string secret = "k3y-secret-0123456789abcdef";
  WriteKey("admin", "script", secret);
  WriteKey("alice", "script", secret);
  // alice's login_keys feature is off in the demo tree.
  EXPECT_EQ(WithBasic("GET", "/t/any", "alice", secret).code, 401);
  EXPECT_EQ(WithBasic("GET", "/t/any", "admin", secret).code, 200);
  AppendUserConf("alice", "login_keys=ON\n");
  EXPECT_EQ(WithBasic("GET", "/t/any", "alice", secret).code, 200);
  // The server's switch off: no key is tried.
  Configure("login_keys=0\n");
  // The server setting overrides the account's own: alice still has login_keys=ON and is refused
  // all the same.
  EXPECT_EQ(WithBasic("GET", "/t/any", "admin", secret).code, 401);
  EXPECT_EQ(WithBasic("GET", "/t/any", "alice", secret).code, 401);
}

TEST_F(GuardTest, LoginKeyUseLimitAndShortSecrets) {
  WriteKey("admin", "once", "once-secret-0123456789", "max_uses=2\n");
  EXPECT_EQ(WithBasic("GET", "/t/any", "admin", "once-secret-0123456789").code, 200);
  // A refused request takes no use.
  EXPECT_EQ(WithBasic("GET", "/t/any", "admin|nobody", "once-secret-0123456789").code, 401);
  EXPECT_EQ(WithBasic("GET", "/t/any", "admin", "once-secret-0123456789").code, 200);
  EXPECT_EQ(WithBasic("GET", "/t/any", "admin", "once-secret-0123456789").code, 401);
  auto uses = da::LoginKeyUses(server_->root(), "admin", "once");
  ASSERT_TRUE(uses);
  // Four requests were made and two succeeded. The last one, refused at the limit, did not raise
  // the count to 3.
  EXPECT_EQ(*uses, 2);

  // A 15-byte secret is never a key.
  WriteKey("admin", "short", "fifteen-bytes!!");
  // Together with the 16-byte key below, this pins the minimum length: both keys are written the
  // same way, and one byte decides between 401 and 200.
  EXPECT_EQ(WithBasic("GET", "/t/any", "admin", "fifteen-bytes!!").code, 401);
  WriteKey("admin", "sixteen", "sixteen-bytes!!!");
  EXPECT_EQ(WithBasic("GET", "/t/any", "admin", "sixteen-bytes!!!").code, 200);
}

}  // namespace
}  // namespace zorvik::httpapi
