// The mailbox routes: create, password, quota and delete (core-table rows);
// {domain} and {name} resolved, writes planned and answered as routes_mail.h
// describes.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_MAILBOX_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_MAILBOX_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::mail {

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

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_MAILBOX_H_
