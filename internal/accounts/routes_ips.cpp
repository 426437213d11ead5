/*
 * Answers the IP pool requests: the views read the data tree and render JSON, the writes change
 * the pool. A view sends an error when its main read fails, but leaves out single list entries
 * that do not load. A write collects its input from the JSON body, the path or both, then gives
 * planAndCommit a lambda that plans the change under s.root(). Judging the address, the netmask
 * and the state of the pool is left to those plans, and IPError turns their errors into replies.
 */
#include "internal/accounts/routes_ips.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "internal/accounts/ips.h"
#include "internal/accounts/routes.h"
#include "internal/da/accounts.h"
#include "internal/da/domains.h"
#include "internal/da/ips.h"
#include "internal/da/paths.h"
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

constexpr size_t kIPBodyLimit = 4096;

// The plans' refusals: kNotFound 404 "ip not found", anything else 400
// "invalid".
httpapi::PlanErrorReply IPError() { return httpapi::notFoundAs("ip not found"); }

// The executables from the configuration; an empty or missing setting keeps
// the built-in path.
IPCommands Commands(const Server& /*s*/) {
  IPCommands cmds;
  cmds.ip_bin = da::IPBin();
  cmds.startips_bin = da::StartIPsBin();
  return cmds;
}

// An unset or empty ethernet_dev must still give the commands a device, hence the default; the
// pool view reads the raw setting instead.
std::string EthernetDev(const Server& s) {
  return s.Config()->cfg.GetDefault("ethernet_dev", "eth0");
}

}  // namespace

void handleAdminIPs(Server& s, ResponseWriter& w, Request&) {
  auto ips = da::AllIPs(s.root());
  if (!ips) {
    httpapi::writeError(w, 500, "internal", ips.error().message());
    return;
  }
  // One snapshot serves both settings, so the reply cannot mix two configurations.
  const auto snapshot = s.Config();
  json list = json::array();
  for (const da::IP& ip : *ips) list.push_back(ip);
  // ordered_json keeps insertion order, so the keys are added in the ascending order the reply
  // shows.
  json out = json::object();
  out["ethernet_dev"] = snapshot->cfg.Get("ethernet_dev");
  out["ips"] = std::move(list);
  out["ipv6"] = da::IsTrue(snapshot->cfg.Get("ipv6"));
  httpapi::writeJSON(w, 200, out);
}

void handleAdminIP(Server& s, ResponseWriter& w, Request& r) {
  const std::string address = r.PathValue("ip");
  auto ip = da::LoadIP(s.root(), address);
  if (!ip) {
    if (ip.error().Is(kNotFound)) {
      httpapi::writeError(w, 404, "not_found", "ip not found");
    } else {
      httpapi::writeError(w, 400, "bad_request", ip.error().message());
    }
    return;
  }
  json domains = json::array();
  // Names already listed: a domain found under two users appears once, with the first user in
  // ip->Users.
  std::set<std::string> seen;
  for (const std::string& user : ip->Users) {
    auto all = da::AllDomains(s.root(), user);
    // A user whose domains cannot be read is skipped and the view still answers 200.
    if (!all) continue;
    for (const da::Domain& d : *all) {
      // A user of this address may also hold domains on other addresses only; those are not shown.
      if (std::find(d.IPs.begin(), d.IPs.end(), address) == d.IPs.end()) continue;
      if (!seen.insert(d.Name).second) continue;
      json dom = json::object();
      dom["domain"] = d.Name;
      dom["user"] = user;
      domains.push_back(std::move(dom));
    }
  }
  json out = json::object();
  out["domains"] = std::move(domains);
  out["ip"] = *ip;
  httpapi::writeJSON(w, 200, out);
}

void handleResellerIPs(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto addresses = da::ResellerIPs(s.root(), account.Username);
  if (!addresses) {
    httpapi::writeError(w, 500, "internal", addresses.error().message());
    return;
  }
  json list = json::array();
  for (const std::string& address : *addresses) {
    // A listed address that does not load is dropped: three listed with one failing gives two
    // entries.
    auto ip = da::LoadIP(s.root(), address);
    if (ip) list.push_back(*ip);
  }
  httpapi::writeJSON(w, 200, json{{"ips", std::move(list)}});
}

void handleIPAdd(Server& s, ResponseWriter& w, Request& r) {
  std::string address, netmask, gateway;
  // On false readJSON has already replied, so nothing more may be written to w.
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("ip", &address)
                             .Add("netmask", &netmask)
                             .Add("gateway", &gateway),
                         kIPBodyLimit)) {
    return;
  }
  const std::string device = EthernetDev(s);
  const IPCommands cmds = Commands(s);
  httpapi::planAndCommit(
      s, w, r, "ip_add", [&] { return AddIP(s.root(), address, netmask, gateway, device, cmds); },
      IPError());
}

void handleIPDelete(Server& s, ResponseWriter& w, Request& r) {
  const std::string address = r.PathValue("ip");
  // Device and commands are fixed before planning; the lambda holds them by reference, so they
  // must outlive planAndCommit.
  const std::string device = EthernetDev(s);
  const IPCommands cmds = Commands(s);
  httpapi::planAndCommit(
      s, w, r, "ip_delete", [&] { return DeleteIP(s.root(), address, device, cmds); }, IPError());
}

void handleIPAssign(Server& s, ResponseWriter& w, Request& r) {
  std::string reseller;
  // A body without "shared" assigns the address unshared.
  bool shared = false;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields().Add("reseller", &reseller).Add("shared", &shared),
                         kIPBodyLimit)) {
    return;
  }
  const std::string address = r.PathValue("ip");
  httpapi::planAndCommit(
      s, w, r, "ip_assign", [&] { return AssignIP(s.root(), address, reseller, shared); },
      IPError());
}

void handleIPUnassign(Server& s, ResponseWriter& w, Request& r) {
  const std::string address = r.PathValue("ip");
  httpapi::planAndCommit(
      s, w, r, "ip_unassign", [&] { return UnassignIP(s.root(), address); }, IPError());
}

}  // namespace zorvik::accounts
