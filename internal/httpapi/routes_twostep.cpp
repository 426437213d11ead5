// GET /api/multi-factor-auth and the three two-step setup writes.
#include "internal/httpapi/routes_twostep.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/auth/clock.h"
#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/auth/totp.h"
#include "internal/auth/verify.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/twostep.h"
#include "internal/da/twostep_setup.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::ordered_json;

constexpr size_t kTwoStepBodyLimit = 8192;
constexpr int kScratchCodes = 8;
constexpr size_t kScratchLength = 10;

constexpr std::string_view kWrongPassword = "current password is incorrect";

// A scratch code: 10 characters of "2"-"9" and the lower-case letters other
// than "o".
Result<std::string> NewScratchCode() {
  // Twelve characters are drawn, the first ten kept and then lower-cased: "Ab3dEfGh7KmN" would
  // become "ab3defgh7k". TRY hands an error of RandomPassword to the caller.
  std::string code = TRY(auth::RandomPassword(12));
  return ToLower(std::string_view(code).substr(0, kScratchLength));
}

// Without a verifier no password matches, so the callers refuse instead of skipping the check. Any
// error from VerifyPassword counts as a mismatch too, and the client sees it as a wrong password.
bool PasswordMatches(const Server& s, const da::Account& a, std::string_view password) {
  return s.verifier() != nullptr && s.verifier()->VerifyPassword(a.Username, password).has_value();
}

}  // namespace

void Server::handleTwoStepState(ResponseWriter& w, Request& r) {
  // When this returns true the reply is already written, so the handler must return without
  // writing another.
  if (refuseLoginKey(w, r)) return;
  ordered_json out = da::TwoStepStateOf(*accountFrom(r));
  writeJSON(w, 200, out);
}

void Server::handleTwoStepSecret(ResponseWriter& w, Request& r) {
  if (refuseLoginKey(w, r)) return;
  // The secret exists only in this reply. The client sends it back to the enable route with a code
  // made from it, and it is stored there.
  auto secret = auth::NewTOTPSecret();
  if (!secret) {
    writeError(w, 500, "internal", secret.error().message());
    return;
  }
  const std::string issuer = "ZorvikPanel " + Config()->cfg.Get("servername");
  ordered_json out = ordered_json::object();
  out["issuer"] = issuer;
  out["secret"] = *secret;
  out["uri"] = auth::TOTPURI(issuer, accountFrom(r)->Username, *secret);
  writeJSON(w, 200, out);
}

void Server::handleTwoStepEnable(ResponseWriter& w, Request& r) {
  if (refuseLoginKey(w, r)) return;
  std::string secret, code, password;
  if (!readJSON(w, r,
                BodyFields().Add("secret", &secret).Add("code", &code).Add("password", &password),
                kTwoStepBodyLimit)) {
    return;
  }
  const auth::Session& session = *sessionFrom(r);
  const da::Account& account = *accountFrom(r);
  // Checked before the password, so someone acting as the account is refused even with the right
  // one. Disabling differs: it lets such a session through.
  if (!session.LoginAs.empty()) {
    writeError(w, 403, "forbidden",
               "two-step authentication can only be changed by the account itself");
    return;
  }
  if (!PasswordMatches(*this, account, password)) {
    writeError(w, 403, "forbidden", kWrongPassword);
    return;
  }
  // The secret is the one in the request, not a stored one, so a matching code shows that the
  // user's device already holds it before sign-in starts to depend on it. A secret that does not
  // decode ends in this same refusal.
  if (!auth::VerifyTOTP(secret, code, clock().Now())) {
    writeError(w, 400, "invalid",
               "the code does not match the secret; check the time on your phone and try again");
    return;
  }
  // Filled in step, so hashes[i] belongs to codes[i]. The hashes go into the change set and the
  // plain codes only into the final reply. All the hashing is done before the write lock is taken,
  // which keeps the lock short.
  std::vector<std::string> codes, hashes;
  for (int i = 0; i < kScratchCodes; ++i) {
    auto c = NewScratchCode();
    if (!c) {
      writeError(w, 500, "internal", c.error().message());
      return;
    }
    auto h = auth::HashPassword(*c);
    if (!h) {
      writeError(w, 500, "internal", h.error().message());
      return;
    }
    codes.push_back(std::move(*c));
    hashes.push_back(std::move(*h));
  }

  const WriteMode mode = writeModeOf(*this, r);
  // Takes effect only for a real write; a preview or a refused write changes nothing. It lives
  // until the handler returns, so loading, planning and applying happen under one lock.
  RequestWriteLock lock(mode.applies());
  // Planned from user.conf as it stands under the lock, not as the guard
  // loaded it, so a change made in between is kept.
  auto fresh = da::LoadAccount(root(), account.Username);
  if (!fresh) {
    writeDAError(log(), w, r, fresh.error());
    return;
  }
  // Also checks the form in which the secret would be stored. A secret typed in groups of four
  // passes VerifyTOTP above but is refused here as an invalid secret.
  auto set = da::EnableTwoStep(root(), *fresh, secret, hashes);
  if (!set) {
    WriteErrorOf(log(), w, r, set.error());
    return;
  }
  if (!mode.applies()) {
    // The preview or the read-only refusal; the codes are dropped unseen.
    commit(*this, w, r, *set, "twostep_enable", mode);
    return;
  }
  // An empty result means the reply has already been written, so neither the audit entry nor the
  // codes may follow.
  std::optional<da::ApplyResult> result = applyDirect(*this, w, r, *set, "twostep_enable");
  if (!result) return;
  // Reached only once the write has gone through. The entry names the action, the account and the
  // client address, and leaves out the secret and the codes.
  audit().Info(
      "write",
      {{"what", "twostep_enable"}, {"user", account.Username}, {"ip", clientIP(r, trust())}});
  ordered_json extra = ordered_json::object();
  extra["note"] = "Save these one-time codes somewhere safe; each works once if you lose your phone.";
  extra["scratch_codes"] = codes;
  // The preview is taken after the write: it names user.conf and shows no diff.
  writeDirectReply(w, set->Preview(), *result, *set, std::move(extra));
}

void Server::handleTwoStepDisable(ResponseWriter& w, Request& r) {
  if (refuseLoginKey(w, r)) return;
  std::string password;
  if (!readJSON(w, r, BodyFields().Add("password", &password), kTwoStepBodyLimit)) return;
  const auth::Session& session = *sessionFrom(r);
  const da::Account& account = *accountFrom(r);
  // An administrator or reseller acting as the account is not asked.
  if (session.LoginAs.empty() && !PasswordMatches(*this, account, password)) {
    writeError(w, 403, "forbidden", kWrongPassword);
    return;
  }
  // Tells the error callback which step failed, since errors from loading the account and from
  // planning both arrive there. Without it, an account that could not be found would be reported
  // as two-step sign-in not being enabled.
  bool loaded = false;
  planAndCommit(
      *this, w, r, "twostep_disable",
      [&]() -> Result<da::ChangeSet> {
        // Loaded again inside the plan, so the change is built on the current user.conf and not on
        // the copy the guard read.
        da::Account fresh = TRY(da::LoadAccount(root(), account.Username));
        loaded = true;
        return da::DisableTwoStep(root(), fresh);
      },
      [&](ResponseWriter& w, const Error& err) {
        if (!loaded) {
          WriteRefusal(w, err);
        } else if (err.Is(kNotFound)) {
          writeError(w, 400, "invalid", "two-step authentication is not enabled");
        } else {
          writeError(w, 400, "invalid", err.message());
        }
      });
}

}  // namespace zorvik::httpapi
