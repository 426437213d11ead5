// The routes of applications: Git deployments and WordPress. The handlers of this folder are free
// functions over the server (void handleX(httpapi::Server&, ResponseWriter&,
// Request&)); the route assembly binds them to their core-table rows and calls
// the registrars below in their slots of the registrar list.
#ifndef ZORVIK_INTERNAL_APPS_ROUTES_H_
#define ZORVIK_INTERNAL_APPS_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::apps {

// The "feat_git" slot of the registrar list.
void registerGit(httpapi::Server& s);
// The "feat_wordpress" slot of the registrar list.
void registerWordPress(httpapi::Server& s);

}  // namespace zorvik::apps

#endif  // ZORVIK_INTERNAL_APPS_ROUTES_H_
