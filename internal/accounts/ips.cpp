/*
 * Plans the changes that add, remove, assign and unassign a server's IP addresses. Each operation
 * reads the current state under the root, returns an error if a rule is broken, and otherwise
 * returns a ChangeSet of file writes, deletions, commands and tasks without applying it here. An
 * address is recorded in its own data file, in the admin ip.list and, once assigned, in its
 * reseller's ip.list, so an operation has to keep the ones it touches in step. An address starts
 * out free, and must be unassigned again before it can be deleted.
 */
#include "internal/accounts/ips.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/data_owner.h"
#include "internal/da/ips.h"
#include "internal/da/kv.h"
#include "internal/da/tasks.h"

namespace zorvik::accounts {
namespace {

constexpr std::string_view kDataWhy = "ip data file";
constexpr std::string_view kDefaultDevice = "eth0";

// The four bytes of a dotted IPv4 text as one number.
std::optional<uint32_t> ParseIPv4(std::string_view text) {
  const std::string s(text);
  in_addr a;
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string Device(std::string_view device) {
  return std::string(device.empty() ? kDefaultDevice : device);
}

// The list with `address` removed, other entries in order.
std::vector<std::string> Without(const std::vector<std::string>& list, std::string_view address) {
  // Drops repeated entries of the address too; an address that is not listed leaves the list as it
  // was.
  std::vector<std::string> out;
  for (const std::string& entry : list) {
    if (entry != address) out.push_back(entry);
  }
  return out;
}

bool Holds(const std::vector<std::string>& list, std::string_view address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

// The rewritten data file of an address: reseller, then status, replaced in
// place or appended, every other key kept in file order.
Result<std::string> RewriteData(const da::IP& ip, std::string_view reseller,
                                std::string_view status) {
  // The edits go to a local KV, so the caller's ip keeps its old reseller and status.
  da::KV kv = ip.KV();
  kv.Set("reseller", reseller);
  kv.Set("status", status);
  return kv.Bytes();
}

}  // namespace

// False does not mean IPv4: unreadable text gives false as well, and so does a mapped address such
// as ::ffff:192.0.2.1.
bool IsIPv6(std::string_view address) {
  if (ParseIPv4(address)) return false;
  const std::string s(address);
  in6_addr a;
  if (inet_pton(AF_INET6, s.c_str(), &a) != 1) return false;
  return !IN6_IS_ADDR_V4MAPPED(&a);
}

// Checks a mask but keeps the form it was given in, "/24" or dotted; prefixLen reads both. An
// empty mask gets the default of its family.
Result<std::string> normalizeNetmask(std::string_view mask, bool ipv6) {
  const std::string_view m = TrimSpace(mask);
  if (m.empty()) return std::string(ipv6 ? "/64" : "255.255.255.0");
  if (m[0] == '/') {
    auto n = ParseInt64(m.substr(1));
    if (!n || *n < 0 || *n > (ipv6 ? 128 : 32)) {
      return Fail(Errorf("invalid prefix length {}", Quote(m)));
    }
    return std::string(m);
  }
  if (ipv6) return Fail(Error("IPv6 netmask must be a /prefix"));
  auto bits = ParseIPv4(m);
  // One bits then zero bits: the inverted mask plus one is a power of two.
  if (!bits || ((~*bits + 1) & ~*bits) != 0) return Fail(Errorf("invalid netmask {}", Quote(m)));
  return std::string(m);
}

int prefixLen(std::string_view mask, bool ipv6) {
  if (mask.starts_with("/")) {
    // The bounds keep the cast to int from overflowing; a number outside them, or unreadable text,
    // gives 0.
    auto n = ParseInt64(mask.substr(1));
    // Far beyond any prefix length: not one.
    return n && *n >= -10000009 && *n <= 10000009 ? static_cast<int>(*n) : 0;
  }
  if (auto bits = ParseIPv4(mask)) return std::countl_one(*bits);
  return ipv6 ? 64 : 24;
}

Result<da::ChangeSet> AddIP(const da::Root& root, std::string_view address,
                            std::string_view netmask, std::string_view gateway,
                            std::string_view device, const IPCommands& cmds) {
  if (!da::ValidIP(address)) return Fail(Errorf("invalid ip {}", Quote(address)));
  const bool v6 = IsIPv6(address);
  const std::string mask = TRY(normalizeNetmask(netmask, v6));
  const std::string gw(TrimSpace(gateway));
  if (!gw.empty() && !da::ValidIP(gw)) return Fail(Errorf("invalid gateway {}", Quote(gw)));
  std::vector<std::string> list = TRY(da::IPs(root));
  if (Holds(list, address)) return Fail(Errorf("{} is already in the IP list", address));
  const std::string data_path = root.Admin("ips", address);
  struct stat st;
  // lstat does not follow links, so even a dangling symlink at this path counts as an existing
  // data file.
  if (::lstat(data_path.c_str(), &st) == 0) {
    return Fail(Errorf("{} already has a data file", address));
  }

  // A new address has no reseller and the status "free", so it can be assigned, or deleted again,
  // straight away.
  da::KV kv;
  kv.Set("gateway", gw);
  kv.Set("netmask", mask);
  kv.Set("ns", "");
  kv.Set("reseller", "");
  kv.Set("status", "free");
  kv.Set("value", "0");
  list.push_back(std::string(address));
  // The files are written with mode 0600, so apart from root only this owner can read them.
  const std::string owner = da::ownerOfDataFiles(root);

  da::ChangeSet set;
  set.Title = "Add IP " + std::string(address);
  set.WriteFileOwned(data_path, TRY(kv.Bytes()), 0600, owner, std::string(kDataWhy));
  set.WriteFileOwned(root.Admin("ip.list"), TRY(da::joinLines(list)), 0600, owner, "ip.list");
  set.Run(
      "bring the address up", cmds.ip_bin,
      {"addr", "add", fmt::format("{}/{}", address, prefixLen(mask, v6)), "dev", Device(device)});
  // The extra step is queued only where the program exists; st is reused and its contents are not
  // read.
  if (::stat(cmds.startips_bin.c_str(), &st) == 0) {
    set.Run("make DirectAdmin re-apply its IP list (persistence)", cmds.startips_bin);
  }
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd")));
  return set;
}

Result<da::ChangeSet> DeleteIP(const da::Root& root, std::string_view address,
                               std::string_view device, const IPCommands& cmds) {
  da::IP ip = TRY(da::LoadIP(root, address));
  if (ip.Status == "server") return Fail(Error("the server IP cannot be removed"));
  // Either sign of use blocks the removal: a listed user or a count above zero.
  if (!ip.Users.empty() || ip.Value > 0) {
    return Fail(Errorf("{} is still used by {} account(s)", address, ip.Users.size()));
  }
  if (!ip.Reseller.empty()) {
    return Fail(Errorf("{} is assigned to reseller {}; unassign it first", address, ip.Reseller));
  }
  const std::vector<std::string> list = TRY(da::IPs(root));
  const std::vector<std::string> rest = Without(list, address);
  // The server list keeps one line even when empty.
  const std::string data = rest.empty() ? std::string("\n") : TRY(da::joinLines(rest));

  da::ChangeSet set;
  set.Title = "Remove IP " + std::string(address);
  set.DeleteFile(root.Admin("ips", address), std::string(kDataWhy));
  set.WriteFileOwned(root.Admin("ip.list"), data, 0600, da::ownerOfDataFiles(root), "ip.list");
  set.Run("remove the address from the interface", cmds.ip_bin,
          {"addr", "del", fmt::format("{}/{}", address, prefixLen(ip.Netmask, IsIPv6(address))),
           "dev", Device(device)});
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd")));
  return set;
}

Result<da::ChangeSet> AssignIP(const da::Root& root, std::string_view address,
                               std::string_view account, bool shared) {
  da::IP ip = TRY(da::LoadIP(root, address));
  if (!da::ValidUsername(account)) return Fail(Error("invalid reseller"));
  auto holder = da::LoadAccount(root, account);
  // An account that cannot be loaded gets the same error as one at user level.
  if (!holder || holder->Level == da::kLevelUser) {
    return Fail(Errorf("{} is not a reseller or admin", account));
  }
  if (ip.Status == "server") return Fail(Error("the server IP is shared by everyone already"));
  // The current holder passes, so assigning again can switch an address between shared and owned.
  if (!ip.Reseller.empty() && ip.Reseller != account) {
    return Fail(Errorf("{} belongs to reseller {}", address, ip.Reseller));
  }
  std::string data = TRY(RewriteData(ip, account, shared ? "shared" : "owned"));
  std::vector<std::string> list = TRY(da::ResellerIPs(root, account));
  const std::string owner = da::ownerOfDataFiles(root);

  da::ChangeSet set;
  set.Title = fmt::format("Assign {} to {}", address, account);
  set.WriteFileOwned(root.Admin("ips", address), std::move(data), 0600, owner,
                     std::string(kDataWhy));
  // The reseller's list is written only when the address is new to it, so a repeated assignment
  // adds no second entry.
  if (!Holds(list, address)) {
    list.push_back(std::string(address));
    set.WriteFileOwned(root.User(account, "ip.list"), TRY(da::joinLines(list)), 0600, owner,
                       "reseller ip.list");
  }
  return set;
}

Result<da::ChangeSet> UnassignIP(const da::Root& root, std::string_view address) {
  da::IP ip = TRY(da::LoadIP(root, address));
  if (ip.Reseller.empty()) return Fail(Error("address is not assigned"));
  // The reseller's own account may still be on the address: with reseller bob, users {bob} pass,
  // while {bob, carol} are refused.
  const bool only_reseller = ip.Users.size() == 1 && ip.Users[0] == ip.Reseller;
  if (!ip.Users.empty() && !only_reseller) {
    return Fail(Errorf("{} is still used by: {}", address, Join(ip.Users, ", ")));
  }
  // The server's own address keeps its status, so it never reads as free
  // and removable.
  std::string data = TRY(RewriteData(ip, "", ip.Status == "server" ? "server" : "free"));
  // ip.Reseller still names the old holder here, because RewriteData cleared it only in the text
  // to be written.
  const std::vector<std::string> list = TRY(da::ResellerIPs(root, ip.Reseller));
  const std::string owner = da::ownerOfDataFiles(root);

  da::ChangeSet set;
  set.Title = "Unassign " + std::string(address);
  set.WriteFileOwned(root.Admin("ips", address), std::move(data), 0600, owner,
                     std::string(kDataWhy));
  set.WriteFileOwned(root.User(ip.Reseller, "ip.list"), TRY(da::joinLines(Without(list, address))),
                     0600, owner, "reseller ip.list");
  return set;
}

}  // namespace zorvik::accounts
