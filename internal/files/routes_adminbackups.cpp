/*
 * Serves the administrator's backup pages: two handlers read and answer with JSON, three turn a
 * request body into a task and hand it to planAndCommit. The reading handlers start from
 * backup.conf and answer 500 when it cannot be loaded. The writing ones parse the body first, then
 * pass a builder that settles the folder and creates the change. An empty path in a request stands
 * for the configured local_path throughout.
 */
#include "internal/files/routes_adminbackups.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/ips.h"
#include "internal/files/adminbackups.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::files {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

// Bodies that list users or files may take up to 1 MiB; a deletion names a single file, so 4096
// bytes are enough for it.
constexpr size_t kListBodyLimit = 1 << 20;
constexpr size_t kDeleteBodyLimit = 4096;

// `path`, or backup.conf's local_path when it is empty (still empty when
// that file cannot be read).
std::string FolderOr(const Server& s, const std::string& path) {
  if (!path.empty()) return path;
  auto conf = LoadBackupConf(s.root());
  return conf ? conf->LocalPath : "";
}

// Gives an empty name when the request carries no account, so callers need no null check.
std::string Owner(const Request& r) {
  const da::Account* a = httpapi::accountFrom(r);
  return a ? a->Username : "";
}

}  // namespace

void handleAdminBackups(Server& s, ResponseWriter& w, Request& r) {
  auto conf = LoadBackupConf(s.root());
  if (!conf) {
    httpapi::writeError(w, 500, "internal", conf.error().message());
    return;
  }
  std::string path = r.Query("path");
  if (path.empty()) path = conf->LocalPath;
  ordered_json files = ordered_json::array();
  // A folder that fails validation is never listed. That case and a failed listing both leave
  // files as an empty array, not null.
  if (ValidBackupFolder(path)) {
    if (auto listed = ListBackupFiles(path)) files = *listed;
  }
  ordered_json reply = ordered_json::object();
  reply["config"] = *conf;
  reply["path"] = path;
  reply["files"] = std::move(files);
  auto crons = BackupCrons(s.root());
  reply["crons"] = crons ? ordered_json(*crons) : ordered_json(nullptr);
  auto users = da::AllAccountNames(s.root());
  // An empty list of users becomes null as well, unlike crons and ips, which turn null only when
  // reading fails.
  reply["users"] = users && !users->empty() ? ordered_json(*users) : ordered_json(nullptr);
  auto ips = da::IPs(s.root());
  reply["ips"] = ips ? ordered_json(*ips) : ordered_json(nullptr);
  httpapi::writeJSON(w, 200, reply);
}

void handleAdminBackupRun(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> users;
  std::string path;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("users", &users).Add("path", &path),
                         kListBodyLimit)) {
    return;
  }
  const std::string owner = Owner(r);
  // The folder is looked up inside the builder, so backup.conf is read when the plan is made and
  // not before. The lambda holds references to this function's locals and must not be kept after
  // the handler returns.
  httpapi::planAndCommit(s, w, r, "admin_backup",
                         [&] { return BackupNowTask(owner, FolderOr(s, path), users); });
}

void handleAdminRestore(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> files;
  std::string path, ip_choice, ip;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("files", &files)
                             .Add("path", &path)
                             .Add("ip_choice", &ip_choice)
                             .Add("ip", &ip),
                         kListBodyLimit)) {
    return;
  }
  const std::string owner = Owner(r);
  httpapi::planAndCommit(s, w, r, "admin_restore", [&] {
    return RestoreTask(owner, FolderOr(s, path), files, ip_choice, ip);
  });
}

void handleAdminBackupDelete(Server& s, ResponseWriter& w, Request& r) {
  std::string file, path;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("file", &file).Add("path", &path),
                         kDeleteBodyLimit)) {
    return;
  }
  // Unlike the run and restore tasks, the deletion is built without the owner's name.
  httpapi::planAndCommit(s, w, r, "admin_backup_delete",
                         [&] { return DeleteBackupFile(FolderOr(s, path), file); });
}

void handleAdminBackupConfig(Server& s, ResponseWriter& w, Request&) {
  auto conf = LoadBackupConf(s.root());
  if (!conf) {
    httpapi::writeError(w, 500, "internal", conf.error().message());
    return;
  }
  httpapi::writeJSON(w, 200, ordered_json(*conf));
}

}  // namespace zorvik::files
