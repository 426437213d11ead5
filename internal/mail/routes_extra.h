// The mail extras routes: autoresponders, vacation messages, spam settings
// and mailbox usage of the account's own domains, open to every signed-in
// account (rows of the folder's table, routes.h). Each {domain} is
// resolved against the account's domains.list first (400 "invalid domain",
// 404 "domain does not belong to this account"), before a body is read.
// Writers plan inside planAndCommit, so the write lock covers the reads a
// plan is built from and its apply; dry runs preview, read-only mode answers
// 403 writes_disabled.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_EXTRA_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_EXTRA_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::mail {

// GET .../autoresponders: 200 {"autoresponders", "limit" ("unlimited"
// without a nemailr key), "content_types", "charsets"}; 500 "internal".
void handleAutorespondersList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../autoresponders, an Autoresponder body of at most 131072 bytes
// ("autoresponder_set"); every refusal 400 "invalid" with its text.
void handleAutoresponderSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../autoresponders/{name}/delete ("autoresponder_delete"): 404
// "autoresponder not found", other refusals 400 "invalid".
void handleAutoresponderDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET .../vacation: 200 {"vacations", "names" (mailboxes, system first, then
// forwarders), "times"}; 500 "internal".
void handleVacationList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../vacation, a Vacation body of at most 131072 bytes ("active"
// accepted and ignored) ("vacation_set").
void handleVacationSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../vacation/{name}/delete ("vacation_delete"): 404 "vacation message
// not found".
void handleVacationDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET .../spam: 200 {"settings", "feature", "spamd", "where_options"}; 500
// "internal".
void handleSpamGet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../spam, a SpamSettings body of at most 65536 bytes ("spam_set").
void handleSpamSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/spamassassin/disable ("spam_disable").
void handleSpamDisable(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET .../usage: 200 {"usage": [...]}; 500 "internal".
void handleMailUsage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_EXTRA_H_
