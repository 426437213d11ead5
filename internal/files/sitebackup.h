// An account's site backups: the archives in the folder "backups" of its
// home, and the change sets that queue a backup or a restore for
// DirectAdmin's task daemon or delete an archive. The panel writes no
// archive itself.
//
// Root never follows a link there: the folder and each archive are opened
// beneath the home without following any symbolic link, so a "backups" that
// is a link counts as missing and an archive that is a link is no archive.
// Both are opened with the account's rights (da/homeread.h): an archive the
// account may not read itself (a hard link to a root-only file) is neither
// downloaded nor restored.
// The delete is the change engine's home-confined delete, which checks the
// same again when it is applied.
#ifndef ZORVIK_INTERNAL_FILES_SITEBACKUP_H_
#define ZORVIK_INTERNAL_FILES_SITEBACKUP_H_

#include <cstdint>
#include <ctime>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/platform/beneath.h"

namespace zorvik::da {
struct Account;
}

namespace zorvik::files {

// One listed archive. JSON: name, size, time (RFC 3339 in the server's
// local offset, up to nine fractional digits, trailing zeros dropped).
struct BackupFile {
  std::string Name;
  int64_t Size = 0;
  struct timespec Time = {};
};
void to_json(nlohmann::ordered_json& j, const BackupFile& f);

// The 14 items a backup or restore may name, in their fixed order.
const std::vector<std::string>& SiteBackupItems();

// The home root, the account and "backups".
std::string backupsDir(std::string_view user);

// backupsDir(user) joined with `name`. Error "invalid backup name" for an
// account name or archive name outside its rule (a letter or digit, up to
// 200 of letters, digits, ".", "_", "-", then ".tar" with ".gz", ".zst" or
// ".xz" or nothing).
Result<std::string> SiteBackupPath(std::string_view user, std::string_view name);

// The archives of the folder (entries that are no directory and follow the
// name rule, their own size and time, links included), newest first. A
// missing folder, or one that is a link, gives none; other errors of opening
// or reading it are returned.
Result<std::vector<BackupFile>> ListSiteBackups(const da::Account& account);

// The archive `name` opened for reading beneath the home without following
// a link, as the account. kNotFound when it is missing, is reached through a
// link or is no regular file; "invalid backup name" as SiteBackupPath;
// "open <path>: permission denied" when the account may not read it.
Result<platform::UniqueFd> OpenSiteBackup(std::string_view user, std::string_view name);

// The backup task ("action" backup, "type" sitebackup, "value" the account,
// "selectN" per item in request order). Errors: "choose at least one item to
// back up", "unknown backup item %q".
Result<da::ChangeSet> CreateSiteBackup(const da::Account& account,
                                       const std::vector<std::string>& items);
// The restore task (with "file" the archive's name; no items is accepted).
// Errors in order: "invalid backup name", kNotFound or OpenSiteBackup's
// refusal, "unknown restore item %q".
Result<da::ChangeSet> RestoreSiteBackup(const da::Account& account, std::string_view name,
                                        const std::vector<std::string>& items);
// One delete of the archive, without a backup copy, so it frees the space.
// Errors: "invalid backup name", kNotFound.
Result<da::ChangeSet> DeleteSiteBackup(const da::Account& account, std::string_view name);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_SITEBACKUP_H_
