// The read-only views of DirectAdmin's HTTP API ("/CMD_API_*"), for scripts
// written against DirectAdmin. Each answers with status 200 in the legacy
// reply forms of internal/httpapi/legacy.h (url-encoded text unless the client
// asks for JSON), errors included as {details, error "1", text}. Every
// parameter is a form value of the query or of a url-encoded POST body; a
// handler reads its own parameters and ignores every other one. Nothing here
// writes a file, runs a write command or builds a change set: DirectAdmin's
// write commands are not registered at all.
//
// The caller is the account the guards loaded (the account acted as during a
// login-as); its level is the usertype of its user.conf.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_LEGACY_H_
#define ZORVIK_INTERNAL_ACCOUNTS_LEGACY_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/da/domains.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// Lists: every account of the server, sorted (admin).
void legacyShowAllUsers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// The caller's users.list; an administrator may name another list with
// `reseller` (untrimmed, must pass ValidUsername, else "Invalid reseller").
void legacyShowUsers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// data/admin/reseller.list and admin.list (admin).
void legacyShowResellers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void legacyShowAdmins(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// The four views of a target account (`user`, see legacyTarget).
// domains.list of the target.
void legacyShowDomains(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// Every loadable domain of the target: a JSON array of domain records, or
// one pair per domain whose value is LegacyDomainRecord of it.
void legacyShowUserDomains(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// The target's user.conf less LegacyConfigKeyHidden keys.
void legacyShowUserConfig(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// Every key of the target's user.usage as stored (a missing file: no pairs).
void legacyShowUserUsage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// The enabled services of services.status, each "ON" when its systemd unit
// runs and "OFF" otherwise (a failed query included), asked one after the
// other (admin).
void legacyShowServices(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// The caller's own packages.list, and one of its package files as stored
// (`package`, untrimmed) (reseller; an administrator reads its own too).
void legacyPackagesUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void legacyShowUserPackage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// data/admin/packages.list (admin).
void legacyPackagesReseller(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// The caller's own ip.list (reseller).
void legacyShowResellerIPs(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// True for a user.conf key the configuration view leaves out: its lower-cased
// name contains "secret", "passw", "hash" or "scratch" (crypt strings, TOTP
// secrets and two-step scratch codes).
bool LegacyConfigKeyHidden(std::string_view key);

// The text form of one domain: bandwidth, bandwidth_used, cgi, ip, php,
// quota, quota_used, ssl and suspended, url-query-encoded in that (ascending)
// order.
std::string LegacyDomainRecord(const da::Domain& d);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_LEGACY_H_
