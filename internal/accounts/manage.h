// Changes to accounts that exist: settings, limits and features (and the
// package they come from), suspension, deletion through DirectAdmin's task
// daemon, password resets, moving users to another reseller, and applying a
// user package to every account that has it.
//
// Every operation only plans: it reads the tree and returns a change set for
// commit, or the first refusal with nothing planned. Each rewrites whole files
// from what it read (user.conf, users.list, password files), so callers plan
// and apply under the process-wide write lock (planAndCommit); then parallel
// changes lose no key, name or line.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_MANAGE_H_
#define ZORVIK_INTERNAL_ACCOUNTS_MANAGE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::da {
struct Account;
}

namespace zorvik::accounts {

// The body of a modification; an empty field leaves its setting unchanged.
struct ModifyUserRequest {
  std::string Package{};  // a user package of the account's creator, or "custom"
  std::string Email{};
  std::string Name{};
  std::string Skin{};
  std::string Language{};
  std::map<std::string, std::string> Limits{};    // limit key -> new limit
  std::map<std::string, std::string> Features{};  // feature key -> switch text (IsTrue)
};

// "Modify user <user>": user.conf with the changed keys (sorted, 0600, owner
// of data files, reason "user.conf: " and the changed keys), then rewrite
// quota (quota, inode changed), rewrite httpd (php, cgi, ssl, package),
// `usermod -s <shell> <user>` (ssh, jail) and cache showallusers. A package
// copies only its limit and feature keys, skin, language and
// email_daily_limit. Nothing changed: the empty set of that title. Unless the
// actor is an administrator: the resulting limits are held against the
// creator's allowance (the account's own limits left out of the sum), and a
// switch turned on must be in the actor's reseller.conf ("shell access is not
// in your reseller allowance", "feature %s is not in your reseller
// allowance"). Errors, in order: LoadAccount's, "package %s not found",
// "unknown limit %q" (also "nusers"), "unknown feature %q", "invalid email",
// "invalid name" (over 64 bytes, "=" or a control character), "invalid skin",
// "invalid language", the allowance messages.
Result<da::ChangeSet> ModifyUser(const da::Root& root, const da::Account& actor,
                                 std::string_view user, const ModifyUserRequest& request);

// "Suspend user <user>" / "Unsuspend user <user>": user.conf suspended=yes|no
// (suspended_reason set only when suspending with a reason, else removed),
// suspended= in each loadable domain's .conf, `usermod -L -e 1 <user>` or
// `usermod -U -e "" <user>` (a locked password alone leaves key logins and
// cron working), tasks rewrite httpd, rewrite email_passwd, cache
// showallusers. A reseller takes its users.list accounts with it (each
// account once, however the lists lead back; accounts that fail are
// skipped). Already in that state: the empty set "No change". Errors:
// LoadAccount's, "administrators cannot be suspended", "invalid suspension
// reason" (over 200 bytes, "=" or a control character).
Result<da::ChangeSet> SuspendUser(const da::Root& root, const da::Account& actor,
                                  std::string_view user, bool suspend, std::string_view reason);

// "Delete <names joined by ", ">": one task action=delete value=account
// requestedby=<actor> select<i>=<name>. An account whose resource-limit
// drop-in exists loses it too, with one `systemctl daemon-reload`, so a later
// account of that uid does not inherit the caps. A name without user.conf
// whose traces are only what an unfinished creation leaves (its data folder
// with temporary files, a home of CreationLeftovers, no system user or
// group) is removed by the set itself: those files and folders, the home's
// entries (rm beneath the home) and the emptied home (rmdir); it gets no
// task. Errors: "no users selected", "%s: %w" (load), "%s is an
// administrator", "you cannot delete your own account".
Result<da::ChangeSet> DeleteUser(const da::Root& root, const da::Account& actor,
                                 const std::vector<std::string>& names);

// ChangeAccountPassword's set for the account `user` (LoadAccount's error
// first).
Result<da::ChangeSet> ResetUserPassword(const da::Root& root, std::string_view user,
                                        std::string_view password, std::string_view hash);

// "Move users to <target>": each user's user.conf with creator=<target> (and
// the target's ns1/ns2 when its reseller.conf names an ns1), the users.list
// of the target and of each former creator (sorted; an emptied list is one
// line feed), and cache showallusers; a list is written only when it
// changes. Users already the target's add nothing; a creator that is empty
// or fails ValidUsername has no list to leave. Errors: "reseller %s: %w", "%s is not a reseller",
// "%s: %w", "%s is not a user", and the read error of a users.list that exists but cannot be read
// (never rewritten from an empty list).
Result<da::ChangeSet> MoveUsers(const da::Root& root, const std::vector<std::string>& names,
                                std::string_view target);

// "Apply package %s to %d user(s)": ModifyUser with only the package for
// every user of account.Username's package `name` (PackageUsers order),
// their files, commands and tasks joined. Each user's allowance counts the
// users before it at their new limits, so the package as a whole stays
// within the allowance. Errors: LoadUserPackage's (kNotFound for a missing
// file), "%s: %w" for the first user whose modification fails.
Result<da::ChangeSet> ApplyUserPackage(const da::Root& root, const da::Account& account,
                                       std::string_view name);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_MANAGE_H_
