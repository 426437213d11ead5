/*
 * Posts sign-ins, codes and sign-outs to the server and checks each result in several places: the
 * reply, the stored session, the cookie and the audit log. Accounts such as alice, bob, carol and
 * admin come from the base fixture, and tests change them by appending to user.conf. Time-based
 * codes are made from the fixture's clock, so a test moves to a fresh code by advancing that
 * clock, not by waiting. Accepted codes and failure counts are remembered between requests, which
 * makes the order of the requests within a test matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "internal/auth/password.h"
#include "internal/auth/totp.h"
#include "internal/da/writelock.h"
#include "testing/routetest.h"

namespace zorvik::httpapi {
namespace {

using logintest::kClient;
using logintest::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Shared by EnableTwoStep, which writes it to the account, and Code, which computes from it. Codes
// fit any account switched on that way.
constexpr const char* kSecret = "JBFHX9CSUMMI2IFV";

// Adds the two-step helpers to the login fixture: switching it on for an account, making a code
// and posting it with a pending session's token.
class LoginRouteTest : public logintest::LoginTest {
 protected:
  // The token of the session cookie a reply set ("" when none).
  static std::string CookieToken(const Reply& r) {
    // Only a header that begins with the session cookie's name counts. "zorvik_session=abc;
    // Path=/" gives "abc": the prefix has 15 characters and the semicolon stands at 18, so 3 are
    // taken. The clearing cookie gives "".
    std::string c = r.headers.Get("Set-Cookie");
    const std::string prefix = "zorvik_session=";
    if (c.rfind(prefix, 0) != 0) return "";
    return c.substr(prefix.size(), c.find(';') - prefix.size());
  }

  // The code for the clock's current 30-second step, or for one `step_offset` steps away. Two
  // calls without an Advance between them give the same code, and an account accepts it only once.
  std::string Code(int step_offset = 0) {
    auto code = auth::TOTPCode(kSecret, clock_->Now() + std::chrono::seconds(30 * step_offset));
    EXPECT_TRUE(code);
    return *code;
  }

  // The handlers load the account on each request, so the appended lines count from the next
  // sign-in on.
  void EnableTwoStep(const std::string& user) {
    AppendUserConf(user,
                   std::string("zorvik_twostep=yes\nzorvik_twostep_secret=") + kSecret + "\n");
  }

  Reply PostOTP(const std::string& token, const std::string& otp,
                const std::string& addr = kClient) {
    // An empty token sends no Cookie header at all, which is not the same as sending an unknown
    // token.
    Request r = Make("POST", "/api/login/otp", json{{"otp", otp}}.dump(), addr);
    if (!token.empty()) r.headers.Set("Cookie", "zorvik_session=" + token);
    return Serve(r);
  }
};

TEST_F(LoginRouteTest, SignInSetsTheCookieAndAnswersTheSession) {
  // The spaces around the name are trimmed before it is used, so the session and the audit record
  // show plain "alice".
  Reply got = PostLogin({{"username", "  alice "}, {"password", "alice-pw"}});
  ASSERT_EQ(got.code, 200) << got.text;
  const std::string token = CookieToken(got);
  ASSERT_FALSE(token.empty());
  // The whole header is compared, so an added, missing or reordered attribute fails here. Without
  // TLS there is no Secure.
  EXPECT_EQ(got.headers.Get("Set-Cookie"),
            "zorvik_session=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  auto stored = server_->sessions().Get(token);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Username, "alice");
  EXPECT_EQ(stored->Level, "user");
  // The active domain is set by the last session update of the sign-in, so finding it shows that
  // the handler ran through to its end.
  EXPECT_EQ(stored->ActiveDomain, "alice.test");
  EXPECT_EQ(stored->RemoteIP, kClient);
  EXPECT_FALSE(stored->PendingMFA);
  EXPECT_EQ(got.body["username"], "alice");
  EXPECT_EQ(got.body["csrf"], stored->CSRF);

  auto login = Audit("login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0]["user"], "alice");
  // Empty because nobody acts for another account here.
  EXPECT_EQ(login[0]["as"], "");
  EXPECT_EQ(login[0]["ip"], kClient);
  EXPECT_EQ(login[0]["level"], "user");

  // The cookie now passes the guard.
  Reply probe = WithCookie("GET", "/t/any", {token, stored->CSRF});
  EXPECT_EQ(probe.code, 200);
  EXPECT_EQ(probe.body["user"], "alice");

  // Over TLS the cookie is Secure.
  Reply tls = PostLogin({{"username", "bob"}, {"password", "bob-pw"}}, kClient, true);
  ASSERT_EQ(tls.code, 200);
  EXPECT_EQ(tls.headers.Get("Set-Cookie"),
            "zorvik_session=" + CookieToken(tls) + "; Path=/; HttpOnly; Secure; SameSite=Strict");
}

TEST_F(LoginRouteTest, SignInAsAnotherAccount) {
  // A user name as typed, with the target after the bar, and what must come of it. For refusals
  // `user` and `login_as` stay empty and are not checked.
  struct Case {
    std::string name, username, password;
    int code;
    std::string err, user, login_as;
  };
  // Makes bob inactive for the last row. It has to be written before the loop signs him in.
  AppendUserConf("bob", "account=OFF\n");
  // Suspension is judged on the login and not on the target: "admin|carol" gets in while
  // "carol|carol" does not. "alice|" has an empty target and is a plain sign-in with no LoginAs,
  // whereas "alice|alice" goes through the target step and records alice in LoginAs.
  const Case cases[] = {
      {"admin as a user", "admin|alice", "admin-pw", 200, "", "alice", "admin"},
      {"admin as a suspended user", "admin|carol", "admin-pw", 200, "", "carol", "admin"},
      {"own name as target", "alice|alice", "alice-pw", 200, "", "alice", "alice"},
      {"empty target", "alice|", "alice-pw", 200, "", "alice", ""},
      {"user as another", "alice|resel", "alice-pw", 403, "forbidden", "", ""},
      {"missing target", "admin|nobody", "admin-pw", 404, "not_found", "", ""},
      {"suspended login with a target", "carol|carol", "carol-pw", 403, "suspended", "", ""},
      {"inactive login", "bob", "bob-pw", 403, "inactive", "", ""},
  };
  for (const auto& c : cases) {
    // Counted anew for each row, because the successful rows leave their sessions behind.
    size_t before = server_->sessions().Len();
    Reply got = PostLogin({{"username", c.username}, {"password", c.password}});
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), c.err) << c.name;
    if (c.code == 200) {
      auto s = server_->sessions().Get(CookieToken(got));
      ASSERT_TRUE(s) << c.name;
      EXPECT_EQ(s->Username, c.user) << c.name;
      EXPECT_EQ(s->LoginAs, c.login_as) << c.name;
    } else {
      // A refused sign-in leaves no session behind.
      EXPECT_EQ(server_->sessions().Len(), before) << c.name;
      EXPECT_TRUE(got.headers.Get("Set-Cookie").empty()) << c.name;
    }
  }
  auto acting = Audit("login");
  ASSERT_FALSE(acting.empty());
  // The records are in sign-in order, so the first one belongs to the first row of the table.
  // Moving that row breaks these lines.
  EXPECT_EQ(acting[0]["user"], "alice");
  EXPECT_EQ(acting[0]["as"], "admin");
  EXPECT_EQ(acting[0]["level"], "user");
}

TEST_F(LoginRouteTest, RefusedSignIns) {
  // An empty `message` is not compared. An empty `audit` means that the request must add no audit
  // record.
  struct Case {
    std::string name, body;
    int code;
    std::string err, message, audit;
  };
  // "Alice" comes with alice's right password and fails for the capital letter alone. The ghost
  // row gets past the password check and fails because there is no account behind the name; its
  // reply matches that of a wrong password.
  const Case cases[] = {
      {"not JSON", "{", 400, "bad_request", "", ""},
      {"unknown field", R"({"username":"alice","password":"x","extra":1})", 400, "bad_request",
       "invalid JSON body: json: unknown field \"extra\"", ""},
      {"empty password", R"({"username":"alice","password":""})", 401, "unauthorized",
       "invalid username or password", ""},
      {"bad name", R"({"username":"Alice","password":"alice-pw"})", 401, "unauthorized",
       "invalid username or password", ""},
      {"wrong password", R"({"username":"alice","password":"nope"})", 401, "unauthorized",
       "invalid username or password", "login_failed"},
      {"no DirectAdmin account", R"({"username":"ghost","password":"ghost-pw"})", 401,
       "unauthorized", "invalid username or password", "login_failed"},
      {"suspended", R"({"username":"carol","password":"carol-pw"})", 403, "suspended",
       "this account is suspended", ""},
  };
  for (const auto& c : cases) {
    // Each row is measured against the record count from just before it, so a record too many
    // shows up in the row that caused it.
    size_t audits = Audit().size();
    Request r = Make("POST", "/api/login", c.body);
    Reply got = Serve(r);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), c.err) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message) << c.name;
    }
    auto all = Audit();
    ASSERT_EQ(all.size(), audits + (c.audit.empty() ? 0 : 1)) << c.name;
    if (!c.audit.empty()) {
      EXPECT_EQ(all.back()["msg"], c.audit) << c.name;
    }
  }
  auto failed = Audit("login_failed");
  // One record from the wrong password and one from the ghost row. Only the second has a reason,
  // and the first was not yet enough for a block.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]["user"], "alice");
  EXPECT_EQ(failed[0]["blocked"], false);
  EXPECT_EQ(failed[1]["reason"], "not a DirectAdmin account");
  EXPECT_EQ(server_->sessions().Len(), 0u);
}

TEST_F(LoginRouteTest, BlockedPerAddressAndPerUser) {
  // The user name: its failures count whatever target follows it.
  for (int i = 0; i < logintest::kUserLimit; i++) {
    std::string name = i % 2 ? "alice|bob" : "alice";
    Reply r =
        PostLogin({{"username", name}, {"password", "wrong"}}, "198.51.100." + std::to_string(i));
    EXPECT_EQ(r.code, 401);
  }
  // The failure that reaches the limit is the one that reports the block.
  EXPECT_EQ(Audit("login_failed").back()["blocked"], true);
  // The password is right and the address is new, so only the block on alice can explain the 429.
  // The record shows the name as typed, target included.
  Reply blocked = PostLogin({{"username", "alice|bob"}, {"password", "alice-pw"}}, "203.0.113.1");
  EXPECT_EQ(blocked.code, 429);
  EXPECT_EQ(blocked.ErrorCode(), "blocked");
  EXPECT_EQ(blocked.ErrorMessage(), "too many failed attempts; try again later");
  auto rec = Audit("login_blocked");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["user"], "alice|bob");
  EXPECT_EQ(rec[0]["ip"], "203.0.113.1");
  // The same address still works for bob. The block lies on alice's name, and standing behind the
  // bar as a target did not count against him.
  EXPECT_EQ(PostLogin({{"username", "bob"}, {"password", "bob-pw"}}, "203.0.113.1").code, 200);

  // The address: failures of any names, empty passwords included.
  for (int i = 0; i < logintest::kIPLimit; i++) {
    // Each name is used once, so here only the address can reach its limit. The next line meets
    // the block with bob's right password.
    PostLogin({{"username", "u" + std::to_string(i)}, {"password", ""}}, "203.0.113.7");
  }
  EXPECT_EQ(PostLogin({{"username", "bob"}, {"password", "bob-pw"}}, "203.0.113.7").code, 429);
  // A sign-in clears the records of its address and name.
  EXPECT_EQ(PostLogin({{"username", "bob"}, {"password", "x"}}, "203.0.113.8").code, 401);
  EXPECT_EQ(PostLogin({{"username", "bob"}, {"password", "bob-pw"}}, "203.0.113.8").code, 200);
}

TEST_F(LoginRouteTest, TwoStepCodeIsAcceptedOnce) {
  EnableTwoStep("alice");
  Reply first = PostLogin({{"username", "alice"}, {"password", "alice-pw"}});
  ASSERT_EQ(first.code, 200) << first.text;
  EXPECT_EQ(first.body, json({{"mfa_required", true}}));
  // The pending session already has its token, and the same token becomes the full session after
  // the code.
  const std::string pending = CookieToken(first);
  ASSERT_FALSE(pending.empty());
  // A right password alone is not recorded as a login; the record follows the second step.
  EXPECT_TRUE(Audit("login").empty());

  // Every guarded route refuses the pending cookie.
  Reply refused = WithCookie("GET", "/t/any", {pending, ""});
  EXPECT_EQ(refused.code, 401);
  EXPECT_EQ(refused.ErrorCode(), "mfa_required");

  // Kept in a variable because the same code is sent again below.
  const std::string code = Code();
  Reply done = PostOTP(pending, code);
  ASSERT_EQ(done.code, 200) << done.text;
  EXPECT_EQ(done.body["username"], "alice");
  EXPECT_TRUE(done.headers.Get("Set-Cookie").empty());  // the token stays
  auto live = server_->sessions().Get(pending);
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->PendingMFA);
  EXPECT_EQ(live->ActiveDomain, "alice.test");
  auto login = Audit("login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0]["mfa"], true);
  EXPECT_EQ(WithCookie("GET", "/t/any", {pending, live->CSRF}).code, 200);

  // The same code again, in the same 30 seconds: refused, in either route.
  Reply again = PostLogin({{"username", "alice"}, {"password", "alice-pw"}, {"otp", code}});
  // The replay record belongs to the account and not to the session, so a code spent in the OTP
  // route is refused in the sign-in too.
  EXPECT_EQ(again.code, 401);
  EXPECT_EQ(again.ErrorMessage(), "invalid two-step code");
  EXPECT_EQ(Audit("login_failed").back()["reason"], "bad otp");
  // Here the code meets a new pending session of the same account and is refused again.
  Reply second = PostLogin({{"username", "alice"}, {"password", "alice-pw"}});
  EXPECT_EQ(PostOTP(CookieToken(second), code).code, 401);
  // A wrong code in the OTP route leaves the pending session for another try.
  EXPECT_TRUE(server_->sessions().Get(CookieToken(second)));

  // The next step's code passes, in the sign-in itself.
  clock_->Advance(std::chrono::seconds(30));
  // Two-step is on for alice, the target, but only the login's setting counts. The code sent along
  // is therefore never looked at and stays unspent, which is why alice can use the same one in the
  // next request.
  Reply inline_code =
      PostLogin({{"username", "admin|alice"}, {"password", "admin-pw"}, {"otp", Code()}});
  EXPECT_EQ(inline_code.code, 200) << "admin has no two-step: " << inline_code.text;
  Reply with_code = PostLogin({{"username", "alice"}, {"password", "alice-pw"}, {"otp", Code()}});
  EXPECT_EQ(with_code.code, 200) << with_code.text;
  EXPECT_EQ(with_code.body["username"], "alice");
}

TEST_F(LoginRouteTest, PendingTargetIsNotKept) {
  EnableTwoStep("admin");
  Reply first = PostLogin({{"username", "admin|alice"}, {"password", "admin-pw"}});
  ASSERT_EQ(first.body, json({{"mfa_required", true}}));
  // The code is admin's, since the pending session belongs to the login. The target typed in the
  // first request is lost, and the session that results is admin's own.
  Reply done = PostOTP(CookieToken(first), Code());
  ASSERT_EQ(done.code, 200) << done.text;
  EXPECT_EQ(done.body["username"], "admin");
  // The code of the current step has just been spent, so the next sign-in needs a new step.
  clock_->Advance(std::chrono::seconds(30));
  Reply acting =
      PostLogin({{"username", "admin|alice"}, {"password", "admin-pw"}, {"otp", Code()}});
  // With the code in the same request nothing has to be remembered in between, so the target is
  // honoured.
  ASSERT_EQ(acting.code, 200) << acting.text;
  EXPECT_EQ(acting.body["username"], "alice");
}

TEST_F(LoginRouteTest, ScratchCodes) {
  // The hashes are made from the lower-case codes, because a typed code is put in lower case
  // before it is compared.
  auto one = auth::HashPassword("abcde12345");
  auto two = auth::HashPassword("fghij67890");
  ASSERT_TRUE(one && two);
  // Two-step on without any secret: only a scratch code passes.
  AppendUserConf("alice", "twostep_auth=yes\nzorvik_twostep_scratch=" + *one + "," + *two + "\n");

  // With no secret stored, six digits cannot pass as a time-based code, and they are too short for
  // a scratch code.
  Reply six = PostLogin({{"username", "alice"}, {"password", "alice-pw"}, {"otp", "123456"}});
  EXPECT_EQ(six.code, 401);
  // Capitals and surrounding spaces must not matter, so this is the first stored code.
  Reply used =
      PostLogin({{"username", "alice"}, {"password", "alice-pw"}, {"otp", " ABCDE12345 "}});
  EXPECT_EQ(used.code, 200) << used.text;
  auto rec = Audit("scratch_code_used");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["user"], "alice");
  EXPECT_EQ(rec[0]["remaining"], 1);
  std::string conf = testing::ReadFileOrEmpty(UserFile("alice", "user.conf"));
  // The used hash is gone from the file, the other one is untouched. The request below shows that
  // the removal also holds for the next sign-in.
  EXPECT_THAT(conf, Not(HasSubstr(*one)));
  EXPECT_THAT(conf, HasSubstr(*two));

  Reply reused =
      PostLogin({{"username", "alice"}, {"password", "alice-pw"}, {"otp", "abcde12345"}});
  EXPECT_EQ(reused.code, 401);

  // Through the OTP route as well.
  Reply pending = PostLogin({{"username", "alice"}, {"password", "alice-pw"}});
  // The OTP route uses up the remaining code, which brings the count to 0.
  EXPECT_EQ(PostOTP(CookieToken(pending), "fghij67890").code, 200);
  EXPECT_EQ(Audit("scratch_code_used").back()["remaining"], 0);
  // The warning is written whenever the password step finds two-step on and no secret, with or
  // without a code in the request. The four sign-ins above each come that way.
  EXPECT_GE(ProgramLog("twostep_auth enabled but no secret found").size(), 3u);
}

// Removing a used scratch code is a write: it waits for a writer that holds
// the write lock, so that writer's change set is never planned from a
// user.conf that still lists the code and then put back.
TEST_F(LoginRouteTest, ScratchCodeRemovalWaitsForTheWriteLock) {
  auto one = auth::HashPassword("abcde12345");
  ASSERT_TRUE(one);
  AppendUserConf("alice", "twostep_auth=yes\nzorvik_twostep_scratch=" + *one + "\n");
  // Set by the writer while it still holds the lock, so anyone who gets the lock afterwards sees
  // it as true.
  std::atomic<bool> released{false};
  std::thread writer;
  {
    std::promise<void> held;
    writer = std::thread([&] {
      da::WriteLockGuard lock;
      held.set_value();
      // Long enough for the sign-in below to reach the lock while it is still taken.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      released = true;
    });
    // The sign-in may start only when the writer really has the lock; otherwise it could get there
    // first and prove nothing.
    held.get_future().wait();
  }
  Reply used =
      PostLogin({{"username", "alice"}, {"password", "alice-pw"}, {"otp", "abcde12345"}});
  // Read straight after the reply and before the join. True means the sign-in did not finish until
  // the writer was done; after the join it would be true in any case.
  EXPECT_TRUE(released.load());
  writer.join();
  EXPECT_EQ(used.code, 200) << used.text;
}

TEST_F(LoginRouteTest, OTPRouteRefusals) {
  EnableTwoStep("alice");
  // Three ways to have no pending login: no cookie, a token the server does not know, and bob's
  // session, which is complete already.
  EXPECT_EQ(PostOTP("", Code()).ErrorMessage(), "no pending login");
  EXPECT_EQ(PostOTP("unknown", Code()).ErrorMessage(), "no pending login");
  Reply live = PostLogin({{"username", "bob"}, {"password", "bob-pw"}});
  EXPECT_EQ(PostOTP(CookieToken(live), Code()).ErrorMessage(), "no pending login");
  // The request has no cookie either, yet the answer is 400 and not 401: the body is read before
  // the session is looked up.
  Request bad = Make("POST", "/api/login/otp", R"({"code":"1"})");
  EXPECT_EQ(Serve(bad).code, 400);

  Reply pending = PostLogin({{"username", "alice"}, {"password", "alice-pw"}});
  const std::string token = CookieToken(pending);
  // An empty code is simply a wrong one in this route, whereas in the sign-in it means that no
  // code was sent yet.
  EXPECT_EQ(PostOTP(token, "").ErrorMessage(), "invalid two-step code");

  // While the address is blocked even the right code fails, and counts.
  for (int i = 0; i < logintest::kIPLimit; i++) {
    // Empty passwords count as failures of the address, and the changing names keep any single
    // name from being blocked.
    PostLogin({{"username", "x" + std::to_string(i)}, {"password", ""}}, "203.0.113.3");
  }
  // The code is right but is not looked at during the block, and the reply is the same as for a
  // wrong code.
  Reply blocked = PostOTP(token, Code(), "203.0.113.3");
  EXPECT_EQ(blocked.code, 401);
  EXPECT_EQ(blocked.ErrorMessage(), "invalid two-step code");
  // The same code passes from the default address, because the blocked try did not spend it. By
  // now alice has two failures, the empty code and the blocked try, which must stay below the
  // limit per name.
  Reply ok = PostOTP(token, Code());
  EXPECT_EQ(ok.code, 200) << ok.text;
}

TEST_F(LoginRouteTest, Logout) {
  Reply in = PostLogin({{"username", "alice"}, {"password", "alice-pw"}});
  const std::string token = CookieToken(in);
  // An empty value with Max-Age=0 makes the browser drop the cookie. Name and path are those used
  // when it was set, as otherwise it would be treated as a different cookie.
  const std::string clearing = "zorvik_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";

  Request r = Make("POST", "/api/logout");
  r.headers.Set("Cookie", "zorvik_session=" + token);
  r.tls = true;  // the clearing cookie is never Secure
  Reply out = Serve(r);
  EXPECT_EQ(out.code, 200);
  EXPECT_EQ(out.body, json({{"ok", true}}));
  EXPECT_EQ(out.headers.Get("Set-Cookie"), clearing);
  // Clearing the browser's cookie is not enough: the session must be gone on the server too, so
  // that a kept copy of the token is worthless.
  EXPECT_FALSE(server_->sessions().Get(token));
  auto rec = Audit("logout");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["user"], "alice");
  EXPECT_EQ(rec[0]["ip"], kClient);

  // Without a cookie, or with a dead one: the same reply, no record.
  for (const std::string& cookie : {std::string(), "zorvik_session=" + token}) {
    Request again = Make("POST", "/api/logout");
    if (!cookie.empty()) again.headers.Set("Cookie", cookie);
    Reply got = Serve(again);
    EXPECT_EQ(got.code, 200);
    EXPECT_EQ(got.headers.Get("Set-Cookie"), clearing);
  }
  // Still the single record of the real sign-out, since the two later requests had no session to
  // name.
  EXPECT_EQ(Audit("logout").size(), 1u);
}

}  // namespace
}  // namespace zorvik::httpapi
