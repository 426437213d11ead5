/*
 * Lists, creates, restores, deletes and downloads the site backups of the account attached to the
 * request. The writing handlers give planAndCommit a lambda that builds the change; restore and
 * delete add notFoundAs, which words the reply for a missing archive. Download goes around that
 * path: it opens the archive once and takes size, time and content from that one descriptor. A
 * test hook behind a mutex links the setter to the delete plan.
 */
#include "internal/files/routes_sitebackups.h"

#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/files/sitebackup.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/servefile.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::files {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using httpapi::writeError;
using nlohmann::ordered_json;

constexpr size_t kItemsBodyLimit = 8192;

// Held for every access to the function behind DeleteHook, which one thread may set while another
// plans a delete.
std::mutex hook_mu;
// Built on first use, so it does not depend on the initialisation order of other files. It returns
// a bare reference: call it with hook_mu held.
std::function<void()>& DeleteHook() {
  static std::function<void()> hook;
  return hook;
}

// A body without "items" is accepted and leaves the vector empty; the planning functions decide
// what an empty list means. On false the reply has been sent.
bool ReadItems(ResponseWriter& w, Request& r, std::vector<std::string>& items) {
  return httpapi::readJSON(w, r, BodyFields().Add("items", &items), kItemsBodyLimit);
}

}  // namespace

void SetBackupDeletePlannedHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hook_mu);
  DeleteHook() = std::move(hook);
}

void handleBackupsList(Server& /*s*/, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto list = ListSiteBackups(account);
  if (!list) {
    writeError(w, 500, "internal", list.error().message());
    return;
  }
  ordered_json reply = ordered_json::object();
  reply["backups"] = ordered_json::array();
  for (const BackupFile& f : *list) reply["backups"].push_back(f);
  reply["options"] = SiteBackupItems();
  httpapi::writeJSON(w, 200, reply);
}

void handleBackupCreate(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> items;
  if (!ReadItems(w, r, items)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(s, w, r, "backup_create",
                         [&] { return CreateSiteBackup(account, items); });
}

void handleBackupRestore(Server& s, ResponseWriter& w, Request& r) {
  // The body first: a bad body is reported before the name.
  std::vector<std::string> items;
  if (!ReadItems(w, r, items)) return;
  const std::string name = r.PathValue("name");
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "backup_restore", [&] { return RestoreSiteBackup(account, name, items); },
      httpapi::notFoundAs("backup not found"));
}

void handleBackupDelete(Server& s, ResponseWriter& w, Request& r) {
  const std::string name = r.PathValue("name");
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "backup_delete",
      [&]() -> Result<da::ChangeSet> {
        // TRY leaves the lambda with the error, so the hook runs only after a plan that succeeded.
        da::ChangeSet set = TRY(DeleteSiteBackup(account, name));
        // Copied under the lock and run after its release: a hook that called the setter would
        // otherwise block on hook_mu, which is not recursive.
        std::function<void()> hook;
        {
          std::lock_guard<std::mutex> lock(hook_mu);
          hook = DeleteHook();
        }
        if (hook) hook();
        return set;
      },
      httpapi::notFoundAs("backup not found"));
}

void handleBackupDownload(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string name = r.PathValue("name");
  // Checked on its own first, so that a bad name answers 400 and is not mixed up with a missing
  // archive, which answers 404 below.
  if (auto path = SiteBackupPath(account.Username, name); !path) {
    writeError(w, 400, "invalid", path.error().message());
    return;
  }
  auto fd = OpenSiteBackup(account.Username, name);
  if (!fd && !fd.error().Is(kNotFound)) {
    // Refused for the account ("open ...: permission denied"), as the file
    // manager answers.
    writeError(w, 400, "invalid", fd.error().message());
    return;
  }
  struct stat st;
  // Without a descriptor, only the not-found case gets this far. fstat asks the open file and not
  // the path, so size and time belong to the file being sent even if the name is replaced
  // meanwhile.
  if (!fd || ::fstat(fd->get(), &st) != 0) {
    writeError(w, 404, "not_found", "backup not found");
    return;
  }
  // Logged before anything is sent, so a request whose range is then refused leaves a record too.
  s.audit().Info("download", {{"what", "backup"},
                              {"user", account.Username},
                              {"file", name},
                              {"ip", httpapi::clientIP(r, s.trust())}});
  w.Header().Set("Content-Type", "application/octet-stream");
  w.Header().Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // The helper sets Content-Length for what it sends (the whole file, or the
  // part of a range).
  httpapi::ServeFileContent(w, r, fd->get(), static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec);
}

}  // namespace zorvik::files
