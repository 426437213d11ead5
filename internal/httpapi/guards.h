// The request guards and the small functions every handler and the sign-in
// share: who the request is (sessionFrom, accountFrom), level ranking, the
// "login|target" form, login-as permission, the session cookie and HTTP Basic
// credentials.
//
// Server::authenticate establishes the caller from the `zorvik_session` cookie
// or, without a live cookie session, from HTTP Basic credentials (the
// account's password or one of its login keys); it refuses sessions waiting
// for their two-step code, checks X-CSRF-Token on state-changing cookie
// requests, reloads the account (and, under login-as, the real login) on
// every request and refuses suspended accounts. It then leaves an AuthContext
// in Request::context for the handlers and the user name for the access log.
#ifndef ZORVIK_INTERNAL_HTTPAPI_GUARDS_H_
#define ZORVIK_INTERNAL_HTTPAPI_GUARDS_H_

#include <optional>
#include <string>
#include <string_view>

#include "internal/auth/session.h"
#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/root.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

inline constexpr std::string_view kSessionCookie = "zorvik_session";
inline constexpr std::string_view kCSRFHeader = "X-CSRF-Token";
inline constexpr std::string_view kBasicRealm = "ZorvikPanel";

// The refusal of canLoginAs and of a login key's restrictions is kForbidden
// ("forbidden", internal/base/result.h).

// What authenticate hands to the handler it wraps (Request::context).
struct AuthContext {
  // A copy: for a cookie request the one the store's Get returned, for a
  // Basic request one built for this request only (empty ID, never stored).
  auth::Session session;
  // The account the request acts as, freshly loaded for this request.
  da::Account account;
  // True for an HTTP Basic request.
  bool basic = false;
  // The name of the login key that signed the request in; "" otherwise.
  std::string login_key;
};

// The request's context as authenticate left it; nullptr on public routes.
AuthContext* authFrom(const Request& r);
// The request's session / account; nullptr on public routes. The session of a
// Basic request may be changed by the handler; the change lasts for that
// request only. A stored session changes only through the store's Update.
auth::Session* sessionFrom(const Request& r);
const da::Account* accountFrom(const Request& r);

// True when the request was signed in with a login key. Such a request must
// not lift its key's restrictions: it may not manage login keys or two-step
// settings nor change the account's password.
bool authenticatedByKey(const Request& r);
// For handlers of those operations: answers 403 `forbidden` and returns true
// when the request was signed in with a login key; false otherwise.
bool refuseLoginKey(ResponseWriter& w, const Request& r);
// The paths a login key never reaches (authenticate refuses them with 403
// `forbidden`): the login-key and two-step areas and the password change.
bool loginKeyForbiddenPath(std::string_view path);

// Whether the account signs in with a second step: DirectAdmin's
// `twostep_auth` or the panel's own `zorvik_twostep` is on.
bool twoStepRequired(const da::Account& a);

// "user" 1, "reseller" 2, "admin" 3; every other text (letter case matters,
// the empty text included) 0.
int levelRank(std::string_view level);
// need "admin": rank 3; "reseller": 2 or 3; "user": 1 to 3; any other need:
// always true.
bool levelAtLeast(std::string_view have, std::string_view need);

// A sign-in name split at its first "|": the login name and the target (""
// when there is none, or when the name ends in that "|").
struct LoginName {
  std::string login;
  std::string target;
};
LoginName splitLoginAs(std::string_view name);

// Ok when `actor` may act as `target`: its own name, any account for an
// administrator, a name of a reseller's users.list (exact) for a reseller.
// Otherwise kForbidden, or the error of reading the users.list. Does not
// check that the target exists.
Result<void> canLoginAs(const da::Root& root, const da::Account& actor, std::string_view target);

// The value of the first cookie named `name` in the request's Cookie headers
// (surrounding double quotes removed), or nullopt.
std::optional<std::string> requestCookie(const Request& r, std::string_view name);

// HTTP Basic credentials of the Authorization header ("Basic " in any letter
// case, then standard base64 of "user:password", split at the first ":");
// nullopt when absent or unparsable.
struct BasicCredentials {
  std::string user;
  std::string password;
};
std::optional<BasicCredentials> basicAuth(const Request& r);

// Writes the session cookie: zorvik_session=<token>; Path=/; HttpOnly;
// SameSite=Strict, with Secure when the request came over TLS. No Max-Age,
// Expires or Domain.
void setSessionCookie(ResponseWriter& w, const Request& r, const auth::Session& s);
// Writes the clearing cookie: empty value, Path=/, Max-Age=0, HttpOnly,
// SameSite=Strict, never Secure.
void clearSessionCookie(ResponseWriter& w);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_GUARDS_H_
