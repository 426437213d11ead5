// The statistics routes of the three levels (core-table rows, all GET, none
// writes). Each fails only on its main read (the usage counters, a
// reseller's reseller.conf, the bandwidth or disk-usage breakdown); every
// other part of a reply that cannot be read is null (identifiers 0).
#ifndef ZORVIK_INTERNAL_ACCOUNTS_ROUTES_STATS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_ROUTES_STATS_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// GET /api/admin/stats: {allocation, counts (admin, reseller, user,
// suspended and any other level text), high_gid, high_uid, history, usage};
// an unreadable admin.usage 500 "internal".
void handleAdminStats(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/reseller/stats: {allocation, config, history, usage (against the
// reseller.conf limits)}; a missing or unreadable reseller.conf or an
// unreadable reseller.usage 500 "internal".
void handleResellerStats(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/user/stats: {account, history, usage}; an unreadable user.usage
// 500 "internal".
void handleUserStats(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/user/bandwidth-breakdown?month=: {breakdown, months}; an invalid
// month or an undecodable record 400 "bad_request" with the error's text.
void handleUserBandwidth(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/user/du-breakdown: {entries}; a read error 500 "internal".
void handleUserDU(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_ROUTES_STATS_H_
