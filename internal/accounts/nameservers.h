// A reseller's name servers: the pair `ns1`/`ns2` kept in its reseller.conf
// and in its own user.conf (new accounts copy the reseller's pair), and the
// address records of name servers that lie inside the reseller's domains.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_NAMESERVERS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_NAMESERVERS_H_

#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// The change set titled "Name servers for <account>": reseller.conf and
// user.conf of the account with `ns1` and `ns2` set, both rewritten whole,
// keys sorted, mode 0600, owner ownerOfDataFiles (always both files, even
// when nothing changes), then one DirectAdmin "dns" add task per name server
// and listed domain D the name server ends in ("." + D) when its address
// parses as an IP address: type "A" for IPv4, "AAAA" for IPv6, name the name
// server followed by ".". Both files are read here, so callers plan under the
// write lock.
// Errors: "invalid name server %q" (ns1 checked first; ValidDomain, the empty
// name fails too), then LoadResellerConf's (kNotFound without reseller.conf),
// LoadAccount's, and an unwritable value of either file.
Result<da::ChangeSet> SetNameServers(const da::Root& root, std::string_view account,
                                     std::string_view ns1, std::string_view ns2,
                                     std::string_view ip1, std::string_view ip2);

// GET /api/reseller/name-servers: 200 {"ns1", "ns2", "server_ns1",
// "server_ns2"}; 404 "no reseller.conf" when it cannot be read.
void handleGetNameServers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/reseller/name-servers {ns1, ns2, ip1, ip2} (4096 bytes): the
// names lower-cased, SetNameServers through commit ("name_servers"); every
// planning error answers 400 "invalid" with its text ("not found" included).
void handleSetNameServers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_NAMESERVERS_H_
