// The FTP routes of the core table: the account's logins, and creating,
// re-keying and deleting one, each planned under the write lock.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_FTP_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_FTP_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::files {

void handleFTPList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleFTPCreate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleFTPPassword(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleFTPDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_FTP_H_
