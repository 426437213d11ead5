// The routes of domains, DNS zones, certificates and web settings. The handlers of this folder are
// free functions over the server (void handleX(httpapi::Server&, ResponseWriter&, Request&)); the
// route assembly binds them to their core-table rows and calls the registrars below in their slots
// of the registrar list.
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// The "feat_ssl" slot of the registrar list.
void registerSSL(httpapi::Server& s);
// The "feat_webextras" slot of the registrar list.
void registerWebExtras(httpapi::Server& s);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_H_
