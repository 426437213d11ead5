// The routes of databases: MySQL/MariaDB and Redis. The handlers of this folder are free
// functions over the server (void handleX(httpapi::Server&, ResponseWriter&,
// Request&)); the route assembly binds them to their core-table rows and calls
// the registrars below in their slots of the registrar list.
#ifndef ZORVIK_INTERNAL_DATABASES_ROUTES_H_
#define ZORVIK_INTERNAL_DATABASES_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::databases {

// The "feat_mysql" slot of the registrar list.
void registerMySQL(httpapi::Server& s);
// The "feat_redis" slot of the registrar list.
void registerRedis(httpapi::Server& s);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_ROUTES_H_
