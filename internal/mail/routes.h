// The routes of mail: mailboxes, forwarders, filters and mail tracking. The handlers of this folder
// are free functions over the server (void handleX(httpapi::Server&, ResponseWriter&, Request&));
// the route assembly binds them to their core-table rows and calls the registrars below in their
// slots of the registrar list.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::mail {

// The "feat_mailextra" slot of the registrar list.
void registerMailExtra(httpapi::Server& s);
// The "feat_mailtrack" slot of the registrar list.
void registerMailTrack(httpapi::Server& s);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_H_
