// The route table of the panel's own task processor: the status, a pass on
// demand, and the retry or discard of failed tasks (administrators). The
// handlers are in routes_tasks.cpp.
#ifndef ZORVIK_INTERNAL_TASKS_ROUTES_H_
#define ZORVIK_INTERNAL_TASKS_ROUTES_H_

#include "internal/httpapi/routes.h"

namespace zorvik::tasks {

// Every route of the folder, each row in its slot of the assembled list.
const httpapi::RouteTable& routeTable();

}  // namespace zorvik::tasks

#endif  // ZORVIK_INTERNAL_TASKS_ROUTES_H_
