// The read-only account views (core-table rows): the administrator's lists of
// all accounts, resellers and administrators, a reseller's own users, one
// account in detail, the caller's own settings, usage and reseller
// configuration, and the account search. None writes a file. The caller is
// the request's account as the guard stored it (the account acted as during
// a login-as).
//
// Lists are read on a small thread pool, each account's user.conf,
// user.usage, domains.list and user_ip.list once, and written as the rows
// are made, in list order.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_ROUTES_VIEWS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_ROUTES_VIEWS_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// GET /api/admin/users: {"users": every account's summary row by name,
// "warnings": the texts of the accounts that did not load ("name: cause",
// then the failed summaries), only when there are any}. Always 200.
void handleAdminAllUsers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/resellers: {"resellers": a reseller row (summary and
// nusers_used, nusers_limit, reseller_bandwidth_used, reseller_quota_used,
// ip_mode) for every name of admin.list and reseller.list, sorted, not
// de-duplicated}. An unreadable reseller.list 500 "internal".
void handleAdminResellers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/admins: {"admins": summaries in admin.list order}. An
// unreadable admin.list 500 "internal".
void handleAdminAdmins(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/reseller/users: {"users": summaries of the caller's users.list in
// file order}. An unreadable users.list 500 "internal".
void handleResellerUsers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/users/{name} and /api/reseller/users/{name}: the account
// detail {account, domains, history, ips, [reseller, reseller_usage, users]}.
// 400 "invalid username" for a name failing ValidUsername (before anything
// is read), 403 "not your user" when the caller may not act as the account,
// 404 "user not found", 500 for an unreadable user.conf or user.usage.
void handleShowUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/session/user-config: publicAccount of the caller.
void handleUserConfig(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/session/user-usage: usageWithLimits of the caller's user.usage.
void handleUserUsage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/session/reseller-config: the caller's reseller.conf; 403 "not a
// reseller" below the reseller level, 404 "no reseller.conf".
void handleResellerConfig(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/search/users?q=: {"users": at most 50 {username, domain,
// usertype}} of the accounts the caller may see whose name, domain or e-mail
// holds q as text (ASCII letters folded). A q holding NUL, CR or LF finds
// nothing. Never an error reply.
void handleSearchUsers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_ROUTES_VIEWS_H_
