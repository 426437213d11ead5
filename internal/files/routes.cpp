/*
 * Binds the URL patterns of this folder to their handlers in one constant table, which the caller
 * gets by reference. Each row carries a group name and a slot number for its place in the
 * assembled list, then the method and path, the guard with its level, the handler and, where
 * needed, route options. Requests do not pass through this code: it only describes the routes, and
 * the handlers declared in the included headers do the work. Changes go through POST rows,
 * deletions included, while GET rows serve reads, downloads and the event stream.
 */
#include "internal/files/routes.h"

#include "internal/files/routes_adminbackups.h"
#include "internal/files/routes_cron.h"
#include "internal/files/routes_files.h"
#include "internal/files/routes_ftp.h"
#include "internal/files/routes_sitebackups.h"
#include "internal/files/routes_sshkeys.h"
#include "internal/files/routes_terminal.h"

namespace zorvik::files {

// The table is a function-local static: it is built on the first call, with initialization guarded
// by the language against concurrent callers, and lives until the program ends. Later calls return
// the same object, so a reference to it can be kept.
const httpapi::RouteTable& routeTable() {
  // Rows with this guard leave the level text empty, since they ask for no particular level.
  constexpr httpapi::Guard kAny = httpapi::Guard::kAny;
  // Rows with this guard name the level in the next column. It is "admin" in all five of them: the
  // backup-config row in the core group and the four feat_server rows.
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  // Downloads, uploads and the terminal's event stream are streaming routes:
  // their time limits bound progress, not the whole transfer.
  const httpapi::RouteOptions stream = httpapi::Streaming();
  // A listing stats every entry of a folder of any size.
  const httpapi::RouteOptions heavy = httpapi::Heavy();
  // Slot numbers belong to their group and need not be contiguous: core jumps from 37 to 46 and
  // from 49 to 70, and the feat_files and feat_terminal rows all use 0. The path
  // /api/user/cron/jobs/delete also fits the pattern jobs/{id}, so a deletion reaches
  // handleCronDelete only if the literal path wins; its row stands at 35, ahead of 36. Rows
  // without a last column take the default options.
  static const httpapi::RouteTable table{{
      {"core", 33, "GET /api/user/cron", kAny, "", handleCronList},
      {"core", 34, "POST /api/user/cron/jobs", kAny, "", handleCronAdd},
      {"core", 35, "POST /api/user/cron/jobs/delete", kAny, "", handleCronDelete},
      {"core", 36, "POST /api/user/cron/jobs/{id}", kAny, "", handleCronUpdate},
      {"core", 37, "POST /api/user/cron/mailto", kAny, "", handleCronMailto},
      {"core", 46, "GET /api/user/ftp", kAny, "", handleFTPList},
      {"core", 47, "POST /api/user/ftp/accounts", kAny, "", handleFTPCreate},
      {"core", 48, "POST /api/user/ftp/accounts/password", kAny, "", handleFTPPassword},
      {"core", 49, "POST /api/user/ftp/accounts/delete", kAny, "", handleFTPDelete},
      {"core", 70, "GET /api/admin/backup-config", kLvl, "admin", handleAdminBackupConfig},

      // The SSH keys, first of the account tools.
      {"feat_accounttools", 1, "GET /api/user/ssh-keys", kAny, "", handleSSHKeys},
      {"feat_accounttools", 2, "POST /api/user/ssh-keys", kAny, "", handleSSHKeyAdd},
      {"feat_accounttools", 3, "POST /api/user/ssh-keys/delete", kAny, "", handleSSHKeyDelete},

      // The file manager.
      {"feat_files", 0, "GET /api/filemanager/list", kAny, "", fmList, heavy},
      {"feat_files", 0, "GET /api/filemanager/tree", kAny, "", fmTree},
      {"feat_files", 0, "GET /api/filemanager/stat", kAny, "", fmStat},
      {"feat_files", 0, "GET /api/filemanager/download", kAny, "", fmDownload, stream},
      {"feat_files", 0, "GET /api/filemanager/download-archive", kAny, "", fmDownloadArchive,
       stream},
      {"feat_files", 0, "GET /api/filemanager/read", kAny, "", fmRead},
      {"feat_files", 0, "GET /api/filemanager/search-files", kAny, "", fmSearch},
      {"feat_files", 0, "GET /api/filemanager/disk-usage", kAny, "", fmDiskUsage},
      {"feat_files", 0, "GET /api/filemanager/trash", kAny, "", fmTrashList},
      {"feat_files", 0, "POST /api/filemanager-actions/write", kAny, "", fmWrite},
      {"feat_files", 0, "POST /api/filemanager-actions/upload", kAny, "", fmUpload, stream},
      {"feat_files", 0, "POST /api/filemanager-actions/mkdir", kAny, "", fmMkdir},
      {"feat_files", 0, "POST /api/filemanager-actions/rename", kAny, "", fmRename},
      {"feat_files", 0, "POST /api/filemanager-actions/remove", kAny, "", fmRemove},
      {"feat_files", 0, "POST /api/filemanager-actions/trash", kAny, "", fmTrash},
      {"feat_files", 0, "POST /api/filemanager-actions/trash/restore", kAny, "", fmTrashRestore},
      {"feat_files", 0, "POST /api/filemanager-actions/trash/empty", kAny, "", fmTrashEmpty},
      {"feat_files", 0, "POST /api/filemanager-actions/copy-to", kAny, "", fmCopy},
      {"feat_files", 0, "POST /api/filemanager-actions/move-to", kAny, "", fmMove},
      {"feat_files", 0, "POST /api/filemanager-actions/chmod", kAny, "", fmChmod},
      {"feat_files", 0, "POST /api/filemanager-actions/create-archive", kAny, "", fmCreateArchive},
      {"feat_files", 0, "POST /api/filemanager-actions/extract-archive", kAny, "", fmExtract},

      // DirectAdmin's backups, among the host tools.
      {"feat_server", 16, "GET /api/admin/backups", kLvl, "admin", handleAdminBackups},
      {"feat_server", 17, "POST /api/admin/backups/run", kLvl, "admin", handleAdminBackupRun},
      {"feat_server", 18, "POST /api/admin/backups/restore", kLvl, "admin", handleAdminRestore},
      {"feat_server", 19, "POST /api/admin/backups/delete", kLvl, "admin", handleAdminBackupDelete},

      // The account's site backups.
      {"feat_support", 19, "GET /api/user/backups", kAny, "", handleBackupsList},
      {"feat_support", 20, "POST /api/user/backups", kAny, "", handleBackupCreate},
      {"feat_support", 21, "POST /api/user/backups/{name}/restore", kAny, "", handleBackupRestore},
      {"feat_support", 22, "POST /api/user/backups/{name}/delete", kAny, "", handleBackupDelete},
      {"feat_support", 23, "GET /api/user/backups/{name}/download", kAny, "", handleBackupDownload,
       stream},

      {"feat_terminal", 0, "POST /api/user/terminal", kAny, "", handleTermOpen},
      {"feat_terminal", 0, "GET /api/user/terminal/{id}/sse", kAny, "", handleTermSSE, stream},
      {"feat_terminal", 0, "POST /api/user/terminal/{id}/input", kAny, "", handleTermInput},
      {"feat_terminal", 0, "POST /api/user/terminal/{id}/resize", kAny, "", handleTermResize},
      {"feat_terminal", 0, "POST /api/user/terminal/{id}/close", kAny, "", handleTermClose},
      {"feat_terminal", 0, "GET /api/user/terminal", kAny, "", handleTermInfo},
  }};
  return table;
}

}  // namespace zorvik::files
