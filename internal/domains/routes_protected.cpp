// The password-protected folder routes.
#include "internal/domains/routes_protected.h"

#include <nlohmann/json.hpp>

#include "internal/domains/protected.h"
#include "internal/domains/webextras.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {
// Serves the listing of a domain's protected folders and the four writes that protect or unprotect
// a folder and set or delete its users. The listing replies directly. Each write parses its body
// into locals, takes account and domain from the request, and gives planAndCommit an operation
// name and a callback that builds the plan.
constexpr size_t kProtectedBodyLimit = 8192;
}  // namespace

void wxProtectedList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  // No separate ownership check is made here: ListProtectedDirs gets the account and domain, and a
  // refusal comes back as its error.
  auto list = ListProtectedDirs(s.root(), *httpapi::accountFrom(r), domainParam(r));
  if (!list) return wxErr(s, w, r, list.error());
  // Starting from array() makes a domain without protected folders reply with [] instead of null.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const ProtectedDir& d : *list) items.push_back(d);
  httpapi::writeJSON(w, 200, nlohmann::ordered_json{{"dirs", std::move(items)}});
}

void wxProtect(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::string path, name;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("path", &path).Add("name", &name),
                         kProtectedBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  httpapi::planAndCommit(s, w, r, "protect_dir",
                         [&] { return ProtectDir(s.root(), account, domain, path, name); });
}

void wxUnprotect(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::string path;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("path", &path), kProtectedBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  // The callback refers to this function's locals, so it has to run before the handler returns;
  // the other writes share this rule.
  httpapi::planAndCommit(s, w, r, "unprotect_dir",
                         [&] { return UnprotectDir(s.root(), account, domain, path); });
}

void wxProtectedUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::string path, user, password;
  if (!httpapi::readJSON(
          w, r,
          httpapi::BodyFields().Add("path", &path).Add("user", &user).Add("password", &password),
          kProtectedBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  httpapi::planAndCommit(s, w, r, "protect_user", [&] {
    return SetProtectedUser(s.root(), account, domain, path, user, password);
  });
}

void wxProtectedUserDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::string path;
  // A list, so one request removes several users in a single commit.
  std::vector<std::string> users;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("path", &path).Add("users", &users),
                         kProtectedBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  httpapi::planAndCommit(s, w, r, "protect_user_delete", [&] {
    return DeleteProtectedUsers(s.root(), account, domain, path, users);
  });
}

}  // namespace zorvik::domains
