// The SSH authorized-keys routes of an account: list, add and remove keys of
// ~/.ssh/authorized_keys, read and written as the account through runuser.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_SSHKEYS_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_SSHKEYS_H_

#include "internal/httpapi/http.h"

namespace zorvik::da {
struct Account;
}
namespace zorvik::httpapi {
class Server;
}

namespace zorvik::files {

// True only when the account's user.conf has `ssh` with a true value.
bool sshAllowed(const da::Account& account);

// GET /api/user/ssh-keys, POST /api/user/ssh-keys, POST
// /api/user/ssh-keys/delete.
void handleSSHKeys(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleSSHKeyAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleSSHKeyDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_SSHKEYS_H_
