// Names of an account's databases and database users, SQL quoting and the
// privilege vocabulary. Nothing here talks to the server; every function is
// safe to call from any number of threads.
#ifndef ZORVIK_INTERNAL_DATABASES_NAMES_H_
#define ZORVIK_INTERNAL_DATABASES_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/root.h"

namespace zorvik::databases {

// The name of a new database: account + "_" + the suffix trimmed and lower
// cased. The account must pass ValidUsername and the suffix "^[a-z0-9_]{1,16}$",
// else "database name must be 1-16 characters: a-z, 0-9, _"; more than 64
// bytes fails with "database name too long".
Result<std::string> DBName(std::string_view account, std::string_view suffix);
// As DBName for a database user ("database user name must be 1-16 characters:
// a-z, 0-9, _"); more than 32 bytes fails with "database user name too long
// (max 32)".
Result<std::string> DBUserName(std::string_view account, std::string_view suffix);

// True when `name` passes validDBIdent, begins with account + "_" and is
// longer than that prefix. Exact and case-sensitive. This is the lexical test
// only; ownsName below adds the other accounts.
bool ownsDBName(std::string_view account, std::string_view name);

// Exact ownership: ownsDBName, and no other existing account B (one that has
// data/users/B/user.conf) has the name begin with B + "_", nor, for a database
// user (`is_user`), equal B. Only the prefixes ending before an "_" past the
// account's own prefix are candidates (one stat each), so alice never owns
// the objects of an account named alice_bob.
bool ownsName(const da::Root& root, std::string_view account, std::string_view name, bool is_user);

// "^[A-Za-z0-9_$]{1,64}$": every existing database or user name a request
// names.
bool validDBIdent(std::string_view name);
// "^[A-Za-z0-9._%:-]{1,60}$".
bool ValidDBHost(std::string_view host);
// Fewer than 6 bytes: "password must be at least 6 characters"; more than 128
// bytes or a line feed, carriage return or NUL: "password contains characters
// that are not allowed".
Result<void> ValidDBPassword(std::string_view password);

// A single-quoted SQL string literal with NUL, LF, CR, Ctrl-Z, '"', '\'' and
// '\\' escaped by a backslash; every other byte (invalid UTF-8 included) is
// copied as it is. The server reads it back unchanged only when the session
// does not run with NO_BACKSLASH_ESCAPES, which the client removes from every
// session it opens.
std::string sqlStr(std::string_view text);
// sqlStr(user) + "@" + sqlStr(host).
std::string userAt(std::string_view user, std::string_view host);
// A backquoted identifier, inner backticks doubled.
std::string bt(std::string_view ident);
// The LIKE wildcards escaped: "\\" -> "\\\\", "_" -> "\\_", "%" -> "\\%".
std::string likeDB(std::string_view text);
// The reverse of likeDB for names read from mysql.db, in one pass: "\\_" ->
// "_", "\\%" -> "%", "\\\\" -> "\\"; any other backslash stays.
std::string unlikeDB(std::string_view text);
// The LIKE operand selecting the account's names: sqlStr(likeDB(account + "_")
// + "%").
std::string accountPattern(std::string_view account);

// The 18 privileges in table order ("SELECT" ... "TRIGGER").
std::vector<std::string> PrivilegeNames();
// The 18 mysql.db columns in table order joined by ", ".
std::string privColumns();
// Trimmed, upper-cased, blanks skipped, duplicates once, in table order;
// "ALL" or "ALL PRIVILEGES" gives all 18 at once. An entry outside the table
// fails with "unknown privilege %q".
Result<std::vector<std::string>> normalizePrivs(const std::vector<std::string>& privs);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_NAMES_H_
