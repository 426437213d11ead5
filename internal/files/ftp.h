// An account's FTP logins (name@domain): its data file ftp.passwd and the
// unified ProFTPD password file (the proftpd_passwd setting) that holds every
// account's logins and the system lines. Every change rewrites both files;
// the change sets make a login's directory as the account first and write
// the files last, so a directory the account cannot make leaves both files
// as they were.
//
// Builders read the unified file: callers plan inside the process-wide write
// lock (planAndCommit), so no other change of that file comes between the
// read and the replacement.
#ifndef ZORVIK_INTERNAL_FILES_FTP_H_
#define ZORVIK_INTERNAL_FILES_FTP_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::da {
struct Account;
}

namespace zorvik::files {

// One login. JSON keys: name, domain, login, path, type; the password field
// and the ids are never sent.
struct FTPAccount {
  std::string Name;    // before the login's first "@"
  std::string Domain;  // after it
  std::string Login;
  std::string Path;
  std::string Type;  // "domain", "ftp", "user" or "custom"
  std::string hash;
  int64_t uid = 0;
  int64_t gid = 0;

  // login:hash:uid:gid:domain:path:/bin/false
  std::string line() const;
};
void to_json(nlohmann::ordered_json& j, const FTPAccount& a);

// A passwd-format line with at least seven fields and an "@" in the first;
// nullopt for anything else (system lines). Type is left empty.
std::optional<FTPAccount> parseFTPLine(std::string_view line);

// The directory of a login of `kind` for `domain` (H the home, D
// H/domains/<domain>): "domain" D/public_html, "ftp" D/public_ftp, "user"
// D/public_html/<arg> (arg the login name), "custom" `arg` below H. Errors:
// "path may not contain '..'" (also NUL, LF), "path may not contain ':'"
// (also CR: either would break the line format), "path must be inside the
// account's home directory", "unknown ftp path type %q".
Result<std::string> ftpPathFor(std::string_view user, std::string_view domain,
                               std::string_view kind, std::string_view arg);

// The kind a stored path shows as ("custom" when no other matches exactly).
std::string classifyFTPPath(std::string_view user, std::string_view domain, std::string_view path,
                            std::string_view name);

// The account's logins in ftp.passwd order, typed.
Result<std::vector<FTPAccount>> ListFTPAccounts(const da::Root& root, const da::Account& account);

// Adds to `set` the account's ftp.passwd holding `lines` and the unified
// file with the account's old lines replaced by them at its end. A line of
// the unified file is the account's when its domain is one of the
// account's or its uid is the account's, so a login whose domain is gone
// is not left behind twice. The unified file keeps its permission bits
// (0640 when new) and owner. Both entries are secret (they hold password
// hashes): previews show no diff of them. Errors: reading either file, the domain list,
// a line the format cannot hold.
Result<void> ftpWrite(const da::Root& root, da::ChangeSet& set, const da::Account& account,
                      const std::vector<std::string>& lines);

// The domain is taken in its CanonicalDomain form. Errors in the order
// checked: checkDomainOwned's (kNotFound), "invalid FTP account name %q",
// ftpPathFor's, "%s already exists", "FTP account limit (%s) reached", the
// owner lookups', ftpWrite's.
Result<da::ChangeSet> CreateFTPAccount(const da::Root& root, const da::Account& account,
                                       std::string_view domain, std::string_view name,
                                       std::string_view hash, std::string_view kind,
                                       std::string_view custom);
// kNotFound when the account has no such login (compared byte for byte).
Result<da::ChangeSet> ChangeFTPPassword(const da::Root& root, const da::Account& account,
                                        std::string_view login, std::string_view hash);
Result<da::ChangeSet> DeleteFTPAccount(const da::Root& root, const da::Account& account,
                                       std::string_view login);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_FTP_H_
