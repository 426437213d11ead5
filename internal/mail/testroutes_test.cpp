// The routes this folder's tests serve through: its own table over the core's.
#include "internal/mail/routes.h"
#include "testing/routetest.h"

namespace zorvik::httpapi::logintest {

void TestRoutes(Server& s) { RegisterFeatureRoutes(s, {&mail::routeTable()}); }

}  // namespace zorvik::httpapi::logintest
