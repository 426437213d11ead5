// The server's IP addresses: the administrator's address list, one record
// file per address in data/admin/ips, the accounts that use an address and a
// reseller's own address list.
//
// Read on every call, never cached, never written here; the IP writers use
// the parsed record kept in an IP to rewrite it.
#ifndef ZORVIK_INTERNAL_DA_IPS_H_
#define ZORVIK_INTERNAL_DA_IPS_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::da {

// One server address.
struct IP {
  std::string Address;  // the address asked for
  std::string Gateway;
  std::string Netmask;
  std::string NS;
  std::string Reseller;
  std::string Status;  // key "status" (even when empty), else "free"
  int64_t Value = 0;
  // The accounts that use the address (ipUsers), sorted.
  std::vector<std::string> Users;
  std::string Link;  // key "link"
  // Every key of the record.
  std::map<std::string, std::string> Raw;
  // The parsed record, keys in file order, for the writers that rewrite it.
  da::KV File;

  const da::KV& KV() const { return File; }
};

// False when the text holds "/", "\" or a blank; otherwise true exactly for
// a dotted-decimal IPv4 address (four parts 0-255, no leading zeros) or an
// IPv6 address in RFC 4291 text form ("::" compression, optional dotted IPv4
// tail), without a zone suffix.
bool ValidIP(std::string_view text);

// True for a ValidIP address, or for an address "/" and a decimal prefix
// length (at most 3 digits) of at most 32 for IPv4, 128 for IPv6.
bool ValidIPOrCIDR(std::string_view text);

// The addresses in ip.list of the admin directory (file order; a missing
// file is an empty list).
Result<std::vector<std::string>> IPs(const Root& root);

// The record data/admin/ips/<address>. "invalid ip %q" before any file is
// read; kNotFound when the record does not exist; other read errors
// unchanged. Users comes from ipUsers; its error leaves Users empty.
Result<IP> LoadIP(const Root& root, std::string_view address);

// The sorted names of the accounts that use the address: a line of their
// user_ip.list equals it exactly, or, failing that, their user.conf loads
// with that ip. The error of listing the accounts is returned.
Result<std::vector<std::string>> ipUsers(const Root& root, std::string_view address);

// LoadIP of every address of IPs, in list order; addresses that fail to load
// are left out. Only the list's error is returned. The accounts are walked
// once per call, not once per address.
Result<std::vector<IP>> AllIPs(const Root& root);

// The addresses in ip.list of the reseller's account directory.
// "invalid username %q" first.
Result<std::vector<std::string>> ResellerIPs(const Root& root, std::string_view reseller);

// JSON form, fields in declaration order; users is always a list, linked_ip
// is left out when empty; Raw and the parsed file are not sent.
void to_json(nlohmann::ordered_json& j, const IP& ip);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_IPS_H_
