// The mail account routes: the listing (routes_list.h), mailbox
// (routes_mailbox.h), forwarder and catch-all rows of the core route table
// (open to every signed-in account for its own domains) and the mail client
// settings of the mail extras ("feat_mailextra"); the rules below hold for
// all of them, and the forwarder, catch-all and settings handlers are
// declared here. Each {domain} is resolved with domains::userDomain first
// (400 "invalid domain", 404 "domain does not belong to this account"); a
// {name} is the path value lower-cased.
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
