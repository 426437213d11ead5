#include "internal/domains/routes.h"

namespace zorvik::domains {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerSSL(httpapi::Server&) {}
void registerWebExtras(httpapi::Server&) {}

}  // namespace zorvik::domains
