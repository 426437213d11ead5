// The IMAP migration routes: the account's history with the job runner's
// statuses, and the start of a migration; open to every signed-in account.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_IMAPSYNC_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_IMAPSYNC_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::mail {

// GET /api/user/imapsync: {"allowed", "installed", "migrations" (newest
// first, statuses from the job runner), "mailboxes"}.
void handleIMAPSyncList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/imapsync {direction, mailbox, local_password, remote_host,
// remote_port, remote_user, remote_password, ssl, insecure_tls}: checks,
// previews or writes the password files as the account and starts the job.
void handleIMAPSyncStart(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_IMAPSYNC_H_
