// The routes that manage existing accounts: modify, suspend, unsuspend,
// password reset, delete and move, the account's own password change, and
// applying a user package to its users. Every write plans inside
// planAndCommit, so its reads and its apply are covered by the write lock.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_ROUTES_MANAGE_H_
#define ZORVIK_INTERNAL_ACCOUNTS_ROUTES_MANAGE_H_

#include <optional>

#include "internal/da/accounts.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// The account of the path value `name` that the caller manages: 400
// "invalid username" for a bad name, 403 "not one of your users" for the
// caller itself or an account canLoginAs refuses, 404 "user not found" when
// it does not load. nullopt once the error reply is written.
std::optional<da::Account> managedTarget(httpapi::Server& s, httpapi::ResponseWriter& w,
                                         httpapi::Request& r);

// POST /api/reseller/users/{name}/modify (64 KiB): ModifyUser, "user_modify".
void handleModifyUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/reseller/users/{name}/suspend and .../unsuspend: an optional
// {"reason"} (4 KiB, read only when a Content-Length of 1 or more is
// declared, trimmed); SuspendUser, "user_suspend".
void handleSuspendUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleUnsuspendUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/reseller/users/{name}/password {"password"} (4 KiB): the policy,
// the crypt string, ResetUserPassword with chpasswd -e taking the crypt
// string, "user_password_reset". A successful apply ends every stored
// session of the account.
void handleResetUserPassword(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/reseller/users/delete {"users"} (16 KiB): 403 "<name> is not one
// of your users" for the first name the caller does not manage; DeleteUser,
// "user_delete".
void handleDeleteUsers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/move-users {"users", "to"} (16 KiB): "invalid reseller",
// "invalid username <name>"; MoveUsers, "move_users".
void handleMoveUsers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/change-password {"current", "password"} (4 KiB): unless the
// session acts by login-as, 429 "blocked" while the address or the name is
// blocked, and a wrong `current` 403 "current password is incorrect",
// counted by the brute-force guard (audit WARN "password_change_failed");
// then the policy, ChangeAccountPassword ("change_password"). Only a
// successful apply ends the account's other stored sessions.
void handleChangePassword(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/reseller/packages/{name}/apply, no body: ApplyUserPackage,
// "package_apply"; a missing package 404 "package not found".
void handleApplyUserPackage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_ROUTES_MANAGE_H_
