// DirectAdmin's own account backups as the administrator sees them: its
// backup settings (data/admin/backup.conf) and schedules
// (data/admin/backup_crons.list), both only read; the archives of a backup
// folder; and the change sets that queue a backup or a restore for
// DirectAdmin's task daemon or delete an archive. The panel writes no archive
// and restores nothing itself.
#ifndef ZORVIK_INTERNAL_FILES_ADMINBACKUPS_H_
#define ZORVIK_INTERNAL_FILES_ADMINBACKUPS_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::files {

// backup.conf. JSON keys: local_path, ftp_ip, ftp_port, ftp_path,
// ftp_username, ftp_secure, append_to_path, local_ns, message. The FTP
// password is never read.
struct BackupConf {
  std::string LocalPath;
  std::string FTPIP;
  std::string FTPPort;  // "21" when the key is absent
  std::string FTPPath;
  std::string FTPUsername;
  std::string FTPSecure;
  std::string AppendToPath;
  bool LocalNS = false;
  bool Message = false;
};
void to_json(nlohmann::ordered_json& j, const BackupConf& c);

// The settings; a missing file gives the defaults. Error: the read error of
// a file that exists but cannot be read.
Result<BackupConf> LoadBackupConf(const da::Root& root);

// One schedule of backup_crons.list. JSON keys: id, minute, hour,
// dayofmonth, month, dayofweek, where, local_path, who, users, params.
struct BackupCron {
  std::string ID;
  std::string Minute, Hour, DayOfMon, Month, DayOfWeek;
  std::string Where, LocalPath, Who;
  std::vector<std::string> Users;             // the "select*" values, sorted
  std::map<std::string, std::string> Params;  // every other key's first value
};
void to_json(nlohmann::ordered_json& j, const BackupCron& c);

// The schedules in file order; a missing file gives none. Params leaves out
// every key whose lower-cased name holds "pass" or "secret", so no stored
// password reaches a reply. Error: the record list's read error (a record
// that does not decode included).
Result<std::vector<BackupCron>> BackupCrons(const da::Root& root);

// One archive of a backup folder. JSON keys: name, creator, user, size,
// mtime (RFC 3339 in local time, up to nine fractional digits).
struct AdminBackupFile {
  std::string Name;
  std::string Creator;
  std::string User;
  int64_t Size = 0;
  struct timespec ModTime = {};
};
void to_json(nlohmann::ordered_json& j, const AdminBackupFile& f);

// "user.<creator>.<account>.tar" with ".gz", ".zst", ".bz2" or nothing; the
// two names of lower-case letters, digits and "_".
bool ValidAdminBackupName(std::string_view name);
// A folder: not empty, starts with "/", holds no ".." anywhere.
bool ValidBackupFolder(std::string_view dir);

// The archives directly in `dir` (no directories, names by the rule, their
// own attributes: a link is listed as itself), newest first. A missing
// folder gives none; another error of reading it is returned.
Result<std::vector<AdminBackupFile>> ListBackupFiles(const std::string& dir);

// "Start admin backup": the admin backup task of `users` (all accounts when
// none) into `local_path`. Errors in order: "invalid owner", "invalid local
// path", "invalid username %q". Neither the accounts nor the folder are
// checked to exist.
Result<da::ChangeSet> BackupNowTask(std::string_view owner, std::string_view local_path,
                                    const std::vector<std::string>& users);

// "Restore %d backup(s)": the admin restore task of `files` from
// `local_path`. `ip_choice` "" or "file" keeps the archives' addresses;
// "select" assigns `ip`. Errors in order: "invalid owner", "invalid local
// path", "choose at least one backup file", "invalid ip", "invalid ip
// choice", "invalid backup file name %q".
Result<da::ChangeSet> RestoreTask(std::string_view owner, std::string_view local_path,
                                  const std::vector<std::string>& files, std::string_view ip_choice,
                                  std::string_view ip);

// "Delete backup <file>": one delete of `dir`/`file` that keeps no backup
// copy, so it frees the space. Error: "invalid backup file".
Result<da::ChangeSet> DeleteBackupFile(std::string_view dir, std::string_view file);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ADMINBACKUPS_H_
