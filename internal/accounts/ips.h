// The server's IP pool as change sets: adding an address to data/admin/ip.list
// with its data file and bringing it up on the interface, removing an unused
// one, assigning one to a reseller or administrator and releasing it. The
// builders read the tree and write nothing; callers plan under the write lock,
// since each rewrites whole list files from what it read. Addresses are
// compared as text, exactly as given: no canonical form is made.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_IPS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_IPS_H_

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::accounts {

// The executables the pool writes run: the settings ip_bin and startips_bin.
struct IPCommands {
  std::string ip_bin = "/sbin/ip";
  // Run after adding, only when it exists when the change set is built.
  std::string startips_bin = "/usr/local/directadmin/scripts/startips";
};

// True when the address has no IPv4 form (an IPv4-mapped IPv6 text counts as
// IPv4). The text must be a ValidIP address.
bool IsIPv6(std::string_view address);

// The mask to store, from the trimmed text: empty gives "/64" (IPv6) or
// "255.255.255.0" (IPv4); "/N" with N a decimal integer (sign allowed) from 0
// to 32 or 128 stays as it is, else "invalid prefix length %q"; any other
// text for IPv6 is "IPv6 netmask must be a /prefix"; for IPv4 it must be a
// dotted mask of one bits then zero bits, else "invalid netmask %q".
Result<std::string> normalizeNetmask(std::string_view mask, bool ipv6);

// The prefix length of a mask: the number after "/" (0 when not a number),
// the leading one bits of a dotted IPv4 mask, else 64 (IPv6) or 24 (IPv4).
int prefixLen(std::string_view mask, bool ipv6);

// "Add IP <address>": the new data file (gateway, netmask, ns, reseller,
// status "free", value "0", in that order), ip.list with the address
// appended, `ip addr add <address>/<prefix> dev <device>`, startips when it
// exists, and the task rewrite=httpd. An empty device is "eth0".
// Errors in order: "invalid ip %q", normalizeNetmask's, "invalid gateway %q",
// the list's read error, "%s is already in the IP list", "%s already has a
// data file".
Result<da::ChangeSet> AddIP(const da::Root& root, std::string_view address,
                            std::string_view netmask, std::string_view gateway,
                            std::string_view device, const IPCommands& cmds);

// "Remove IP <address>": the data file deleted, ip.list without it (a single
// line feed when none is left), `ip addr del <address>/<prefix of the stored
// mask> dev <device>` and the task rewrite=httpd. Errors in order: LoadIP's
// (kNotFound without a data file), "the server IP cannot be removed", "%s is
// still used by %d account(s)" (accounts, or a value above 0), "%s is
// assigned to reseller %s; unassign it first", the list's read error.
Result<da::ChangeSet> DeleteIP(const da::Root& root, std::string_view address,
                               std::string_view device, const IPCommands& cmds);

// "Assign <address> to <account>": the data file with reseller and status
// ("shared" or "owned") set in place, other keys kept in file order, and the
// account's ip.list with the address appended when it lacks it. Errors in
// order: LoadIP's, "invalid reseller", "%s is not a reseller or admin",
// "the server IP is shared by everyone already", "%s belongs to reseller %s",
// the account list's read error.
Result<da::ChangeSet> AssignIP(const da::Root& root, std::string_view address,
                               std::string_view account, bool shared);

// "Unassign <address>": the data file with reseller cleared and status
// "free" (a "server" status stays), and the former reseller's ip.list
// without the address (empty when none is left). Errors in order: LoadIP's,
// "address is not assigned", "%s is still used by: %s" (unless its only user
// is the reseller itself), the reseller list's read error.
Result<da::ChangeSet> UnassignIP(const da::Root& root, std::string_view address);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_IPS_H_
