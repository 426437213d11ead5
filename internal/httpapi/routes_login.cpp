// Sign-in, the two-step step and sign-out.
#include "internal/httpapi/routes_login.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/brute.h"
#include "internal/auth/clock.h"
#include "internal/auth/session.h"
#include "internal/auth/totp.h"
#include "internal/auth/verify.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/kv.h"
#include "internal/da/twostep.h"
#include "internal/da/writelock.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {
namespace {

// Both limits are in bytes and apply to the whole JSON body. The code step carries a single short
// field and gets the smaller one.
constexpr size_t kLoginBodyLimit = 16384;
constexpr size_t kOTPBodyLimit = 4096;
// A scratch code's length; any other code never costs a crypt check.
constexpr size_t kScratchCodeLength = 10;

// The account's time-based secret, first found wins: the panel's own while
// its two-step sign-in is on, DirectAdmin's key, DirectAdmin's secret file.
// "" when none is found.
std::string totpSecret(const Server& s, const da::Account& a) {
  // With the panel's own two-step sign-in off, a secret of its own left in user.conf is passed
  // over and the search goes on.
  if (da::IsTrue(a.File.Get(da::kTwoStepKey))) {
    std::string own = a.File.Get(da::kTwoStepSecretKey);
    if (!own.empty()) return own;
  }
  std::string da_secret = a.File.Get("twostep_auth_secret");
  if (!da_secret.empty()) return da_secret;
  // The name becomes part of a path in the next step, so it has to be a valid user name first.
  if (!da::ValidUsername(a.Username)) return "";
  auto file = da::ReadTrimmed(s.root().User(a.Username, "twostep_auth.secret"));
  // A file that cannot be read counts as no secret. The caller then has only the scratch codes
  // left.
  return file ? *file : "";
}

// Whether `code` is one of the account's unused scratch codes; a matching
// code is removed from user.conf at once (writes switched on or not).
bool tryScratch(const Server& s, const da::Account& a, std::string_view code) {
  // Typed codes are forgiving: " ABCDE12345 " becomes "abcde12345", the form the stored hashes are
  // made from.
  const std::string typed = ToLower(TrimSpace(code));
  if (typed.size() != kScratchCodeLength) return false;
  const std::vector<std::string> hashes = da::ScratchHashes(a);
  // The index matters beyond the loop: it tells ConsumeScratchCode which of the listed hashes was
  // matched.
  for (size_t i = 0; i < hashes.size(); i++) {
    if (!auth::VerifyHash(typed, hashes[i])) continue;
    // The removal re-reads user.conf under the account's lock: of two
    // sign-ins with one code only the first succeeds. It is a direct write,
    // so it also holds the write lock: a change set planned from an older
    // user.conf cannot put the used code back.
    da::WriteLockGuard write_lock;
    auto left = da::ConsumeScratchCode(s.root(), a, static_cast<int64_t>(i));
    // If the code could not be removed, it does not count as passed. Otherwise it could be used
    // again.
    if (!left) {
      s.log().Error("consume scratch", {{"err", left.error()}});
      return false;
    }
    s.audit().Warn("scratch_code_used", {{"user", a.Username}, {"remaining", *left}});
    return true;
  }
  return false;
}

// The second step: a time-based code (each accepted once per account), else
// a scratch code.
bool secondStepPasses(const Server& s, const da::Account& a, std::string_view secret,
                      std::string_view code) {
  // Without a secret no time-based code can be right, so only a scratch code is left.
  if (!secret.empty()) {
    std::optional<int64_t> step = auth::VerifyTOTP(secret, code, s.clock().Now());
    // VerifyTOTP gives the time step the code belongs to, and the replay record accepts that step
    // once for this account. A repeated code falls through to the scratch codes, where its length
    // rules it out.
    if (step && s.totpReplay().Accept(a.Username, *step)) return true;
  }
  return tryScratch(s, a, code);
}

// The answer when a session update finds no session, for example because it was removed while the
// request was under way.
void SessionGone(ResponseWriter& w) {
  writeError(w, 401, "unauthorized", "authentication required");
}

}  // namespace

void Server::handleLogin(ResponseWriter& w, Request& r) {
  struct {
    std::string username;
    std::string password;
    std::string otp;
  } req;
  // When readJSON returns false it has already written the error reply, so nothing more may be
  // written here.
  if (!readJSON(w, r,
                BodyFields()
                    .Add("username", &req.username)
                    .Add("password", &req.password)
                    .Add("otp", &req.otp),
                kLoginBodyLimit)) {
    return;
  }
  const std::string name = TrimSpaceCopy(req.username);
  const std::string ip = clientIP(r, trust_);
  // "admin|alice" gives the login admin and the target alice. The password, the second step and
  // the failure counts below concern the login; the target comes into play only after those have
  // passed.
  const LoginName ln = splitLoginAs(name);

  // Checked before the password, so even the right one is answered with 429 while the block lasts.
  if (brute().Blocked(ip, ln.login)) {
    audit_.Warn("login_blocked", {{"user", name}, {"ip", ip}});
    writeError(w, 429, "blocked", "too many failed attempts; try again later");
    return;
  }
  if (!da::ValidUsername(ln.login) || (!ln.target.empty() && !da::ValidUsername(ln.target)) ||
      req.password.empty()) {
    brute().Fail(ip, name);
    writeError(w, 401, "unauthorized", "invalid username or password");
    return;
  }
  // Starts out as a failure, so a server without a verifier refuses every password.
  Result<void> pw = Fail(auth::ErrInvalidCredentials);
  if (verifier_ != nullptr) pw = verifier_->VerifyPassword(ln.login, req.password);
  if (!pw) {
    // Fail also tells whether the address or name is now blocked, and the audit record carries
    // that.
    const bool blocked = brute().Fail(ip, ln.login);
    audit_.Warn("login_failed", {{"user", ln.login}, {"ip", ip}, {"blocked", blocked}});
    writeError(w, 401, "unauthorized", "invalid username or password");
    return;
  }
  // The password was right, but there is no such account. The client gets the same reply as for a
  // wrong password; only the audit record gives the reason.
  auto account = da::LoadAccount(root_, ln.login);
  if (!account) {
    brute().Fail(ip, ln.login);
    audit_.Warn("login_failed",
                {{"user", ln.login}, {"ip", ip}, {"reason", "not a DirectAdmin account"}});
    writeError(w, 401, "unauthorized", "invalid username or password");
    return;
  }
  // Told only after the password was right, and not counted as a failure. The check concerns the
  // login account: a suspended target is still open to an administrator.
  if (account->Suspended) {
    writeError(w, 403, "suspended", "this account is suspended");
    return;
  }
  if (!account->Active) {
    writeError(w, 403, "inactive", "this account is inactive");
    return;
  }

  const std::string& level = account->Level.String();
  // The session is created before the second step because the pending state is stored in it. Every
  // refusal further down must therefore delete it again.
  auto created =
      sessions().Create(account->Username, level, level, ip, r.headers.Get("User-Agent"));
  if (!created) {
    writeError(w, 500, "internal", created.error().message());
    return;
  }
  const std::string token = created->ID;

  if (twoStepRequired(*account)) {
    const std::string secret = totpSecret(*this, *account);
    if (secret.empty()) {
      log_.Warn("twostep_auth enabled but no secret found", {{"user", account->Username}});
    }
    // The first of two requests: the session is kept as pending and its cookie handed out. The
    // target is not stored, so after "admin|alice" and a code sent to the OTP route the session is
    // admin's. The failure counts are not cleared yet either.
    if (req.otp.empty()) {
      auto pending = sessions().Update(token, [](auth::SessionChange& c) { c.PendingMFA = true; });
      if (!pending) return SessionGone(w);
      setSessionCookie(w, r, *pending);
      writeJSON(w, 200, nlohmann::json{{"mfa_required", true}});
      return;
    }
    // The session is deleted here since its token was never given to the client. The OTP route
    // keeps its session for another try.
    if (!secondStepPasses(*this, *account, secret, req.otp)) {
      sessions().Delete(token);
      brute().Fail(ip, ln.login);
      audit_.Warn("login_failed", {{"user", ln.login}, {"ip", ip}, {"reason", "bad otp"}});
      writeError(w, 401, "unauthorized", "invalid two-step code");
      return;
    }
  }

  if (!ln.target.empty()) {
    // The right to act as the target is checked before the target is loaded, so a login without
    // that right gets 403 whether or not the name exists.
    if (!canLoginAs(root_, *account, ln.target)) {
      sessions().Delete(token);
      writeError(w, 403, "forbidden", "cannot log in as that user");
      return;
    }
    auto target = da::LoadAccount(root_, ln.target);
    if (!target) {
      sessions().Delete(token);
      writeError(w, 404, "not_found", "target user not found");
      return;
    }
    // The session now belongs to the target, with the login kept in LoginAs. MaxLevel drops to the
    // target's level too, so the login's higher level does not stay behind in the session.
    auto acting = sessions().Update(token, [&](auth::SessionChange& c) {
      c.LoginAs = ln.login;
      c.Username = target->Username;
      c.Level = target->Level.String();
      c.MaxLevel = c.Level;
    });
    if (!acting) return SessionGone(w);
    // From here on `account` is the target, which supplies the active domain and the account part
    // of the reply.
    account = std::move(target);
  }

  const std::string domain = account->Domain;
  auto live = sessions().Update(token, [&](auth::SessionChange& c) { c.ActiveDomain = domain; });
  if (!live) return SessionGone(w);
  brute().Success(ip, ln.login);
  // The cookie is set after the last check, so a refused sign-in sends none.
  setSessionCookie(w, r, *live);
  audit_.Info(
      "login",
      {{"user", live->Username}, {"as", live->LoginAs}, {"ip", ip}, {"level", live->Level}});
  writeJSON(w, 200, sessionInfo(*live, *account));
}

void Server::handleLoginOTP(ResponseWriter& w, Request& r) {
  std::string otp;
  if (!readJSON(w, r, BodyFields().Add("otp", &otp), kOTPBodyLimit)) return;
  const std::optional<std::string> token = requestCookie(r, kSessionCookie);
  if (!token) {
    writeError(w, 401, "unauthorized", "no pending login");
    return;
  }
  const std::optional<auth::Session> sess = sessions().Get(*token);
  // A missing session and one that is already signed in get the same answer. Only a pending
  // session may take a code.
  if (!sess || !sess->PendingMFA) {
    writeError(w, 401, "unauthorized", "no pending login");
    return;
  }
  // Loaded again instead of carried over from the first step, so the secret and scratch codes are
  // those on disk now.
  auto account = da::LoadAccount(root_, sess->Username);
  if (!account) {
    writeError(w, 401, "unauthorized", "account not found");
    return;
  }
  const std::string ip = clientIP(r, trust_);
  // While the address or the name is blocked no code is looked at.
  const bool passed = !brute().Blocked(ip, account->Username) &&
                      secondStepPasses(*this, *account, totpSecret(*this, *account), otp);
  if (!passed) {
    // A try made during a block counts as a failure too. The pending session stays, so the client
    // can send another code.
    brute().Fail(ip, account->Username);
    writeError(w, 401, "unauthorized", "invalid two-step code");
    return;
  }
  const std::string domain = account->Domain;
  // The token stays the same when the session becomes a full one, so the reply sets no new cookie.
  auto live = sessions().Update(*token, [&](auth::SessionChange& c) {
    c.PendingMFA = false;
    c.ActiveDomain = domain;
  });
  if (!live) return SessionGone(w);
  brute().Success(ip, account->Username);
  audit_.Info("login", {{"user", live->Username}, {"ip", ip}, {"mfa", true}});
  writeJSON(w, 200, sessionInfo(*live, *account));
}

void Server::handleLogout(ResponseWriter& w, Request& r) {
  // Signing out succeeds in any case. Only a session that still exists leaves an audit record, and
  // the cookie is cleared even when none was sent.
  if (const std::optional<std::string> token = requestCookie(r, kSessionCookie)) {
    if (const std::optional<auth::Session> sess = sessions().Get(*token)) {
      audit_.Info("logout", {{"user", sess->Username}, {"ip", clientIP(r, trust_)}});
    }
    sessions().Delete(*token);
  }
  clearSessionCookie(w);
  writeJSON(w, 200, nlohmann::json{{"ok", true}});
}

}  // namespace zorvik::httpapi
