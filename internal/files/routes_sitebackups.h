// The site backup routes of an account: the archives listed, backups and
// restores queued, an archive deleted or downloaded.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_SITEBACKUPS_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_SITEBACKUPS_H_

#include <functional>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::files {

void handleBackupsList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleBackupCreate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleBackupRestore(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleBackupDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleBackupDownload(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// Tests: runs between a delete's plan and its apply (null for none), to
// change the folder in that gap.
void SetBackupDeletePlannedHookForTesting(std::function<void()> hook);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_SITEBACKUPS_H_
