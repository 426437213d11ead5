/*
 * Answers questions about the server's addresses from files under the root: which are listed, what
 * a record holds and which accounts use an address. LoadIP reads one record and asks ipUsers for
 * the accounts; AllIPs shares the record step but first builds one map from address to accounts.
 * Both routes must apply the same rule for who uses an address, so a change to one belongs in the
 * other. An address or reseller name from the caller is checked before a path is built from it.
 */
#include "internal/da/ips.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"

namespace zorvik::da {

namespace {

Error InvalidIP(std::string_view text) { return Errorf("invalid ip {}", Quote(text)); }

// The record alone, without the accounts that use the address.
Result<IP> LoadIPRecord(const Root& root, std::string_view address) {
  if (!ValidIP(address)) return Fail(InvalidIP(address));
  auto kv = ReadKV(root.Admin("ips", address));
  if (!kv) {
    if (IsNotExist(kv.error())) return Fail(kNotFound);
    return Fail(kv.error());
  }
  IP ip;
  ip.Address = std::string(address);
  ip.Gateway = kv->Get("gateway");
  ip.Netmask = kv->Get("netmask");
  ip.NS = kv->Get("ns");
  ip.Reseller = kv->Get("reseller");
  ip.Status = kv->GetDefault("status", "free");
  // Missing or non-numeric text gives 0, so "value=seven" is not an error.
  ip.Value = parseInt(kv->Get("value"));
  ip.Link = kv->Get("link");
  ip.Raw = kv->Map();
  // Moving comes last because the reads above still need the parsed record.
  ip.File = std::move(*kv);
  return ip;
}

// Every address in use, with its accounts in name order: each account's
// user_ip.list lines, plus its user.conf ip when the list lacks it. The same
// answer ipUsers gives for each address, from one walk over the accounts.
Result<std::map<std::string, std::vector<std::string>>> UsersByAddress(const Root& root) {
  std::vector<std::string> accounts = TRY(AllAccountNames(root));
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& account : accounts) {
    std::vector<std::string> lines = internal::ReadListLenient(root.User(account, "user_ip.list"));
    // Sorted for the binary search below, and without repeats so that a line written twice adds
    // the account once.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (const std::string& line : lines) out[line].push_back(account);
    auto a = LoadAccount(root, account);
    if (a && !a->IP.empty() && !std::binary_search(lines.begin(), lines.end(), a->IP)) {
      out[a->IP].push_back(account);
    }
  }
  return out;
}

}  // namespace

bool ValidIP(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // Blanks and NUL never belong to an address; "/" and "\" would make the
    // text a path or a prefix.
    if (c == '/' || c == '\\' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
        c == '\f' || c == '\0') {
      return false;
    }
  }
  // inet_pton needs a terminated string and would stop at an inner NUL, which the loop has already
  // refused.
  const std::string s(text);
  unsigned char buf[sizeof(struct in6_addr)];
  if (s.find(':') == std::string::npos) return ::inet_pton(AF_INET, s.c_str(), buf) == 1;
  return ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool ValidIPOrCIDR(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return ValidIP(text);
  const std::string_view addr = text.substr(0, slash);
  const std::string_view bits = text.substr(slash + 1);
  // Three digits keep n at 999 or less, so the sum below cannot overflow.
  if (!ValidIP(addr) || bits.empty() || bits.size() > 3) return false;
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n <= (addr.find(':') == std::string_view::npos ? 32 : 128);
}

Result<std::vector<std::string>> IPs(const Root& root) { return ReadList(root.Admin("ip.list")); }

Result<std::vector<std::string>> ipUsers(const Root& root, std::string_view address) {
  std::vector<std::string> accounts = TRY(AllAccountNames(root));
  std::vector<std::string> out;
  for (const std::string& account : accounts) {
    std::vector<std::string> lines = internal::ReadListLenient(root.User(account, "user_ip.list"));
    bool uses = std::find(lines.begin(), lines.end(), address) != lines.end();
    if (!uses) {
      // user.conf is loaded only when the list did not settle it; an account that fails to load
      // then does not count.
      auto a = LoadAccount(root, account);
      uses = a && a->IP == address;
    }
    if (uses) out.push_back(account);
  }
  // AllAccountNames is sorted already; keep the promise explicit.
  std::sort(out.begin(), out.end());
  return out;
}

Result<IP> LoadIP(const Root& root, std::string_view address) {
  IP ip = TRY(LoadIPRecord(root, address));
  if (auto users = ipUsers(root, address)) ip.Users = std::move(*users);
  return ip;
}

Result<std::vector<IP>> AllIPs(const Root& root) {
  std::vector<std::string> addresses = TRY(IPs(root));
  std::vector<IP> out;
  if (addresses.empty()) return out;
  // A failure here is tolerated: the addresses are still returned, with Users empty.
  auto users = UsersByAddress(root);
  for (const std::string& address : addresses) {
    auto ip = LoadIPRecord(root, address);
    if (!ip) continue;
    if (users) {
      auto it = users->find(address);
      // Copied, not moved, since ip.list may name an address twice and the second entry needs the
      // accounts too.
      if (it != users->end()) ip->Users = it->second;
    }
    out.push_back(std::move(*ip));
  }
  return out;
}

Result<std::vector<std::string>> ResellerIPs(const Root& root, std::string_view reseller) {
  if (!ValidUsername(reseller)) {
    return Fail(Errorf("invalid username {}", Quote(reseller)));
  }
  return ReadList(root.User(reseller, "ip.list"));
}

void to_json(nlohmann::ordered_json& j, const IP& ip) {
  // ordered_json writes keys in the order they are first assigned, and the fresh object drops keys
  // left in j, such as an earlier linked_ip.
  j = nlohmann::ordered_json::object();
  j["ip"] = ip.Address;
  j["gateway"] = ip.Gateway;
  j["netmask"] = ip.Netmask;
  j["ns"] = ip.NS;
  j["reseller"] = ip.Reseller;
  j["status"] = ip.Status;
  j["value"] = ip.Value;
  j["users"] = ip.Users;
  if (!ip.Link.empty()) j["linked_ip"] = ip.Link;
}

}  // namespace zorvik::da
