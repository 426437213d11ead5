// The mailbox writers: plans of the changes to an account's virtual
// mailboxes (create, password, quota and send limit, delete). Each checks
// that the domain belongs to the account, validates its input, reads the
// domain's mail files and returns a change set; none writes anything. The
// routes hand the set to planAndCommit, whose write lock covers these reads
// and the apply, so no concurrent change to one mail directory is lost.
//
// The writers take a password hash, never a password: the route checks the
// password policy and hashes first. Every passwd rewrite is a secret file
// change (no diff in previews). Existing passwd lines are edited field by
// field; every line a writer does not change keeps its bytes and place.
//
// Errors are values: kNotFound for a domain that is not the account's or a
// mailbox that does not exist (404 for the routes); every other error text
// is the client's 400 message.
#ifndef ZORVIK_INTERNAL_MAIL_MAILBOX_WRITE_H_
#define ZORVIK_INTERNAL_MAIL_MAILBOX_WRITE_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"

namespace zorvik::da {
class Root;
struct Account;
}  // namespace zorvik::da

namespace zorvik::mail {

// Plans mailbox `name` (trimmed, lower-cased) of `domain` (lower-cased) with
// the crypt `hash`, a quota in MiB (0: none) and a daily send limit
// (nullopt: -1, the account's default). Title "Create mailbox <name>@<domain>":
// passwd (the new line appended: uid of the account, gid of the system group
// mail, home <home_root>/<user>/imap/<domain>/<name>, /bin/false, quota text),
// quota, limit/<name>, the nemails count, then mkdir -p -m 770 and chown of
// the home and Maildir/{,cur,new,tmp}, chown and chmod 770 of the domain's
// imap folder, naming the paths as resolved inside the home.
// Refusals: "invalid mailbox name %q", "that name is the account's own system
// mailbox", "invalid quota or send limit", "<n>@<d> already exists",
// "<n>@<d> already exists as a forwarder", "email account limit (<n>)
// reached", "invalid path", ownerIDs' errors, read errors.
Result<da::ChangeSet> CreateEmailAccount(const da::Root& root, const da::Account& account,
                                         std::string_view domain, std::string_view name,
                                         std::string_view hash, int64_t quota_mb,
                                         std::optional<int64_t> send_limit);

// Plans the new hash of every line of mailbox `name` (field 1 replaced, the
// rest kept). "invalid mailbox name", "the system mailbox password is the
// account password; change it under Password", kNotFound.
Result<da::ChangeSet> ChangeEmailPassword(const da::Root& root, const da::Account& account,
                                          std::string_view domain, std::string_view name,
                                          std::string_view hash);

// Plans the quota (MiB) of mailbox `name`: fields 0 to 6 of its lines kept,
// the quota text written after them, the quota file set, and limit/<name>
// written when `send_limit` is given (nullopt keeps the stored one).
// "invalid request", "the system mailbox has no separate quota", kNotFound.
Result<da::ChangeSet> SetEmailQuota(const da::Root& root, const da::Account& account,
                                    std::string_view domain, std::string_view name,
                                    int64_t quota_mb, std::optional<int64_t> send_limit);

// Plans the removal of mailbox `name`: its passwd and quota lines, limit/ and
// usage/ files, the nemails count, and rm -rf --one-file-system of its home
// (which must be <home_root>/<user>/imap/<domain>/<name>, resolved inside the
// home). "invalid mailbox name", "the system mailbox cannot be deleted",
// kNotFound, "invalid path", "refusing to delete: mailbox home %q is not the
// expected %q".
Result<da::ChangeSet> DeleteEmailAccount(const da::Root& root, const da::Account& account,
                                         std::string_view domain, std::string_view name);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_MAILBOX_WRITE_H_
