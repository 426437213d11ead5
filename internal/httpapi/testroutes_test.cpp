// The routes this folder's tests serve through: the core's table alone.
#include "testing/routetest.h"

namespace zorvik::httpapi::logintest {

void TestRoutes(Server& s) { RegisterFeatureRoutes(s, {}); }

}  // namespace zorvik::httpapi::logintest
