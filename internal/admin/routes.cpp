#include "internal/admin/routes.h"

namespace zorvik::admin {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerClamAV(httpapi::Server&) {}
void registerCustomBuild(httpapi::Server&) {}
void registerLicense(httpapi::Server&) {}
void registerServer(httpapi::Server&) {}

}  // namespace zorvik::admin
