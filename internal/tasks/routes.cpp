/*
 * Builds the three admin rows on the first call and returns a reference to that one static table,
 * so the reference stays valid after the call.
 */
#include "internal/tasks/routes.h"

#include "internal/tasks/routes_tasks.h"

namespace zorvik::tasks {

const httpapi::RouteTable& routeTable() {
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  static const httpapi::RouteTable table{{
      {"feat_tasks", 0, "GET /api/admin/tasks", kLvl, "admin", handleTasks},
      {"feat_tasks", 0, "POST /api/admin/tasks/run", kLvl, "admin", handleTasksRun},
      {"feat_tasks", 0, "POST /api/admin/tasks/failed", kLvl, "admin", handleTasksFailed},
  }};
  return table;
}

}  // namespace zorvik::tasks
