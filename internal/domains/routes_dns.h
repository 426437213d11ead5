// The DNS routes: an account's view and record edits of its own zones, and
// the administrator's zone list, zone view, record edits and raw edit.
//
// Record edits never touch a zone file during the request: each becomes one
// "dns" task of DirectAdmin's queue. Only the raw edit writes the file, and
// queues "rewrite" with "named" for the domain. Every write goes through the
// commit step (dry runs, the writes switch, the audit record).
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_DNS_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_DNS_H_

#include <string>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// The zone directory: the configuration's `named_dir` when any layer has the
// key (even empty), else the host family's BIND directory.
std::string namedDir(const httpapi::Server& s);

// GET /api/user/dns/{domain}, POST .../records and .../records/delete (core
// table rows, any signed-in account). The domain is the account's own, with
// the `dnscontrol` feature on.
void handleDNSZone(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleDNSAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleDNSDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// The administrator routes under /api/admin/dns; any zone of the host. The
// list and namedDir are in routes_dns_list.cpp, the rest in routes_dns.cpp.
void handleAdminDNSList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleAdminDNSZone(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleAdminDNSAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleAdminDNSDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleAdminDNSRaw(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_DNS_H_
