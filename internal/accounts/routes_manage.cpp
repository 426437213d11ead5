/*
 * Handles the requests that change existing accounts. A handler settles who the target is, reads a
 * size-limited body, checks what must be refused before planning, and passes planAndCommit a
 * lambda that builds the change set. A helper that returns nullopt, or a readJSON that returns
 * false, has already sent the reply, so the handler must return at once. The two password handlers
 * also use the commit's outcome: sessions end only after kApplied, so a dry run or a failed apply
 * leaves them alone.
 */
#include "internal/accounts/routes_manage.h"

#include <charconv>
#include <string>
#include <vector>

#include "internal/accounts/manage.h"
#include "internal/accounts/passwords.h"
#include "internal/auth/brute.h"
#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/auth/verify.h"
#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::accounts {
namespace {

using httpapi::CommitOutcome;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;

// Modify takes the largest body because it carries the limits and features as well as the plain
// fields.
constexpr size_t kModifyBodyLimit = 64 * 1024;
constexpr size_t kSmallBodyLimit = 4 * 1024;
constexpr size_t kListBodyLimit = 16 * 1024;

// Also passed to planAndCommit as the reply for planning errors, so even a plan's "ghost: not
// found" answers 400 and not 404.
void InvalidReply(ResponseWriter& w, const Error& e) {
  httpapi::writeError(w, 400, "invalid", e.message());
}

// The password policy, then the crypt string; nullopt once a reply is sent.
std::optional<std::string> CheckAndHash(const Server& s, ResponseWriter& w,
                                        const std::string& password) {
  // The policy runs before hashing, so a refused password costs no hash and is answered as 400,
  // while a failing hash is a 500.
  if (auto ok = auth::PasswordPolicyFrom(s.Config()->cfg).Check(password); !ok) {
    InvalidReply(w, ok.error());
    return std::nullopt;
  }
  auto hash = auth::HashPassword(password);
  if (!hash) {
    httpapi::writeError(w, 500, "internal", hash.error().message());
    return std::nullopt;
  }
  return std::move(*hash);
}

// The declared Content-Length; 0 when absent or not a number.
int64_t DeclaredLength(const Request& r) {
  const std::string text = r.headers.Get("Content-Length");
  // A value with a leading plus does not count as a number here. Suspend tests for 1 or more, so a
  // zero or negative length means no body.
  return ParseInt64(text, /*allow_plus=*/false).value_or(0);
}

// Serves both directions, so suspending and unsuspending are audited under the same name,
// "user_suspend".
void Suspend(Server& s, ResponseWriter& w, Request& r, bool suspend) {
  auto target = managedTarget(s, w, r);
  if (!target) return;
  std::string reason;
  // The length is tested first: an empty body is not valid JSON, so reading it would refuse a
  // request that simply gives no reason.
  if (DeclaredLength(r) >= 1 &&
      !httpapi::readJSON(w, r, httpapi::BodyFields().Add("reason", &reason), kSmallBodyLimit)) {
    return;
  }
  // Trimmed before planning, so a reason of blanks only counts as empty.
  reason = TrimSpaceCopy(reason);
  const da::Account caller = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "user_suspend",
      [&] { return SuspendUser(s.root(), caller, target->Username, suspend, reason); },
      InvalidReply);
}

}  // namespace

std::optional<da::Account> managedTarget(Server& s, ResponseWriter& w, Request& r) {
  const std::string name = r.PathValue("name");
  if (!da::ValidUsername(name)) {
    httpapi::writeError(w, 400, "invalid", "invalid username");
    return std::nullopt;
  }
  const da::Account& caller = *httpapi::accountFrom(r);
  // The caller is refused even where canLoginAs might allow it, so nobody manages their own
  // account through these routes. This comes before the load: a name outside the caller's reach
  // gets 403, and 404 is left for a managed name that does not load.
  if (name == caller.Username || !httpapi::canLoginAs(s.root(), caller, name)) {
    httpapi::writeError(w, 403, "forbidden", "not one of your users");
    return std::nullopt;
  }
  auto account = da::LoadAccount(s.root(), name);
  if (!account) {
    httpapi::writeError(w, 404, "not_found", "user not found");
    return std::nullopt;
  }
  return std::move(*account);
}

void handleModifyUser(Server& s, ResponseWriter& w, Request& r) {
  auto target = managedTarget(s, w, r);
  if (!target) return;
  // Fields the body leaves out keep their initial state, and a request with only an email leaves
  // the other settings as they are.
  ModifyUserRequest req;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("package", &req.Package)
                             .Add("email", &req.Email)
                             .Add("name", &req.Name)
                             .Add("skin", &req.Skin)
                             .Add("language", &req.Language)
                             .Add("limits", &req.Limits)
                             .Add("features", &req.Features),
                         kModifyBodyLimit)) {
    return;
  }
  const da::Account caller = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "user_modify", [&] { return ModifyUser(s.root(), caller, target->Username, req); },
      InvalidReply);
}

void handleSuspendUser(Server& s, ResponseWriter& w, Request& r) { Suspend(s, w, r, true); }
void handleUnsuspendUser(Server& s, ResponseWriter& w, Request& r) { Suspend(s, w, r, false); }

void handleResetUserPassword(Server& s, ResponseWriter& w, Request& r) {
  auto target = managedTarget(s, w, r);
  if (!target) return;
  std::string password;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("password", &password), kSmallBodyLimit)) {
    return;
  }
  auto hash = CheckAndHash(s, w, password);
  if (!hash) return;
  const std::string user = target->Username;
  const CommitOutcome done = httpapi::planAndCommit(
      s, w, r, "user_password_reset",
      [&]() -> Result<da::ChangeSet> {
        da::ChangeSet set = TRY(ResetUserPassword(s.root(), user, password, *hash));
        // Gives chpasswd the crypt string in place of the plain password, so the system login and
        // the account's files end up with the same string.
        UsePrehashedChpasswd(set, user, *hash);
        return set;
      },
      InvalidReply);
  // The old password no longer admits anyone: its sessions end too.
  if (done == CommitOutcome::kApplied) s.sessions().DeleteOthers(user, "");
}

void handleDeleteUsers(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> users;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("users", &users), kListBodyLimit)) {
    return;
  }
  const da::Account caller = *httpapi::accountFrom(r);
  // The first bad name refuses the whole request: for bob and alice sent by resel, alice fails and
  // bob is not deleted either. An empty list passes the loop and is refused by the plan.
  for (const std::string& n : users) {
    if (!da::ValidUsername(n) || n == caller.Username ||
        !httpapi::canLoginAs(s.root(), caller, n)) {
      httpapi::writeError(w, 403, "forbidden", n + " is not one of your users");
      return;
    }
  }
  httpapi::planAndCommit(
      s, w, r, "user_delete", [&] { return DeleteUser(s.root(), caller, users); }, InvalidReply);
}

void handleMoveUsers(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> users;
  std::string to;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("users", &users).Add("to", &to),
                         kListBodyLimit)) {
    return;
  }
  // The receiver is checked before the names, so a request wrong in both answers "invalid
  // reseller". Only the form is checked here; the plan decides whether the account is a reseller.
  if (!da::ValidUsername(to)) {
    httpapi::writeError(w, 400, "invalid", "invalid reseller");
    return;
  }
  for (const std::string& n : users) {
    if (!da::ValidUsername(n)) {
      httpapi::writeError(w, 400, "invalid", "invalid username " + n);
      return;
    }
  }
  httpapi::planAndCommit(
      s, w, r, "move_users", [&] { return MoveUsers(s.root(), users, to); }, InvalidReply);
}

void handleChangePassword(Server& s, ResponseWriter& w, Request& r) {
  const da::Account account = *httpapi::accountFrom(r);
  const auth::Session session = *httpapi::sessionFrom(r);
  std::string current, password;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields().Add("current", &current).Add("password", &password),
                         kSmallBodyLimit)) {
    return;
  }
  const std::string& user = account.Username;
  // A login-as session skips this block, so it needs no current password and adds nothing to the
  // failure counts.
  if (session.LoginAs.empty()) {
    // A wrong current password is a guessed password: it counts against the
    // address and the name as a failed sign-in does.
    const std::string ip = httpapi::clientIP(r, s.trust());
    // Asked before verifying, so while blocked even the right password gets 429 and a guesser
    // learns nothing.
    if (s.brute().Blocked(ip, user)) {
      httpapi::writeError(w, 429, "blocked", "too many failed attempts; try again later");
      return;
    }
    // Starts as a failure, so without a verifier the request is refused, and counted, like a wrong
    // password.
    Result<void> ok = Fail(Error("no password verifier"));
    if (s.verifier() != nullptr) ok = s.verifier()->VerifyPassword(user, current);
    if (!ok) {
      const bool blocked = s.brute().Fail(ip, user);
      s.audit().Warn("password_change_failed", {{"user", user}, {"ip", ip}, {"blocked", blocked}});
      httpapi::writeError(w, 403, "forbidden", "current password is incorrect");
      return;
    }
  }
  // Done after the current password is accepted, so a wrong one is answered as such whatever the
  // new one looks like.
  auto hash = CheckAndHash(s, w, password);
  if (!hash) return;
  const CommitOutcome done =
      httpapi::planAndCommit(s, w, r, "change_password", [&]() -> Result<da::ChangeSet> {
        da::ChangeSet set = TRY(ChangeAccountPassword(s.root(), account, password, *hash));
        const std::string bin = da::ChpasswdBin();
        // Taken by reference, so the new reason lands in the returned set and shows in the
        // preview; other commands keep theirs.
        for (da::Command& c : set.Cmds) {
          if (c.Path == bin) c.Why = "set system password (input not shown)";
        }
        return set;
      });
  // The session that made the change is spared, so the user stays signed in here and is signed out
  // elsewhere.
  if (done == CommitOutcome::kApplied) s.sessions().DeleteOthers(user, session.ID);
}

void handleApplyUserPackage(Server& s, ResponseWriter& w, Request& r) {
  const da::Account account = *httpapi::accountFrom(r);
  const std::string name = r.PathValue("name");
  // The caller's own account is the one acted for, so managedTarget is not needed; the path value
  // names a package, not a user.
  httpapi::planAndCommit(
      s, w, r, "package_apply", [&] { return ApplyUserPackage(s.root(), account, name); },
      httpapi::notFoundAs("package not found"));
}

}  // namespace zorvik::accounts
