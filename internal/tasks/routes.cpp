#include "internal/tasks/routes.h"

namespace zorvik::tasks {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerTasks(httpapi::Server&) {}

}  // namespace zorvik::tasks
