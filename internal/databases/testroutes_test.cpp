// The routes this folder's tests serve through: its own table over the
// core's, and the database engine's install start bound to this folder's
// handler (the route is the admin folder's, which runs the same handler under
// the CustomBuild script lock).
#include "internal/databases/routes.h"
#include "internal/databases/routes_dbengine.h"
#include "testing/routetest.h"

namespace zorvik::httpapi::logintest {

void TestRoutes(Server& s) {
  static const RouteTable install{{
      {"feat_custombuild", 0, "POST /api/custombuild/db-engine/install", Guard::kLevel, "admin",
       databases::handleDBEngineInstall},
  }};
  RegisterFeatureRoutes(s, {&databases::routeTable(), &install});
}

}  // namespace zorvik::httpapi::logintest
