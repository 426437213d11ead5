// The route table of mail: mailboxes, forwarders and the catch-all, the mail
// extras (autoresponders, vacation messages, spam filtering, usage), message
// tracking and the summary, IMAP migrations and the server's mail queue. The
// handlers are free functions over the server (void handleX(httpapi::Server&,
// ResponseWriter&, Request&)) in the folder's routes_<area>.cpp files.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::mail {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_H_
