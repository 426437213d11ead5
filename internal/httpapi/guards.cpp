/*
 * Settles who a request is and what it may do before its handler runs. authenticate takes a live
 * cookie session, or else passes Basic credentials to basicLogin; it then checks the pending
 * second step, the CSRF token, the accounts and their suspension. On success it stores an
 * AuthContext in the request and calls the next handler, and the accessors read that context back.
 * requireLevel puts a rank check behind authenticate. A guard that refuses writes the reply itself
 * and does not call the next handler.
 */
#include "internal/httpapi/guards.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "internal/auth/brute.h"
#include "internal/auth/clock.h"
#include "internal/auth/session.h"
#include "internal/auth/totp.h"
#include "internal/auth/verify.h"
#include "internal/base/base64.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/loginkeys.h"
#include "internal/da/loginkeys_uses.h"
#include "internal/da/twostep.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {
namespace {

constexpr std::string_view kKeyForbidden = "not allowed with a login key";

// A login key that matched the presented secret.
struct KeyMatch {
  da::LoginKeyCheck check;
  // 0 means no limit; basicLogin takes a use only when this is above 0.
  int64_t max_uses = 0;
};

// The methods that need no CSRF token. The comparison is exact, so "get" in lower case counts as
// state-changing.
bool SafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// Changes only the bytes a to z, independent of the locale; all other bytes stay as they are.
std::string UpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// An entry in Features decides even when it is false; the account file is asked only when there is
// no entry.
bool LoginKeysFeature(const da::Account& a) {
  auto it = a.Features.find("login_keys");
  if (it != a.Features.end()) return it->second;
  return da::IsTrue(a.File.Get("login_keys"));
}

// The first usable key of `user` for the client address whose hash matches
// `secret`; keys that used up their `max_uses` are passed over.
std::optional<KeyMatch> verifyLoginKey(const Server& s, std::string_view user,
                                       std::string_view secret, std::string_view ip) {
  // A secret under 16 bytes is never tried as a key, so no key is read for it.
  if (secret.size() < 16) return std::nullopt;
  auto candidates = da::LoginKeyCandidates(s.root(), user, ip);
  if (!candidates) return std::nullopt;
  for (const da::LoginKeyCandidate& c : *candidates) {
    if (c.MaxUses > 0) {
      auto used = da::LoginKeyUses(s.root(), user, c.Name);
      // A count that cannot be read passes the key over, just like a used-up one. This is only a
      // first look; TakeLoginKeyUse makes the binding decision at the end of the sign-in.
      if (!used || *used >= c.MaxUses) continue;
    }
    if (auth::VerifyHash(secret, c.Hash)) return KeyMatch{c.Meta, c.MaxUses};
  }
  return std::nullopt;
}

// The HTTP Basic sign-in with the account's password or one of its login
// keys. Every error means "refused"; the caller answers them all alike.
// `key_name` receives the name of the key that signed in ("" for a password).
Result<auth::Session> basicLogin(const Server& s, const Request& r, std::string_view name,
                                 std::string_view password, std::string* key_name) {
  const std::string ip = clientIP(r, s.trust());
  const LoginName ln = splitLoginAs(name);
  // Failures count against the login name, not the target: "admin|bob" is looked up as "admin".
  if (s.brute().Blocked(ip, ln.login)) return Fail(Error("blocked"));
  // Both names are checked before they are used to load accounts. An empty target is fine and
  // means a plain sign-in.
  if (!da::ValidUsername(ln.login) || (!ln.target.empty() && !da::ValidUsername(ln.target))) {
    s.brute().Fail(ip, name);
    return Fail(auth::ErrInvalidCredentials);
  }
  const auto snap = s.Config();
  const da::Config& cfg = snap->cfg;

  // Passwords are taken only while `api_with_password` allows them, keys only
  // while `login_keys` does.
  Result<void> pw = Fail(auth::ErrInvalidCredentials);
  // pw starts out as a refusal, so with passwords switched off or no verifier the secret goes
  // straight on to the login keys.
  if (cfg.Bool("api_with_password") && s.verifier() != nullptr) {
    pw = s.verifier()->VerifyPassword(ln.login, password);
  }
  std::optional<KeyMatch> key;
  if (!pw) {
    if (cfg.Bool("login_keys")) key = verifyLoginKey(s, ln.login, password, ip);
    if (!key) {
      s.brute().Fail(ip, ln.login);
      s.audit().Warn("login_failed", {{"user", ln.login}, {"ip", ip}, {"via", "basic"}});
      // The caller gets the password's error even when a key was tried too.
      return Fail(pw.error());
    }
  }

  auto account = da::LoadAccount(s.root(), ln.login);
  // A suspended login is refused here only when it wants to act as someone else. Without a target
  // it passes, and authenticate then answers 403 "suspended" instead of 401.
  if (!account || !account->Active || (!ln.target.empty() && account->Suspended)) {
    return Fail(auth::ErrInvalidCredentials);
  }
  if (key) {
    if (!LoginKeysFeature(*account)) return Fail(kForbidden);
    if (key->check.ReadOnly && r.method != "GET" && r.method != "HEAD") {
      return Fail(kForbidden);
    }
    // No Commands list means no restriction by path. With one, "/api/thing" loses its leading
    // slash and is looked up as "API/THING", so the entries have to be in upper case.
    if (key->check.Commands) {
      std::string_view path = r.path();
      if (!path.empty() && path.front() == '/') path.remove_prefix(1);
      if (!key->check.Commands->contains(UpperASCII(path))) return Fail(kForbidden);
    }
  } else if (twoStepRequired(*account) && !cfg.Bool("api_with_password_skip_2fa") &&
             !account->File.Bool("api_with_password")) {
    // Basic has no room for a second step, so a password alone is refused for a two-step account
    // unless the panel setting or the account's own lets it through. Login keys do not pass
    // through this check.
    return Fail(auth::ErrInvalidCredentials);
  }

  s.brute().Success(ip, ln.login);
  if (key) {
    s.audit().Info(
        "api_key_login",
        {{"user", ln.login}, {"key", key->check.Name}, {"ip", ip}, {"path", r.log_path()}});
  }

  auth::Session sess;
  sess.Username = ln.login;
  sess.Level = account->Level.String();
  sess.MaxLevel = sess.Level;
  sess.RemoteIP = ip;
  if (!ln.target.empty()) {
    // From here on the session carries the target's name and level, so an administrator acting as
    // a user has only that user's rank. The real login stays in LoginAs.
    TRY(canLoginAs(s.root(), *account, ln.target));
    da::Account target = TRY(da::LoadAccount(s.root(), ln.target));
    sess.LoginAs = ln.login;
    sess.Username = target.Username;
    sess.Level = target.Level.String();
    sess.MaxLevel = sess.Level;
  }
  if (key) {
    // Done last, so that a sign-in refused further up, for example by canLoginAs, does not spend a
    // use.
    if (key->max_uses > 0) {
      // Taken under the key's lock: of two sign-ins at once only one gets a
      // key's last use.
      auto took = da::TakeLoginKeyUse(s.root(), ln.login, key->check.Name, key->max_uses);
      if (!took) {
        s.log().Error("count login key use",
                      {{"user", ln.login}, {"key", key->check.Name}, {"err", took.error()}});
        return Fail(took.error());
      }
      // The key had a use left when verifyLoginKey looked, but another sign-in has taken it since.
      if (!*took) return Fail(auth::ErrInvalidCredentials);
    }
    *key_name = key->check.Name;
  }
  return sess;
}

}  // namespace

// The cast is unchecked, so whatever is put into Request::context must be an AuthContext.
AuthContext* authFrom(const Request& r) { return static_cast<AuthContext*>(r.context.get()); }

auth::Session* sessionFrom(const Request& r) {
  AuthContext* c = authFrom(r);
  return c ? &c->session : nullptr;
}

const da::Account* accountFrom(const Request& r) {
  AuthContext* c = authFrom(r);
  return c ? &c->account : nullptr;
}

bool authenticatedByKey(const Request& r) {
  AuthContext* c = authFrom(r);
  return c != nullptr && !c->login_key.empty();
}

bool refuseLoginKey(ResponseWriter& w, const Request& r) {
  if (!authenticatedByKey(r)) return false;
  writeError(w, 403, "forbidden", kKeyForbidden);
  return true;
}

// Matches whole path segments: "/api/login-keys/3" is under "/api/login-keys", while
// "/api/login-keys-x" is not.
bool loginKeyForbiddenPath(std::string_view path) {
  auto under = [&](std::string_view prefix) {
    return path == prefix ||
           (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
  };
  return under("/api/login-keys") || under("/api/multi-factor-auth") ||
         under("/api/change-password");
}

bool twoStepRequired(const da::Account& a) {
  return a.TwoStepAuth || da::IsTrue(a.File.Get(da::kTwoStepKey));
}

int levelRank(std::string_view level) {
  if (level == da::kLevelUser) return 1;
  if (level == da::kLevelReseller) return 2;
  if (level == da::kLevelAdmin) return 3;
  return 0;
}

// An unknown level in `have` ranks 0 and so fails every known need.
bool levelAtLeast(std::string_view have, std::string_view need) {
  const int want = levelRank(need);
  if (want == 0) return true;
  return levelRank(have) >= want;
}

// Later bars stay in the target: "a|b|c" gives "a" and "b|c".
LoginName splitLoginAs(std::string_view name) {
  const size_t bar = name.find('|');
  if (bar == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

Result<void> canLoginAs(const da::Root& root, const da::Account& actor, std::string_view target) {
  if (target == actor.Username) return Ok();
  const std::string& level = actor.Level.String();
  if (level == da::kLevelAdmin) return Ok();
  if (level == da::kLevelReseller) {
    // A failed read leaves through TRY with its own error, which authenticate tells apart from
    // kForbidden and answers with a 500.
    const std::vector<std::string> users = TRY(da::UsersOf(root, actor.Username));
    if (std::find(users.begin(), users.end(), target) != users.end()) return Ok();
  }
  // Plain users and unknown levels end here too, as does a reseller whose list lacks the target.
  return Fail(kForbidden);
}

std::optional<std::string> requestCookie(const Request& r, std::string_view name) {
  for (const std::string& line : r.headers.Values("Cookie")) {
    for (const std::string& part : Split(line, ";")) {
      std::string_view p = TrimSpace(part);
      const size_t eq = p.find('=');
      // Only the first "=" separates name and value, so a value may itself contain "=". Parts
      // without one are skipped.
      if (eq == std::string_view::npos || TrimSpace(p.substr(0, eq)) != name) continue;
      std::string_view v = TrimSpace(p.substr(eq + 1));
      // The size check keeps a lone double quote from being taken for both the opening and the
      // closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::optional<BasicCredentials> basicAuth(const Request& r) {
  const std::string h = r.headers.Get("Authorization");
  constexpr std::string_view kPrefix = "basic ";
  if (h.size() < kPrefix.size() || ToLower(h.substr(0, kPrefix.size())) != kPrefix) {
    return std::nullopt;
  }
  auto decoded = DecodeBase64(std::string_view(h).substr(kPrefix.size()));
  if (!decoded) return std::nullopt;
  // The first colon splits, so a password may contain more of them: "bob:a:b" gives "bob" and
  // "a:b".
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

void setSessionCookie(ResponseWriter& w, const Request& r, const auth::Session& s) {
  std::string c = std::string(kSessionCookie) + "=" + s.ID + "; Path=/; HttpOnly";
  if (r.tls) c += "; Secure";
  c += "; SameSite=Strict";
  w.Header().Add("Set-Cookie", std::move(c));
}

void clearSessionCookie(ResponseWriter& w) {
  w.Header().Add("Set-Cookie",
                 std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

Handler Server::authenticate(Handler next) const {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    auto ctx = std::make_shared<AuthContext>();

    // A live cookie session wins; Basic credentials beside it are not read.
    std::optional<auth::Session> sess;
    if (std::optional<std::string> token = requestCookie(r, kSessionCookie)) {
      sess = sessions().Get(*token);
    }
    if (!sess) {
      if (std::optional<BasicCredentials> cred = basicAuth(r)) {
        auto got = basicLogin(*this, r, cred->user, cred->password, &ctx->login_key);
        if (!got) {
          // Sent only when Basic credentials were presented and refused. The 401 for a request
          // without credentials leaves it out, as browsers answer this header with a password
          // prompt of their own.
          w.Header().Set("WWW-Authenticate", "Basic realm=\"" + std::string(kBasicRealm) + "\"");
          writeError(w, 401, "unauthorized", "invalid credentials");
          return;
        }
        sess = std::move(*got);
        ctx->basic = true;
      }
    }
    if (!sess) {
      writeError(w, 401, "unauthorized", "authentication required");
      return;
    }
    if (sess->PendingMFA) {
      writeError(w, 401, "mfa_required", "two-step authentication required");
      return;
    }
    // Browsers attach cookies on their own, so a cookie request that may change state must also
    // prove itself with the header. Basic requests have no stored token to compare with.
    if (!ctx->basic && !SafeMethod(r.method)) {
      const std::string header = r.headers.Get(kCSRFHeader);
      // An empty value on either side refuses; otherwise a missing header would equal a session
      // without a token.
      if (header.empty() || sess->CSRF.empty() || !auth::ConstantTimeEqual(header, sess->CSRF)) {
        writeError(w, 403, "csrf", "missing or invalid CSRF token");
        return;
      }
    }

    // Only a missing account ends the session; a read failure keeps it.
    auto load = [&](const std::string& name) -> std::optional<da::Account> {
      // On failure the reply is written in here, so callers simply return when they get nullopt.
      auto a = da::LoadAccount(root_, name);
      if (a) return std::move(*a);
      if (IsNotExist(a.error())) {
        // A Basic session was never stored, so there is nothing to delete for it.
        if (!ctx->basic) sessions().Delete(sess->ID);
        writeError(w, 401, "unauthorized", "account no longer exists");
      } else {
        log_.Error("load account", {{"user", name}, {"err", a.error()}});
        writeError(w, 500, "internal", "cannot read account");
      }
      return std::nullopt;
    };
    std::optional<da::Account> account = load(sess->Username);
    if (!account) return;

    // Under login-as only the real login's suspension counts, so a suspended target can still be
    // worked on.
    if (!sess->LoginAs.empty()) {
      // Acting as another account: the real login must still exist, be
      // unsuspended and be allowed to act as the target, on every request.
      // (A Basic request checked this in its sign-in a moment ago.)
      if (!ctx->basic) {
        std::optional<da::Account> real = load(sess->LoginAs);
        if (!real) return;
        if (real->Suspended) {
          writeError(w, 403, "suspended", "account is suspended");
          return;
        }
        if (auto allowed = canLoginAs(root_, *real, account->Username); !allowed) {
          // kForbidden is a clear no; any other error means the permission could not be
          // determined.
          if (allowed.error().Is(kForbidden)) {
            writeError(w, 403, "forbidden", "cannot log in as that user");
          } else {
            log_.Error("login-as check", {{"user", sess->LoginAs}, {"err", allowed.error()}});
            writeError(w, 500, "internal", "cannot read account");
          }
          return;
        }
      }
    } else if (account->Suspended) {
      writeError(w, 403, "suspended", "account is suspended");
      return;
    }

    // Applies to every login key, even one whose Commands list names such a path.
    if (!ctx->login_key.empty() && loginKeyForbiddenPath(r.path())) {
      writeError(w, 403, "forbidden", kKeyForbidden);
      return;
    }

    // Has to come before the move below, which empties *sess. The context is set last, so a
    // handler that finds one has a caller who passed all the checks.
    r.SetAuthUser(sess->Username);
    ctx->session = std::move(*sess);
    ctx->account = std::move(*account);
    r.context = std::move(ctx);
    next(w, r);
  };
}

Handler Server::requireLevel(std::string level, Handler next) const {
  // authenticate is already included, so a route needs only this wrapper. The level compared is
  // that of the account acted as, not that of the real login.
  return authenticate(
      [level = std::move(level), next = std::move(next)](ResponseWriter& w, Request& r) {
        const da::Account* a = accountFrom(r);
        if (a == nullptr || !levelAtLeast(a->Level.String(), level)) {
          writeError(w, 403, "forbidden", "insufficient privileges");
          return;
        }
        next(w, r);
      });
}

}  // namespace zorvik::httpapi
