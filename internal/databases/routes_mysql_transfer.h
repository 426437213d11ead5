// The MySQL transfer routes: a database's export and import, streaming routes
// (progress limits instead of the whole-request limits); the rules of
// routes_mysql.h hold.
#ifndef ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_TRANSFER_H_
#define ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_TRANSFER_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::databases {

// GET .../export: the database as a gzip dump, staged whole in a temporary
// file first so that a failed dump still gets a JSON error and the download
// an exact Content-Length.
void handleMySQLExport(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../import: the "file" part of a multipart body streamed into the
// database as a one-time user of the account; never stored.
void handleMySQLImport(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_TRANSFER_H_
