// The IP pool routes: three views (core-table rows) and the four writes of
// the IP feature ("feat_ips"). The commands run through the settings ip_bin
// (default "/sbin/ip") and startips_bin (default
// "/usr/local/directadmin/scripts/startips"); the device is ethernet_dev.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_ROUTES_IPS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_ROUTES_IPS_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// GET /api/admin/ips: 200 {"ethernet_dev", "ips", "ipv6"}; an unreadable
// server list 500 "internal".
void handleAdminIPs(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/ips/{ip}: 200 {"domains": [{"domain", "user"}], "ip"}; no
// data file 404 "ip not found", any other error 400 "bad_request".
void handleAdminIP(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/reseller/ips: 200 {"ips"} of the acting account's ip.list; an
// unreadable list 500 "internal".
void handleResellerIPs(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// The writes: bodies of at most 4096 bytes; a planning error kNotFound 404
// "ip not found", any other 400 "invalid".
void handleIPAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleIPDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleIPAssign(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleIPUnassign(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_ROUTES_IPS_H_
