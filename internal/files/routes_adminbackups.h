// The administrator's backup routes: DirectAdmin's backup settings,
// schedules and archives in one view, and backups, restores and deletions
// through the commit step. All guarded by the "admin" level.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_ADMINBACKUPS_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_ADMINBACKUPS_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::files {

// GET /api/admin/backups: {config, path, files, crons, users, ips}; a list
// that cannot be read is null, an unusable folder gives no files.
void handleAdminBackups(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/backups/run {users, path}: commit "admin_backup".
void handleAdminBackupRun(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/backups/restore {files, path, ip_choice, ip}: commit
// "admin_restore".
void handleAdminRestore(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/backups/delete {file, path}: commit "admin_backup_delete".
void handleAdminBackupDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/backup-config: the BackupConf (a core-table row).
void handleAdminBackupConfig(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_ADMINBACKUPS_H_
