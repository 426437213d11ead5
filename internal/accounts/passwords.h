// An account's one password, set everywhere it is stored: the system account
// (chpasswd), the system mailbox's .shadow in the home, the account's own FTP
// login and the system mailbox line of each of its domains, then DirectAdmin's
// mail password rewrite.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_PASSWORDS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_PASSWORDS_H_

#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::da {
struct Account;
}

namespace zorvik::accounts {

// The change set "Change password for <user>": the chpasswd command (plain
// password on its standard input, no arguments, reason "system password via
// chpasswd"); .shadow (crypt string and a line feed, 0640, uid:mail gid); the
// FTP password file when one of its lines is the account's "system" login;
// each domain's mail passwd when it holds the account's system mailbox (never
// an "/imap/" line); the task rewrite email_passwd. Only the hash field of a
// matching line changes; the other lines keep their bytes (empty lines are
// dropped). Every password file is a secret file change. Files that cannot be
// read are left out. Errors: "password required" (empty password, or a crypt
// string that is empty or does not begin with "$"), "password contains
// characters that are not allowed" (CR, LF, NUL), ownerIDs' errors. Reads
// only; callers plan under the write lock.
Result<da::ChangeSet> ChangeAccountPassword(const da::Root& root, const da::Account& account,
                                            std::string_view password, std::string_view hash);

// Turns the chpasswd command of a ChangeAccountPassword set into the one of a
// reset: standard input "<user>:<crypt string>\n" and the single argument
// "-e", so the system account takes the same crypt string as the mail and FTP
// entries.
void UsePrehashedChpasswd(da::ChangeSet& set, std::string_view user, std::string_view hash);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_PASSWORDS_H_
