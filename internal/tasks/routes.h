// The routes of the panel's own task processor. The handlers of this folder are free
// functions over the server (void handleX(httpapi::Server&, ResponseWriter&,
// Request&)); the route assembly binds them to their core-table rows and calls
// the registrars below in their slots of the registrar list.
#ifndef ZORVIK_INTERNAL_TASKS_ROUTES_H_
#define ZORVIK_INTERNAL_TASKS_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::tasks {

// The "feat_tasks" slot of the registrar list.
void registerTasks(httpapi::Server& s);

}  // namespace zorvik::tasks

#endif  // ZORVIK_INTERNAL_TASKS_ROUTES_H_
