// The login-key routes: the listing (GET /api/login-keys/keys, in the core
// route table) and the writes: create (the key is shown once), update,
// delete.
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGINKEYS_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGINKEYS_H_

namespace zorvik::httpapi {

class Server;

// Registers, all open to every signed-in account: POST /api/login-keys/keys,
// POST /api/login-keys/keys/{name}, POST /api/login-keys/keys/{name}/delete.
void registerLoginKeyWrites(Server& s);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_LOGINKEYS_H_
