// The routes of accounts: creation, packages, IP addresses and account tools. The handlers of this
// folder are free functions over the server (void handleX(httpapi::Server&, ResponseWriter&,
// Request&)); the route assembly binds them to their core-table rows and calls
// the registrars below in their slots of the registrar list.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_ROUTES_H_
#define ZORVIK_INTERNAL_ACCOUNTS_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::accounts {

// The "feat_accounts" slot of the registrar list.
void registerAccounts(httpapi::Server& s);
// The "feat_accounttools" slot of the registrar list.
void registerAccountTools(httpapi::Server& s);
// The "feat_ips" slot of the registrar list.
void registerIPs(httpapi::Server& s);
// The "feat_packages" slot of the registrar list.
void registerPackages(httpapi::Server& s);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_ROUTES_H_
