/*
 * Answers the requests that fill the creation form, create users, resellers and administrators,
 * and change a reseller's settings. The three POST handlers take the same path: read the body into
 * a request struct or local variables, then pass a builder function to planAndCommit, which
 * handles dry runs, the write switch and the audit. The two creation handlers first gather server
 * settings with createOptions and add the crypt string through HashInto. Helpers that return false
 * have already sent the reply, so a handler must then return without writing another.
 */
#include "internal/accounts/routes_create.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/accounts/packages.h"
#include "internal/accounts/resellers.h"
#include "internal/auth/password.h"
#include "internal/da/accounts.h"
#include "internal/da/ips.h"
#include "internal/domains/routes_dns.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::accounts {
namespace {

// 65536 bytes, shared by the three POST handlers here.
constexpr size_t kCreateBodyLimit = 64 * 1024;

// Binds JSON keys to members by address, so the request struct must outlive the returned fields.
// Both creation handlers use it, which keeps their common keys the same; a key that is not bound
// is refused as an unknown field.
httpapi::BodyFields UserFields(CreateUserRequest& u) {
  httpapi::BodyFields f;
  f.Add("username", &u.Username)
      .Add("email", &u.Email)
      .Add("password", &u.Password)
      .Add("domain", &u.Domain)
      .Add("ip", &u.IP)
      .Add("package", &u.Package)
      .Add("notify", &u.Notify)
      .Add("limits", &u.Limits)
      .Add("features", &u.Features);
  return f;
}

void InvalidReply(httpapi::ResponseWriter& w, const Error& e) {
  httpapi::writeError(w, 400, "invalid", e.message());
}

// The password policy and the crypt string; false when a reply was sent.
bool HashInto(const httpapi::Server& s, httpapi::ResponseWriter& w, const std::string& password,
              CreateOptions& options) {
  // The policy needs the plain text, so it is checked before hashing: with a minimum length of 6,
  // "short" has 5 characters and ends here with 400.
  if (auto ok = auth::PasswordPolicyFrom(s.Config()->cfg).Check(password); !ok) {
    InvalidReply(w, ok.error());
    return false;
  }
  // A failure here is not the caller's mistake, hence 500 and not 400.
  auto hash = auth::HashPassword(password);
  if (!hash) {
    httpapi::writeError(w, 500, "internal", hash.error().message());
    return false;
  }
  options.PasswordHash = std::move(*hash);
  return true;
}

// The addresses the caller may give a new account.
std::vector<std::string> CreatableIPs(const da::Root& root, const da::Account& caller) {
  // An administrator may use the whole server list; if it cannot be read the form gets an empty
  // list, not an error.
  if (caller.Level == da::kLevelAdmin) {
    auto ips = da::IPs(root);
    return ips ? *ips : std::vector<std::string>{};
  }
  std::vector<std::string> out;
  if (auto own = da::ResellerIPs(root, caller.Username)) out = *own;
  auto conf = da::LoadResellerConf(root, caller.Username);
  // Addresses from the pool are added only when the reseller's configuration loads and has
  // ServerIP on.
  if (conf && conf->ServerIP) {
    if (auto server = da::IPs(root)) {
      for (const std::string& a : *server) {
        // Keeps an address the reseller already owns from showing twice; its own addresses stay in
        // front.
        if (std::find(out.begin(), out.end(), a) != out.end()) continue;
        const std::string status = poolStatus(root, a);
        if (status == "server" || status == "shared") out.push_back(a);
      }
    }
  }
  return out;
}

// Turns a failed read into an empty array, so the form always finds a list under the key.
nlohmann::ordered_json PackageList(const Result<std::vector<Package>>& packages) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (packages) {
    for (const Package& p : *packages) list.push_back(p);
  }
  return list;
}

}  // namespace

CreateOptions createOptions(const httpapi::Server& s) {
  const auto snap = s.Config();
  CreateOptions o;
  o.MaxUsernameLength = snap->cfg.Int("max_username_length", 10);
  o.NamedDir = domains::namedDir(s);
  o.DefaultIP = firstIP(s.root());
  // Without any PHP release PHPShort keeps its default, since front() on an empty list is
  // undefined.
  const auto php = snap->cb.PHPReleases();
  if (!php.empty()) o.PHPShort = php.front().Short;
  o.Quotas = snap->cfg.GetDefault("quotas", "1") != "0";
  return o;
}

void handleCreateOptions(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& caller = *httpapi::accountFrom(r);
  const auto snap = s.Config();
  const auth::PasswordPolicy policy = auth::PasswordPolicyFrom(snap->cfg);
  // Keys in ascending order, as handler-assembled objects are sent.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json sends keys in the order they are assigned, so a new key has to be inserted at its
  // alphabetical place.
  out["default_ip"] = firstIP(s.root());
  out["feature_keys"] = da::FeatureKeys;
  out["ips"] = CreatableIPs(s.root(), caller);
  out["limit_keys"] = da::LimitKeys;
  // The fallback of 10 must match the one in createOptions, or the form would announce another
  // limit than the creation enforces.
  out["max_username_length"] = snap->cfg.Int("max_username_length", 10);
  out["packages"] = PackageList(AllUserPackages(s.root(), caller.Username));
  // nlohmann reads a list of name and value pairs as an object, but the two plain strings given
  // for skins as an array.
  out["policy"] = {{"Difficult", policy.Difficult}, {"MinLength", policy.MinLength}};
  out["reseller_packages"] = caller.Level == da::kLevelAdmin
                                 ? PackageList(AllResellerPackages(s.root()))
                                 : nlohmann::ordered_json::array();
  out["skins"] = {"evolution", "enhanced"};
  httpapi::writeJSON(w, 200, out);
}

void handleCreateUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  CreateUserRequest req;
  if (!httpapi::readJSON(w, r, UserFields(req), kCreateBodyLimit)) return;
  CreateOptions options = createOptions(s);
  if (!HashInto(s, w, req.Password, options)) return;
  // The builder captures the caller, the request and the options by reference, so it has to run
  // before this handler returns.
  const da::Account caller = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "user_create", [&] { return CreateUser(s.root(), caller, req, options); },
      InvalidReply);
}

void handleCreateReseller(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  CreateResellerRequest req;
  // The fields point into req.User, so the common keys and the two extra ones fill one request in
  // a single read.
  httpapi::BodyFields fields = UserFields(req.User);
  fields.Add("admin", &req.Admin).Add("ip_mode", &req.IPMode);
  if (!httpapi::readJSON(w, r, fields, kCreateBodyLimit)) return;
  CreateOptions options = createOptions(s);
  if (!HashInto(s, w, req.User.Password, options)) return;
  const da::Account caller = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "reseller_create", [&] { return CreateReseller(s.root(), caller, req, options); },
      InvalidReply);
}

void handleModifyReseller(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const std::string name = r.PathValue("name");
  // Checked before the body is read, so a bad name in the path is reported first.
  if (!da::ValidUsername(name)) {
    httpapi::writeError(w, 400, "invalid", "invalid username");
    return;
  }
  // All three start empty, so a body with only limits hands ModifyReseller empty features and an
  // empty ip_mode.
  std::map<std::string, std::string> limits, features;
  std::string ip_mode;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("limits", &limits)
                             .Add("features", &features)
                             .Add("ip_mode", &ip_mode),
                         kCreateBodyLimit)) {
    return;
  }
  const da::Account caller = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "reseller_modify",
      [&] { return ModifyReseller(s.root(), caller, name, limits, features, ip_mode); },
      httpapi::notFoundAs("reseller not found"));
}

}  // namespace zorvik::accounts
