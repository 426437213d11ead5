// Password-protected folders of a domain's site: the HTTP Basic block in the
// folder's .htaccess and the folder's password file (.htpasswd, APR1 MD5
// hashes) kept outside the document root, below
// <domain folder>/.htpasswd/public_html/<folder>/.
#ifndef ZORVIK_INTERNAL_DOMAINS_PROTECTED_H_
#define ZORVIK_INTERNAL_DOMAINS_PROTECTED_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::domains {

inline constexpr std::string_view kBlockBegin = "# BEGIN protected directory (ZorvikPanel)";
inline constexpr std::string_view kBlockEnd = "# END protected directory (ZorvikPanel)";

// One protected folder as listed.
struct ProtectedDir {
  std::string Path;  // relative to the document root, with a leading "/"
  std::string Name;  // the login prompt without quotes
  bool Enabled = true;
  std::vector<std::string> Users;  // names in the password file, in file order
  std::string File;                // the password file as the .htaccess names it
};

// JSON: path, name, enabled, users (never null), htpasswd.
void to_json(nlohmann::ordered_json& j, const ProtectedDir& d);

// The paths of one protected folder given as client text.
struct ProtectPaths {
  std::string folder;    // document root + rel
  std::string htaccess;  // folder + "/.htaccess"
  std::string htpasswd;  // <domain folder>/.htpasswd/public_html<rel>/.htpasswd
  std::string rel;       // "/" or "/a/b": cleaned, never above the document root
  std::string pw_root;   // <domain folder>/.htpasswd
};

// docroot's error (kNotFound first), then "invalid folder" for a text
// holding a control byte, a double quote or a backslash.
Result<ProtectPaths> protectPaths(const da::Root& root, const da::Account& account,
                                  std::string_view domain, std::string_view path);

// Every folder below the document root whose .htaccess (a regular file, not
// below a link) names a password file, sorted by Path; at most 100,000
// entries and 128 folder levels below the document root are examined. The
// walk runs with the account's filesystem identity (da/homeread.h): what the
// account cannot read is left out, as is what cannot be read at all; only
// docroot's error and a failure to take the identity are returned.
Result<std::vector<ProtectedDir>> ListProtectedDirs(const da::Root& root,
                                                    const da::Account& account,
                                                    std::string_view domain);

// Plans the block at the top of the folder's .htaccess (an earlier block and
// loose authentication lines removed) and, when the password file does not
// exist, an empty one with its folders handed to the account.
Result<da::ChangeSet> ProtectDir(const da::Root& root, const da::Account& account,
                                 std::string_view domain, std::string_view path,
                                 std::string_view prompt);

// Plans the .htaccess without the block (deleted when nothing is left);
// kNotFound when there was nothing to remove.
Result<da::ChangeSet> UnprotectDir(const da::Root& root, const da::Account& account,
                                   std::string_view domain, std::string_view path);

// Plans the password file with `user` set to a fresh APR1 hash of
// `password` (a secret change: never previewed).
Result<da::ChangeSet> SetProtectedUser(const da::Root& root, const da::Account& account,
                                       std::string_view domain, std::string_view path,
                                       std::string_view user, std::string_view password);

// Plans the password file without the named users; kNotFound when it holds
// none of them.
Result<da::ChangeSet> DeleteProtectedUsers(const da::Root& root, const da::Account& account,
                                           std::string_view domain, std::string_view path,
                                           const std::vector<std::string>& users);

// The lines without the block and without loose authentication lines
// ("AuthType ", "AuthName ", "AuthUserFile ", "require valid-user",
// "Require valid-user"); a BEGIN without END drops everything after it.
std::vector<std::string> stripBlock(const std::vector<std::string>& lines);

// "$apr1$" + 8-character random salt + "$" + 22 characters; the random
// source's error.
Result<std::string> Apr1Hash(std::string_view password);
// The Apache APR1 MD5 hash of `password` with `salt` (at most 8 characters
// are used).
std::string apr1(std::string_view password, std::string_view salt);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_PROTECTED_H_
