/*
 * Tests the two-step setup routes end to end, from the request through user.conf to the audit log
 * and the next sign-in. The fixture keeps one stored session for alice, and its helpers build
 * enable requests whose code fits the given secret at the fixture's clock. Writes are off until a
 * test calls Configure, so the preview and read-only test leaves that call out. Tests of refusals
 * and previews compare user.conf before and after, or read its keys again, to show that nothing
 * was written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/auth/totp.h"
#include "internal/auth/verify.h"
#include "internal/da/kv.h"
#include "internal/da/services.h"
#include "testing/routetest.h"

namespace zorvik::httpapi {
namespace {

using logintest::Cookie;
using logintest::Reply;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

// Accepted by both the code check and the check on stored secrets. It is fixed so that tests can
// compare it with user.conf and search replies for it.
constexpr const char* kSecret = "JBDUJ6KNLOQU7WGFHDTLU1RE";

class TwoStepRouteTest : public logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    alice_ = Session("alice", "user");
  }
  // Computed at the fixture clock's time and not the system's, so that it fits the time the server
  // checks against. If no code can be made, the failure is recorded and an empty code is returned,
  // so the test goes on.
  std::string Code(const std::string& secret = kSecret) {
    auto code = auth::TOTPCode(secret, clock_->Now());
    EXPECT_TRUE(code);
    return code.value_or("");
  }
  // A null who stands for alice_, because a default argument cannot name a non-static member.
  Reply Enable(const json& body, const std::string& query = "", const Cookie* who = nullptr) {
    return WithCookie("POST", "/api/multi-factor-auth/enable" + query, who ? *who : alice_,
                      body.dump());
  }
  // The code is made from the same secret that is sent. A case that changes only the secret
  // therefore passes the code check and reaches the check on its stored form.
  json EnableBody(const std::string& secret = kSecret, const std::string& password = "alice-pw") {
    return {{"secret", secret}, {"code", Code(secret)}, {"password", password}};
  }
  // Reads the file anew on each call, so a test sees what the latest request left there. A read
  // error fails the test and yields an empty KV.
  da::KV AliceConf() const {
    auto kv = da::ReadKV(UserFile("alice", "user.conf"));
    EXPECT_TRUE(kv);
    return kv.value_or(da::KV());
  }

  Cookie alice_;
};

TEST_F(TwoStepRouteTest, StateAndSecret) {
  Reply state = WithCookie("GET", "/api/multi-factor-auth", alice_);
  ASSERT_EQ(state.code, 200) << state.text;
  EXPECT_EQ(state.text,
            "{\"enabled\":false,\"directadmin_enabled\":false,\"scratch_remaining\":0}\n");

  // Taken before the two generate requests and compared at the end, since handing out a secret
  // must not change the account.
  const std::string before = testing::ReadFileOrEmpty(UserFile("alice", "user.conf"));
  Reply a = WithCookie("POST", "/api/multi-factor-auth/otp/generate-secret", alice_);
  Reply b = WithCookie("POST", "/api/multi-factor-auth/otp/generate-secret", alice_);
  ASSERT_EQ(a.code, 200) << a.text;
  const std::string secret = a.body["secret"];
  EXPECT_EQ(secret.size(), 32u);
  // Two requests in a row must give different secrets, which rules out a constant or one derived
  // from the account.
  EXPECT_NE(secret, b.body["secret"]);
  // servername of the demo tree's directadmin.conf.
  EXPECT_EQ(a.body["issuer"], "ZorvikPanel server.example.test");
  // The expected URI is built with the same function the handler uses, so this checks the issuer,
  // name and secret passed in, not the URI format itself.
  EXPECT_EQ(a.body["uri"], auth::TOTPURI("ZorvikPanel server.example.test", "alice", secret));
  // Nothing is stored.
  EXPECT_EQ(testing::ReadFileOrEmpty(UserFile("alice", "user.conf")), before);
}

TEST_F(TwoStepRouteTest, EnableRefusals) {
  // With writes on, a refusal below cannot come from read-only mode.
  Configure("writes=on\n");
  // The third argument fills the session's LoginAs: the account is alice, with admin acting as
  // her.
  const Cookie admin_as_alice = Session("alice", "user", "admin");
  struct Case {
    const char* name;
    json body;
    const Cookie* who;
    int code;
    const char* message;
  };
  // Each body is right for the checks that run before the one it aims at. The wrong-code case
  // carries the correct password, for example, and the login-as case is valid throughout, so the
  // expected message points to a single check.
  const Case cases[] = {
      {"login-as", EnableBody(), &admin_as_alice, 403,
       "two-step authentication can only be changed by the account itself"},
      {"wrong password", EnableBody(kSecret, "nope"), nullptr, 403,
       "current password is incorrect"},
      {"wrong code",
       {{"secret", kSecret}, {"code", "000000"}, {"password", "alice-pw"}},
       nullptr,
       400,
       "the code does not match the secret; check the time on your phone and try again"},
      {"secret that does not decode",
       {{"secret", "not base32!"}, {"code", "123456"}, {"password", "alice-pw"}},
       nullptr,
       400,
       "the code does not match the secret; check the time on your phone and try again"},
      // Groups pass the code check but are no valid stored secret.
      {"grouped secret", EnableBody("JBSW Y3DP EHPK 3PXP JBSW Y3DP"), nullptr, 400,
       "invalid secret"},
      {"short secret", EnableBody("JBSWY3DPEHPK3PX"), nullptr, 400, "invalid secret"},
  };
  const std::string before = testing::ReadFileOrEmpty(UserFile("alice", "user.conf"));
  for (const Case& c : cases) {
    Reply got = Enable(c.body, "", c.who);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorMessage(), c.message) << c.name;
  }
  // One comparison after the loop covers all the cases, as a write by any of them would show here.
  EXPECT_EQ(testing::ReadFileOrEmpty(UserFile("alice", "user.conf")), before);
  // None of the handler's own checks answers with bad_request, so this code shows that the body
  // was turned away while it was being read, before the password was looked at.
  Reply unknown = Enable({{"secret", kSecret}, {"extra", 1}});
  EXPECT_EQ(unknown.code, 400);
  EXPECT_EQ(unknown.ErrorCode(), "bad_request");
}

TEST_F(TwoStepRouteTest, EnableDryRunAndReadOnly) {
  const std::string before = testing::ReadFileOrEmpty(UserFile("alice", "user.conf"));
  // The body is fully valid, since a preview passes the same password and code checks as a real
  // write.
  Reply dry = Enable(EnableBody(), "?dry_run=1");
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["dry_run"], true);
  EXPECT_EQ(dry.body["writes_enabled"], false);
  EXPECT_EQ(dry.body["title"], "Enable two-step authentication for alice");
  // Codes shown here would be useless: a later real request draws new ones, and the hashes of
  // these are not stored.
  EXPECT_FALSE(dry.body.contains("scratch_codes"));
  ASSERT_EQ(dry.body["changes"].size(), 1u);
  EXPECT_EQ(dry.body["changes"][0]["target"], UserFile("alice", "user.conf"));
  const std::string diff = dry.body["changes"][0]["diff"];
  EXPECT_THAT(diff, HasSubstr("+ zorvik_twostep=yes\n"));
  EXPECT_THAT(diff, HasSubstr("+ zorvik_twostep_secret=****\n"));
  // Searches the whole reply and not just the diff, so the secret may not appear in the title or
  // any other field either.
  EXPECT_THAT(dry.text, Not(HasSubstr(kSecret)));

  // The same request without dry_run passes the password and code checks and is stopped only at
  // the write. It must leave neither a changed file nor an audit entry.
  Reply ro = Enable(EnableBody());
  EXPECT_EQ(ro.code, 403);
  EXPECT_EQ(ro.ErrorCode(), "writes_disabled");
  EXPECT_EQ(testing::ReadFileOrEmpty(UserFile("alice", "user.conf")), before);
  EXPECT_TRUE(Audit("write").empty());
}

TEST_F(TwoStepRouteTest, EnableHandsOutScratchCodesOnceThenSignInTakesThem) {
  Configure("writes=on\n");
  Reply got = Enable(EnableBody());
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["ok"], true);
  EXPECT_EQ(got.body["note"],
            "Save these one-time codes somewhere safe; each works once if you lose your phone.");
  ASSERT_EQ(got.body["changes"].size(), 1u);
  EXPECT_EQ(got.body["changes"][0]["target"], UserFile("alice", "user.conf"));
  // A real write names its target but carries no diff, unlike the preview.
  EXPECT_FALSE(got.body["changes"][0].contains("diff"));
  EXPECT_THAT(got.body["result"]["backup_dir"].get<std::string>(),
              StartsWith(dir_.Path("zorvik/backups/")));
  const json& codes = got.body["scratch_codes"];
  ASSERT_EQ(codes.size(), 8u);

  // Only the hashes are stored, in the order the codes were given.
  da::KV conf = AliceConf();
  EXPECT_EQ(conf.Get("zorvik_twostep"), "yes");
  EXPECT_EQ(conf.Get("zorvik_twostep_secret"), kSecret);
  EXPECT_EQ(conf.Get("twostep_auth"), "no");
  std::vector<std::string> hashes = da::splitList(conf.Get("zorvik_twostep_scratch"));
  // Stops the test on a wrong count, because the loop below indexes both lists up to 7.
  ASSERT_EQ(hashes.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    // The pattern allows the digits 2 to 9 and the lower-case letters without "o", ten characters
    // in all.
    EXPECT_THAT(codes[i].get<std::string>(), MatchesRegex("[2-9a-np-z]{10}"));
    // Compares by position, so hashes stored in another order would fail even if all eight were
    // there.
    EXPECT_TRUE(auth::VerifyHash(codes[i].get<std::string>(), hashes[i])) << i;
  }
  EXPECT_THAT(testing::ReadFileOrEmpty(UserFile("alice", "user.conf")),
              Not(HasSubstr(codes[0].get<std::string>())));

  auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["what"], "twostep_enable");
  EXPECT_EQ(writes[0]["user"], "alice");
  EXPECT_EQ(writes[0]["ip"], logintest::kClient);
  // The audit log is searched for a plain code as well, since it outlives the one reply that may
  // show the codes.
  EXPECT_THAT(audit_sink_->Contents(), Not(HasSubstr(codes[0].get<std::string>())));

  Reply state = WithCookie("GET", "/api/multi-factor-auth", alice_);
  EXPECT_EQ(state.body,
            (json{{"enabled", true}, {"directadmin_enabled", false}, {"scratch_remaining", 8}}));

  // The sign-in now asks for the second step, and a scratch code passes once.
  Reply pending = PostLogin({{"username", "alice"}, {"password", "alice-pw"}});
  // The right password alone no longer completes the sign-in; it only reports that a second step
  // is needed.
  EXPECT_EQ(pending.body, (json{{"mfa_required", true}}));
  Reply with_scratch =
      PostLogin({{"username", "alice"}, {"password", "alice-pw"}, {"otp", codes[3]}});
  EXPECT_EQ(with_scratch.code, 200) << with_scratch.text;
  // Eight hashes were stored and one code was used, so seven remain: the sign-in removes the hash
  // it matched, which is what makes a code work once.
  EXPECT_EQ(da::splitList(AliceConf().Get("zorvik_twostep_scratch")).size(), 7u);
}

TEST_F(TwoStepRouteTest, Disable) {
  // Not enabled: only a scratch list is present.
  AppendUserConf("alice", "zorvik_twostep_scratch=$6$a$b\n");
  Configure("writes=on\n");
  Reply off = WithCookie("POST", "/api/multi-factor-auth/disable", alice_,
                         json{{"password", "alice-pw"}}.dump());
  // A leftover scratch list does not count as enabled, and the planner's not-found error comes
  // back as a 400 with its own message.
  EXPECT_EQ(off.code, 400);
  EXPECT_EQ(off.ErrorMessage(), "two-step authentication is not enabled");

  // Needed so that the following steps have something to disable. It also writes the first of the
  // two audit entries counted at the end.
  ASSERT_EQ(Enable(EnableBody()).code, 200);
  Reply wrong = WithCookie("POST", "/api/multi-factor-auth/disable", alice_,
                           json{{"password", "nope"}}.dump());
  EXPECT_EQ(wrong.code, 403);
  EXPECT_EQ(wrong.ErrorMessage(), "current password is incorrect");

  Reply dry = WithCookie("POST", "/api/multi-factor-auth/disable?dry_run=1", alice_,
                         json{{"password", "alice-pw"}}.dump());
  EXPECT_EQ(dry.body["dry_run"], true);
  EXPECT_EQ(dry.body["title"], "Disable two-step authentication for alice");
  // Writes are on here, so it is dry_run alone that keeps the setting in place.
  EXPECT_TRUE(AliceConf().Has("zorvik_twostep"));

  // An administrator acting as the account is not asked for a password.
  const Cookie admin_as_alice = Session("alice", "user", "admin");
  // The body is an empty object, so the password stays an empty string. It is never compared,
  // because the session's LoginAs is set.
  Reply done =
      WithCookie("POST", "/api/multi-factor-auth/disable", admin_as_alice, json::object().dump());
  ASSERT_EQ(done.code, 200) << done.text;
  EXPECT_EQ(done.body["ok"], true);
  da::KV conf = AliceConf();
  // All three keys have to go. A scratch list left behind would hold hashes from a setup that no
  // longer exists.
  EXPECT_FALSE(conf.Has("zorvik_twostep"));
  EXPECT_FALSE(conf.Has("zorvik_twostep_secret"));
  EXPECT_FALSE(conf.Has("zorvik_twostep_scratch"));
  EXPECT_EQ(conf.Get("twostep_auth"), "no");
  auto writes = Audit("write");
  // One entry for enabling and one for disabling; the two refused attempts and the preview add
  // none.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1]["what"], "twostep_disable");
  EXPECT_EQ(writes[1]["user"], "alice");
  // The entry keeps alice as the user and names the acting administrator separately, so the log
  // shows who really made the change.
  EXPECT_EQ(writes[1]["as"], "admin");
}

TEST_F(TwoStepRouteTest, LoginKeyRequestsAreRefused) {
  // Keeps read-only mode from being the reason for a 403 on the POST routes.
  Configure("writes=on\n");
  const std::string secret = "resel-key-secret-0123456789";
  WriteKey("resel", "script", secret);
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/multi-factor-auth"},
      {"POST", "/api/multi-factor-auth/otp/generate-secret"},
      {"POST", "/api/multi-factor-auth/enable"},
      {"POST", "/api/multi-factor-auth/disable"},
  };
  for (const auto& [method, path] : routes) {
    // No JSON body is passed, yet the answer is forbidden and not bad_request: the login-key check
    // comes before the body is read. The key's secret takes the place of the account's password.
    Reply got = WithBasic(method, path, "resel", secret);
    EXPECT_EQ(got.code, 403) << path << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), "forbidden") << path;
  }
  // The same key still signs in elsewhere.
  EXPECT_EQ(WithBasic("GET", "/t/any", "resel", secret).code, 200);
}

}  // namespace
}  // namespace zorvik::httpapi
