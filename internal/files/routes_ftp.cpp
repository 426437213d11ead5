/*
 * Turns requests about an account's FTP logins into calls on the FTP account functions, and their
 * results into JSON replies. The three handlers that write read a size-limited body, then hand
 * planAndCommit an action name and a lambda that builds the change. Those that take a password
 * hash it first, so the plan only ever holds the hash. A helper that fails has already sent the
 * reply, so its caller just returns.
 */
#include "internal/files/routes_ftp.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/files/ftp.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::files {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using httpapi::writeError;
using nlohmann::ordered_json;

constexpr size_t kCreateBodyLimit = 16384;
constexpr size_t kLoginBodyLimit = 4096;

// The policy check and the hash of a new password; nullopt after the reply
// when either fails.
std::optional<std::string> NewHash(const Server& s, ResponseWriter& w, const std::string& pw) {
  // Policy before hash: a password the policy refuses is the caller's mistake (400), a hash that
  // cannot be made is the server's (500).
  auto ok = auth::PasswordPolicyFrom(s.Config()->cfg).Check(pw);
  if (!ok) {
    writeError(w, 400, "invalid", ok.error().message());
    return std::nullopt;
  }
  auto hash = auth::HashPassword(pw);
  if (!hash) {
    writeError(w, 500, "internal", hash.error().message());
    return std::nullopt;
  }
  return *hash;
}

}  // namespace

void handleFTPList(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto list = ListFTPAccounts(s.root(), account);
  if (!list) {
    writeError(w, 500, "internal", list.error().message());
    return;
  }
  ordered_json reply = ordered_json::object();
  reply["accounts"] = ordered_json::array();
  for (const FTPAccount& a : *list) reply["accounts"].push_back(a);
  // No ftp key in user.conf imposes no limit, as creation treats it.
  auto it = account.Limits.find("ftp");
  if (it == account.Limits.end() || it->second.Unlimited) {
    reply["limit"] = "unlimited";
  } else if (double v = it->second.Value; v == std::floor(v) && std::fabs(v) < 9e15) {
    // Whole numbers go out as JSON integers: 5.0 is sent as 5, while 2.5 stays a double. The 9e15
    // bound lies below 2^53, so the cast is exact and cannot overflow; infinity fails that bound
    // and NaN fails the floor comparison.
    reply["limit"] = static_cast<int64_t>(v);
  } else {
    reply["limit"] = v;
  }
  reply["system"] = account.Username;
  auth::PasswordPolicy policy = auth::PasswordPolicyFrom(s.Config()->cfg);
  reply["policy"] = {{"Difficult", policy.Difficult}, {"MinLength", policy.MinLength}};
  httpapi::writeJSON(w, 200, reply);
}

void handleFTPCreate(Server& s, ResponseWriter& w, Request& r) {
  struct {
    std::string domain, name, password, type, custom;
  } req;
  if (!httpapi::readJSON(w, r,
                         BodyFields()
                             .Add("domain", &req.domain)
                             .Add("name", &req.name)
                             .Add("password", &req.password)
                             .Add("type", &req.type)
                             .Add("custom", &req.custom),
                         kCreateBodyLimit)) {
    return;
  }
  // Hashed before planAndCommit, so the slow work is not done under the write lock.
  std::optional<std::string> hash = NewHash(s, w, req.password);
  if (!hash) return;
  const da::Account& account = *httpapi::accountFrom(r);
  // The lambda borrows req, hash and account, which live until this handler returns.
  httpapi::planAndCommit(s, w, r, "ftp_create", [&] {
    return CreateFTPAccount(s.root(), account, req.domain, req.name, *hash, req.type, req.custom);
  });
}

void handleFTPPassword(Server& s, ResponseWriter& w, Request& r) {
  std::string login, password;
  if (!httpapi::readJSON(w, r, BodyFields().Add("login", &login).Add("password", &password),
                         kLoginBodyLimit)) {
    return;
  }
  std::optional<std::string> hash = NewHash(s, w, password);
  if (!hash) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string lower = ToLower(login);
  httpapi::planAndCommit(s, w, r, "ftp_password",
                         [&] { return ChangeFTPPassword(s.root(), account, lower, *hash); });
}

void handleFTPDelete(Server& s, ResponseWriter& w, Request& r) {
  std::string login;
  if (!httpapi::readJSON(w, r, BodyFields().Add("login", &login), kLoginBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  // Lower-cased as in handleFTPPassword, so both routes find the same login for the same text.
  const std::string lower = ToLower(login);
  httpapi::planAndCommit(s, w, r, "ftp_delete",
                         [&] { return DeleteFTPAccount(s.root(), account, lower); });
}

}  // namespace zorvik::files
