// The routes of support: messages, tickets and the texts shown to accounts.
// The handlers of this folder are free functions over the server (void
// handleX(httpapi::Server&, ResponseWriter&, Request&)); the route assembly
// binds them to their core-table rows and calls the registrar below in its
// slot of the registrar list.
#ifndef ZORVIK_INTERNAL_SUPPORT_ROUTES_H_
#define ZORVIK_INTERNAL_SUPPORT_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::support {

// The "feat_support" slot of the registrar list: the message and ticket
// routes, the administrator's DNS routes, the login-key writes and the
// two-step setup routes of the core, the site backups and the welcome texts,
// in that order.
void registerSupport(httpapi::Server& s);

}  // namespace zorvik::support

#endif  // ZORVIK_INTERNAL_SUPPORT_ROUTES_H_
