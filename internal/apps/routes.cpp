#include "internal/apps/routes.h"

#include "internal/apps/wp_routes.h"

namespace zorvik::apps {

// Git is not built yet: its routes register nothing.
void registerGit(httpapi::Server&) {}

void registerWordPress(httpapi::Server& s) { registerWPRoutes(s); }

}  // namespace zorvik::apps
