// The routes this folder's tests serve through: the whole assembly.
#include "internal/app/routes.h"
#include "testing/routetest.h"

namespace zorvik::httpapi::logintest {

void TestRoutes(Server& s) { app::RegisterRoutes(s); }

}  // namespace zorvik::httpapi::logintest
