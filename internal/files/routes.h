// The route table of files: cron jobs, FTP accounts, the file manager, SSH
// keys, site backups, DirectAdmin's backups and the terminal. The handlers are
// free functions over the server (void handleX(httpapi::Server&,
// ResponseWriter&, Request&)) in the folder's routes_<area>.cpp files.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::files {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_H_
