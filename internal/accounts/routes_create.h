// The creation routes of accounts: the form data of the creation screens,
// new users, new resellers and administrators, and changes of a reseller's
// reseller.conf.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_ROUTES_CREATE_H_
#define ZORVIK_INTERNAL_ACCOUNTS_ROUTES_CREATE_H_

#include "internal/accounts/newaccount.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// The server's settings of a creation: max_username_length (10), the zone
// directory (namedDir), firstIP, the first PHP slot's short release and the
// quota switch (off only for quotas "0"). PasswordHash and Now stay unset.
CreateOptions createOptions(const httpapi::Server& s);

// GET /api/reseller/create-options: 200 {default_ip, feature_keys, ips,
// limit_keys, max_username_length, packages, policy, reseller_packages,
// skins}. Read errors of packages and addresses leave them out.
void handleCreateOptions(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/reseller/users (64 KiB): the password policy (400 "invalid"),
// the crypt string (500 "internal"), CreateUser through planAndCommit
// ("user_create"); every builder error answers 400 "invalid".
void handleCreateUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/resellers (64 KiB): as handleCreateUser with
// CreateReseller ("reseller_create").
void handleCreateReseller(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/resellers/{name}/modify {limits, features, ip_mode}
// (64 KiB): 400 "invalid username" for a bad name; ModifyReseller through
// planAndCommit ("reseller_modify"); kNotFound answers 404 "reseller not
// found", other errors 400 "invalid".
void handleModifyReseller(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_ROUTES_CREATE_H_
