// Blocking one address in the host's firewall: CSF, firewalld or UFW, the
// first present in that order. The executables are the path settings
// csf_bin, firewall_cmd_bin and ufw_bin; a firewall is present when anything
// exists at its path. Blocks and unblocks are change sets of the firewall's
// commands, so they preview and apply like every other write.
#ifndef ZORVIK_INTERNAL_ADMIN_FIREWALL_H_
#define ZORVIK_INTERNAL_ADMIN_FIREWALL_H_

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"

namespace zorvik::admin {

// Whether something exists at a path.
using ExistsFn = std::function<bool(const std::string& path)>;

// "csf", "firewalld", "ufw" (the first present) or "none".
std::string DetectFirewall(const ExistsFn& exists);

// "Block <ip> in the firewall". The address is trimmed and must be an IPv4
// or IPv6 address ("invalid ip %q"); in the comment each line feed,
// carriage return, double quote and NUL byte becomes a blank. CSF: csf -d
// <ip> <the comment's first 120 bytes>; firewalld: the permanent, then the
// runtime rich rule dropping the address (family "ipv6" when it holds ":");
// UFW: ufw insert 1 deny from <ip>. No firewall: "no supported firewall found
// (csf, firewalld or ufw)".
Result<da::ChangeSet> BlockIP(std::string_view ip, std::string_view comment,
                              const ExistsFn& exists);

// "Unblock <ip>": csf -dr <ip>; the two rich rules removed; ufw delete deny
// from <ip>. No firewall: "no supported firewall found".
Result<da::ChangeSet> UnblockIP(std::string_view ip, const ExistsFn& exists);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_FIREWALL_H_
