// The routes of server administration: the host tools, ClamAV, CustomBuild, the licence status. The
// handlers of this folder are free functions over the server (void handleX(httpapi::Server&,
// ResponseWriter&, Request&)); the route assembly binds them to their core-table rows and calls the
// registrars below in their slots of the registrar list.
#ifndef ZORVIK_INTERNAL_ADMIN_ROUTES_H_
#define ZORVIK_INTERNAL_ADMIN_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::admin {

// The "feat_clamav" slot of the registrar list.
void registerClamAV(httpapi::Server& s);
// The "feat_custombuild" slot of the registrar list.
void registerCustomBuild(httpapi::Server& s);
// The "feat_license" slot of the registrar list.
void registerLicense(httpapi::Server& s);
// The "feat_server" slot of the registrar list.
void registerServer(httpapi::Server& s);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_ROUTES_H_
