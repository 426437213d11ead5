// The support routes: the inbox, one message, marking and deleting, ticket
// threads, opening and answering tickets, sending messages, and the welcome
// texts. Handlers act for the request's acting account (accountFrom).
#ifndef ZORVIK_INTERNAL_SUPPORT_ROUTES_SUPPORT_H_
#define ZORVIK_INTERNAL_SUPPORT_ROUTES_SUPPORT_H_

#include "internal/httpapi/http.h"
#include "internal/support/store.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::support {

// Core-table rows: GET /api/messages/list and GET /api/messages/id/{id}.
void handleMessagesList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMessage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

void handleMessagesRead(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMessagesDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleTicketThread(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleTicketCreate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleTicketReply(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleMessageSend(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleGetWelcome(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleSetWelcome(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// Whether the account may read and answer the ticket: an administrator, its
// sender, its addressee, or an account whose own list holds its id.
bool ticketVisible(const da::Root& root, const da::Account& account, const Ticket& ticket);

}  // namespace zorvik::support

#endif  // ZORVIK_INTERNAL_SUPPORT_ROUTES_SUPPORT_H_
