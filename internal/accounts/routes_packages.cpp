/*
 * Answers the HTTP requests for viewing, saving and deleting packages, under s.root(), and turns
 * the outcome into JSON. The views load packages and write the reply themselves, with load errors
 * mapped to a status. The writes instead take a spec from the body or a name from the path, wrap
 * the package operation in a lambda and hand it to httpapi::planAndCommit with an action name and
 * an error mapper. Handlers that use the acting account need it attached to the request before
 * they run.
 */
#include "internal/accounts/routes_packages.h"

#include <nlohmann/json.hpp>
#include <string>

#include "internal/accounts/packages.h"
#include "internal/accounts/packages_write.h"
#include "internal/accounts/routes.h"
#include "internal/accounts/routes_manage.h"
#include "internal/da/accounts.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::accounts {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using json = nlohmann::ordered_json;

// 64 * 1024 bytes; ReadSpec applies it to the bodies of both save routes.
constexpr size_t kPackageBodyLimit = 65536;

// The users of the acting account's package; null when its users.list
// cannot be read.
json UsersJSON(const Server& s, const std::string& keeper, const std::string& name) {
  auto users = PackageUsers(s.root(), keeper, name);
  if (!users) return nullptr;
  // Starts as an array so that a package without users gives [], which clients can tell apart from
  // the null above.
  json out = json::array();
  for (const std::string& u : *users) out.push_back(u);
  return out;
}

// A single view's load error: 404 "package not found" or 400 "bad_request".
void LoadError(ResponseWriter& w, const Error& e) {
  if (e.Is(kNotFound)) {
    httpapi::writeError(w, 404, "not_found", "package not found");
  } else {
    httpapi::writeError(w, 400, "bad_request", e.message());
  }
}

// The save handlers pass this to planAndCommit, so the planner's own text reaches the client.
void InvalidReply(ResponseWriter& w, const Error& e) {
  httpapi::writeError(w, 400, "invalid", e.message());
}

// Reads a PackageSpec body; false when readJSON has answered.
bool ReadSpec(ResponseWriter& w, Request& r, PackageSpec& spec) {
  // The fields are bound by address, so readJSON fills spec in place. A key not listed here, such
  // as "owner", is refused as "bad_request".
  return httpapi::readJSON(w, r,
                           httpapi::BodyFields()
                               .Add("name", &spec.Name)
                               .Add("limits", &spec.Limits)
                               .Add("features", &spec.Features)
                               .Add("skin", &spec.Skin)
                               .Add("language", &spec.Language)
                               .Add("email_daily_limit", &spec.EmailDailyLimit)
                               .Add("ip_mode", &spec.IPMode)
                               .Add("ips", &spec.IPs)
                               .Add("dns", &spec.DNS)
                               .Add("oversell", &spec.Oversell),
                           kPackageBodyLimit);
}

}  // namespace

void handleResellerPackages(Server& s, ResponseWriter& w, Request& r) {
  // Dereferenced without a check: the route must sit behind a guard that has attached an account.
  const da::Account& account = *httpapi::accountFrom(r);
  auto packages = AllUserPackages(s.root(), account.Username);
  if (!packages) {
    httpapi::writeError(w, 500, "internal", packages.error().message());
    return;
  }
  json rows = json::array();
  for (const Package& p : *packages) {
    json row = p;
    // Read separately for each row, so one unreadable users.list gives null in that row while the
    // reply stays 200.
    row["users"] = UsersJSON(s, account.Username, p.Name);
    rows.push_back(std::move(row));
  }
  httpapi::writeJSON(w, 200, json{{"packages", std::move(rows)}});
}

void handleResellerPackage(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto p = LoadUserPackage(s.root(), account.Username, r.PathValue("name"));
  if (!p) return LoadError(w, p.error());
  json out = json::object();
  out["package"] = *p;
  // Placed beside "package" here, whereas the list view puts "users" inside each row.
  out["users"] = UsersJSON(s, account.Username, p->Name);
  httpapi::writeJSON(w, 200, out);
}

void handleAdminResellerPackages(Server& s, ResponseWriter& w, Request&) {
  auto packages = AllResellerPackages(s.root());
  if (!packages) {
    httpapi::writeError(w, 500, "internal", packages.error().message());
    return;
  }
  json rows = json::array();
  for (const Package& p : *packages) rows.push_back(p);
  httpapi::writeJSON(w, 200, json{{"packages", std::move(rows)}});
}

void handleAdminResellerPackage(Server& s, ResponseWriter& w, Request& r) {
  auto p = LoadResellerPackage(s.root(), r.PathValue("name"));
  if (!p) return LoadError(w, p.error());
  // Keep the parentheses: json{*p} can wrap the package in a one-element array.
  httpapi::writeJSON(w, 200, json(*p));
}

void handleSaveUserPackage(Server& s, ResponseWriter& w, Request& r) {
  PackageSpec spec;
  // The error reply is already written, so a second one must not follow.
  if (!ReadSpec(w, r, spec)) return;
  const da::Account account = *httpapi::accountFrom(r);
  // The lambda holds account and spec by reference, so it may run only while this handler is on
  // the stack. The action name is what appears as "what" in the audit entry.
  httpapi::planAndCommit(
      s, w, r, "package_save", [&] { return SaveUserPackage(s.root(), account, spec); },
      InvalidReply);
}

void handleSaveResellerPackage(Server& s, ResponseWriter& w, Request& r) {
  PackageSpec spec;
  if (!ReadSpec(w, r, spec)) return;
  const da::Account account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "reseller_package_save",
      [&] { return SaveResellerPackage(s.root(), account, spec); }, InvalidReply);
}

void handleDeleteUserPackage(Server& s, ResponseWriter& w, Request& r) {
  const da::Account account = *httpapi::accountFrom(r);
  const std::string name = r.PathValue("name");
  // An unknown name becomes 404; other refusals, such as a package still in use, stay 400
  // "invalid".
  httpapi::planAndCommit(
      s, w, r, "package_delete", [&] { return DeleteUserPackage(s.root(), account, name); },
      httpapi::notFoundAs("package not found"));
}

void handleDeleteResellerPackage(Server& s, ResponseWriter& w, Request& r) {
  const da::Account account = *httpapi::accountFrom(r);
  const std::string name = r.PathValue("name");
  httpapi::planAndCommit(
      s, w, r, "reseller_package_delete",
      [&] { return DeleteResellerPackage(s.root(), account, name); },
      httpapi::notFoundAs("package not found"));
}

}  // namespace zorvik::accounts
