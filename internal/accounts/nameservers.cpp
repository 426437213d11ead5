/*
 * Reads and replaces a reseller's pair of name servers. A POST lower-cases the names and hands
 * planAndCommit a callback that builds the change set: it checks the names, loads both account
 * files, sets the pair in copies of their keys and adds DNS tasks for addresses that parse. A GET
 * takes the account's pair from reseller.conf and the server-wide pair from the configuration
 * snapshot.
 */
#include "internal/accounts/nameservers.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/data_owner.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/tasks.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::accounts {
namespace {

constexpr size_t kNameServerBodyLimit = 4096;
constexpr std::string_view kWhy = "ns1/ns2";

// The record type of an address in textual IPv4 or IPv6 form (no zone, no
// trimming); "" when it is neither.
std::string_view AddressType(std::string_view ip) {
  // inet_pton needs a NUL-terminated string, which a string_view does not promise. The 16 bytes
  // below hold an IPv6 address, the larger of the two results.
  const std::string text(ip);
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return "A";
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return "AAAA";
  return "";
}

Result<void> AddFile(da::ChangeSet& set, std::string path, const da::KV& kv,
                     const std::string& owner) {
  std::string data = TRY(kv.BytesSorted());
  set.WriteFileOwned(std::move(path), std::move(data), 0600, owner, std::string(kWhy));
  return {};
}

}  // namespace

Result<da::ChangeSet> SetNameServers(const da::Root& root, std::string_view account,
                                     std::string_view ns1, std::string_view ns2,
                                     std::string_view ip1, std::string_view ip2) {
  // Names are checked before any file is loaded, so a bad name is reported even when reseller.conf
  // is missing.
  for (std::string_view ns : {ns1, ns2}) {
    if (!da::ValidDomain(ns)) return Fail(Errorf("invalid name server {}", Quote(ns)));
  }
  da::ResellerConf reseller = TRY(da::LoadResellerConf(root, account));
  da::Account user = TRY(da::LoadAccount(root, account));
  const std::string owner = da::ownerOfDataFiles(root);

  da::ChangeSet set;
  set.Title = "Name servers for " + std::string(account);
  da::KV rconf = reseller.KV();
  rconf.Set("ns1", ns1);
  rconf.Set("ns2", ns2);
  TRY(AddFile(set, root.User(account, "reseller.conf"), rconf, owner));
  da::KV uconf = user.KV();
  uconf.Set("ns1", ns1);
  uconf.Set("ns2", ns2);
  TRY(AddFile(set, root.User(account, "user.conf"), uconf, owner));

  // A failed listing counts as no domains: the pair is still planned, without DNS tasks.
  auto listed = da::Domains(root, account);
  const std::vector<std::string> domains = listed ? *listed : std::vector<std::string>{};
  const std::pair<std::string_view, std::string_view> pairs[] = {{ns1, ip1}, {ns2, ip2}};
  for (const auto& [ns, ip] : pairs) {
    if (ip.empty()) continue;
    const std::string_view type = AddressType(ip);
    if (type.empty()) continue;
    for (const std::string& d : domains) {
      // The added dot matches whole labels: ns1.resel.test lies in resel.test, but
      // ns1.myresel.test and resel.test itself do not. The loop goes on after a match, so nested
      // domains each get a task.
      if (!ns.ends_with("." + d)) continue;
      // The final dot marks the name as complete, so the zone's name is not appended to it.
      const std::string name = std::string(ns) + ".";
      TRY(set.Enqueue(
          da::NewTask("dns", ip, {"do", "add", "domain", d, "type", type, "name", name})));
    }
  }
  return set;
}

void handleGetNameServers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto conf = da::LoadResellerConf(s.root(), account.Username);
  if (!conf) {
    httpapi::writeError(w, 404, "not_found", "no reseller.conf");
    return;
  }
  const auto snapshot = s.Config();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ns1"] = conf->NS1;
  out["ns2"] = conf->NS2;
  out["server_ns1"] = snapshot->cfg.Get("ns1");
  out["server_ns2"] = snapshot->cfg.Get("ns2");
  httpapi::writeJSON(w, 200, out);
}

void handleSetNameServers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  // Fields absent from the body stay empty: a missing name fails validation, a missing address
  // just queues no record.
  std::string ns1, ns2, ip1, ip2;
  if (!httpapi::readJSON(
          w, r,
          httpapi::BodyFields().Add("NS1", &ns1).Add("NS2", &ns2).Add("IP1", &ip1).Add("IP2", &ip2),
          kNameServerBodyLimit)) {
    return;
  }
  // The suffix test against the domains is case-sensitive, so this must come before planning.
  ns1 = ToLower(ns1);
  ns2 = ToLower(ns2);
  const std::string user = httpapi::accountFrom(r)->Username;
  httpapi::planAndCommit(
      s, w, r, "name_servers", [&] { return SetNameServers(s.root(), user, ns1, ns2, ip1, ip2); },
      [](httpapi::ResponseWriter& w, const Error& e) {
        httpapi::writeError(w, 400, "invalid", e.message());
      });
}

}  // namespace zorvik::accounts
