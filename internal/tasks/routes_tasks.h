// The routes of the panel's own task processor: the status, a pass on
// demand, and the retry or discard of failed tasks (administrators).
#ifndef ZORVIK_INTERNAL_TASKS_ROUTES_TASKS_H_
#define ZORVIK_INTERNAL_TASKS_ROUTES_TASKS_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::tasks {

// GET /api/admin/tasks: mode, supported, note, and either the processor's
// status, pending, recent, failed and queue_dir or DirectAdmin's
// dataskq_pending.
void handleTasks(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/tasks/run: one pass now; 409 "mode" without a processor.
void handleTasksRun(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/tasks/failed {ids, action}: retry (writes on) or discard.
void handleTasksFailed(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::tasks

#endif  // ZORVIK_INTERNAL_TASKS_ROUTES_TASKS_H_
