#include "internal/databases/routes.h"

namespace zorvik::databases {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerMySQL(httpapi::Server&) {}
void registerRedis(httpapi::Server&) {}

}  // namespace zorvik::databases
