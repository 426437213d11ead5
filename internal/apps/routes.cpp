#include "internal/apps/routes.h"

namespace zorvik::apps {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerGit(httpapi::Server&) {}
void registerWordPress(httpapi::Server&) {}

}  // namespace zorvik::apps
