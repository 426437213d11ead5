#include "internal/admin/routes.h"

#include "internal/databases/routes_dbengine.h"
#include "internal/files/routes_adminbackups.h"
#include "internal/mail/routes_queue.h"

namespace zorvik::admin {

// Nothing else of this subsystem is built yet: these routes register nothing
// and its core-table rows answer 501.
void registerClamAV(httpapi::Server&) {}
// The database engine routes stay the last two of CustomBuild's.
void registerCustomBuild(httpapi::Server& s) { databases::registerDBEngine(s); }
void registerLicense(httpapi::Server&) {}

// The server's own mail queue and DirectAdmin's backups are administered
// from here.
void registerServer(httpapi::Server& s) {
  mail::registerMailQueue(s);
  files::registerAdminBackups(s);
}

}  // namespace zorvik::admin
