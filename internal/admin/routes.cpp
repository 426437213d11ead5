#include "internal/admin/routes.h"

#include "internal/admin/routes_clamav.h"
#include "internal/databases/routes_dbengine.h"
#include "internal/files/routes_adminbackups.h"
#include "internal/mail/routes_queue.h"

namespace zorvik::admin {

void registerClamAV(httpapi::Server& s) { registerClamAVRoutes(s); }
// The database engine routes stay the last two of CustomBuild's.
void registerCustomBuild(httpapi::Server& s) { databases::registerDBEngine(s); }
// Not built yet: registers nothing.
void registerLicense(httpapi::Server&) {}

// The server's own mail queue and DirectAdmin's backups are administered
// from here.
void registerServer(httpapi::Server& s) {
  mail::registerMailQueue(s);
  files::registerAdminBackups(s);
}

}  // namespace zorvik::admin
