// The mail account routes: the mailbox, forwarder and catch-all rows of the
// core route table (open to every signed-in account for its own domains) and
// the mail client settings of the mail extras ("feat_mailextra"). Each
// {domain} is resolved with domains::userDomain first (400 "invalid domain",
// 404 "domain does not belong to this account"); a {name} is the path value
// lower-cased.
// Writers plan inside planAndCommit, so the write lock covers every read a
// plan is built from and its apply; their errors answer through
// writeDAError. No reply, log line or audit record carries a password or a
// hash.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_MAIL_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_MAIL_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::mail {

// GET /api/user/email/{domain}: 200 {"domain", "accounts", "forwarders",
// "catch_all", "limit", "limit_fwd", "catchall_ok", "max_send", "policy"};
// a listing error answers 500 "internal". The limits are "unlimited" when the
// account has no nemails / nemailf key, as the writers treat it.
void handleEmailList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../accounts {name, password, quota_mb, send_limit}: the password
// policy (400 "invalid"), the server's max_per_email_send_limit ("send limit
// above the server maximum"), the hash, then the creation ("email_create").
// An omitted send_limit gives -1.
void handleEmailCreate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../accounts/{name}/password {password} ("email_password").
void handleEmailPassword(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../accounts/{name}/quota {name, password (both ignored), quota_mb,
// send_limit} ("email_quota"); an omitted send_limit keeps the stored one.
void handleEmailQuota(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../accounts/{name}/delete ("email_delete").
void handleEmailDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../forwarders {name, destinations} ("forwarder_set").
void handleForwarderSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../forwarders/{name}/delete ("forwarder_delete").
void handleForwarderDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../catch-all {value} ("catch_all").
void handleCatchAll(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/email-config[?domain=]: the client settings of the domain (the
// account's default domain without the query; in its CanonicalDomain form),
// "mail." + domain as host
// when mail_sni is on, else the servername; 400 "invalid domain". The domain
// is not checked against the account's: the reply holds only server-wide
// settings and the name.
void handleEmailConfig(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_MAIL_H_
