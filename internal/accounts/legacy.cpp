#include "internal/accounts/legacy.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "internal/accounts/packages.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/ips.h"
#include "internal/da/paths.h"
#include "internal/da/services.h"
#include "internal/httpapi/clientgone.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/legacy.h"
#include "internal/httpapi/server.h"
#include "internal/platform/systemd.h"

namespace zorvik::accounts {
namespace {

using httpapi::legacyError;
using httpapi::legacyKV;
using httpapi::legacyList;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;

constexpr std::string_view kNoAccess = "You do not have access to that user";

// The guards ran before every legacy handler, so the caller is always set.
const da::Account& Caller(const Request& r) { return *httpapi::accountFrom(r); }

// The account named by `user` (trimmed), or the caller's own for an empty
// name or its own. A name the caller may not see, a bad name among them, and
// a foreign name alike answer "You do not have access to that user", so a
// reseller learns nothing of accounts outside its users.list; an account the
// caller may see that does not load answers "User does not exist". After an
// error reply nullopt is returned and the handler stops.
std::optional<da::Account> legacyTarget(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& caller = Caller(r);
  const std::string name = TrimSpaceCopy(httpapi::FormValue(r, "user"));
  if (name.empty() || name == caller.Username) return caller;
  if (!da::ValidUsername(name) || !httpapi::canLoginAs(s.root(), caller, name)) {
    legacyError(w, r, "Unable to show user", kNoAccess);
    return std::nullopt;
  }
  auto account = da::LoadAccount(s.root(), name);
  if (!account) {
    legacyError(w, r, "Unable to show user", "User does not exist");
    return std::nullopt;
  }
  return std::move(*account);
}

// A list reply, or the error form with `text` and the read error.
void ListOr(ResponseWriter& w, Request& r, const Result<std::vector<std::string>>& names,
            std::string_view text) {
  if (!names) {
    legacyError(w, r, text, names.error().message());
    return;
  }
  legacyList(w, r, *names);
}

const char* OnOff(bool b) { return b ? "ON" : "OFF"; }

// A number as JSON writes it: whole values without a decimal point.
std::string JSONNumber(double v) {
  nlohmann::ordered_json j;
  da::internal::SetJSONNumber(j, v);
  return j.dump();
}

}  // namespace

bool LegacyConfigKeyHidden(std::string_view key) {
  const std::string lower = ToLower(key);
  for (std::string_view part : {"secret", "passw", "hash", "scratch"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string LegacyDomainRecord(const da::Domain& d) {
  return httpapi::EncodeSortedQuery({
      {"bandwidth", d.Bandwidth.String()},
      {"bandwidth_used", JSONNumber(d.BandwidthUsed)},
      {"cgi", OnOff(d.CGI)},
      {"ip", d.IP},
      {"php", OnOff(d.PHP)},
      {"quota", d.Quota.String()},
      {"quota_used", JSONNumber(d.QuotaUsed)},
      {"ssl", OnOff(d.SSL)},
      {"suspended", d.Suspended ? "yes" : "no"},
  });
}

void legacyShowAllUsers(Server& s, ResponseWriter& w, Request& r) {
  ListOr(w, r, da::AllAccountNames(s.root()), "Unable to list users");
}

void legacyShowUsers(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& caller = Caller(r);
  std::string owner = caller.Username;
  if (caller.Level == da::kLevelAdmin) {
    // Not trimmed: a value with a blank is refused, never read as another name.
    if (std::string reseller = httpapi::FormValue(r, "reseller"); !reseller.empty()) {
      if (!da::ValidUsername(reseller)) {
        legacyError(w, r, "Unable to list users", "Invalid reseller");
        return;
      }
      owner = std::move(reseller);
    }
  }
  ListOr(w, r, da::UsersOf(s.root(), owner), "Unable to list users");
}

void legacyShowResellers(Server& s, ResponseWriter& w, Request& r) {
  ListOr(w, r, da::Resellers(s.root()), "Unable to list resellers");
}

void legacyShowAdmins(Server& s, ResponseWriter& w, Request& r) {
  ListOr(w, r, da::Admins(s.root()), "Unable to list admins");
}

void legacyShowDomains(Server& s, ResponseWriter& w, Request& r) {
  auto target = legacyTarget(s, w, r);
  if (!target) return;
  ListOr(w, r, da::Domains(s.root(), target->Username), "Unable to list domains");
}

void legacyShowUserDomains(Server& s, ResponseWriter& w, Request& r) {
  auto target = legacyTarget(s, w, r);
  if (!target) return;
  auto domains = da::AllDomains(s.root(), target->Username);
  if (!domains) {
    legacyError(w, r, "Unable to list domains", domains.error().message());
    return;
  }
  if (httpapi::wantsJSON(r)) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const da::Domain& d : *domains) list.push_back(d);
    httpapi::writeJSON(w, 200, list);
    return;
  }
  std::map<std::string, std::string> outer;
  for (const da::Domain& d : *domains) outer[d.Name] = LegacyDomainRecord(d);
  httpapi::legacyText(w, httpapi::EncodeSortedQuery(outer));
}

void legacyShowUserConfig(Server& s, ResponseWriter& w, Request& r) {
  auto target = legacyTarget(s, w, r);
  if (!target) return;
  std::map<std::string, std::string> pairs;
  for (const auto& [k, v] : target->Raw) {
    if (!LegacyConfigKeyHidden(k)) pairs.emplace(k, v);
  }
  legacyKV(w, r, pairs);
}

void legacyShowUserUsage(Server& s, ResponseWriter& w, Request& r) {
  auto target = legacyTarget(s, w, r);
  if (!target) return;
  auto usage = da::LoadUsage(s.root(), target->Username);
  if (!usage) {
    legacyError(w, r, "Unable to show usage", usage.error().message());
    return;
  }
  legacyKV(w, r, usage->Raw);
}

void legacyShowServices(Server& s, ResponseWriter& w, Request& r) {
  auto services = da::Services(s.root());
  if (!services) {
    legacyError(w, r, "Unable to list services", services.error().message());
    return;
  }
  std::map<std::string, std::string> pairs;
  {
    // A client that goes away stops the queries still to come.
    platform::CancelToken token = platform::CancelToken::Make();
    httpapi::ClientGoneWatch watch(r, token);
    const std::string systemctl = da::SystemctlBin();
    for (const da::ServiceState& svc : *services) {
      if (!svc.Enabled) continue;
      platform::ServiceStatus st = platform::QueryService(s.os(), token, systemctl, svc.Name);
      pairs[svc.Name] = OnOff(st.Running);
    }
  }
  legacyKV(w, r, pairs);
}

void legacyPackagesUser(Server& s, ResponseWriter& w, Request& r) {
  ListOr(w, r, UserPackages(s.root(), Caller(r).Username), "Unable to list packages");
}

void legacyShowUserPackage(Server& s, ResponseWriter& w, Request& r) {
  auto pkg = LoadUserPackage(s.root(), Caller(r).Username, httpapi::FormValue(r, "package"));
  if (!pkg) {
    legacyError(w, r, "Unable to show package",
                pkg.error().Is(kNotFound) ? "Package does not exist" : pkg.error().message());
    return;
  }
  legacyKV(w, r, pkg->Raw);
}

void legacyPackagesReseller(Server& s, ResponseWriter& w, Request& r) {
  ListOr(w, r, ResellerPackages(s.root()), "Unable to list packages");
}

void legacyShowResellerIPs(Server& s, ResponseWriter& w, Request& r) {
  ListOr(w, r, da::ResellerIPs(s.root(), Caller(r).Username), "Unable to list IPs");
}

}  // namespace zorvik::accounts
