#include "internal/domains/routes.h"

namespace zorvik::domains {

// Nothing of the web extras is built yet: their routes register nothing and
// their core-table rows answer 501. registerSSL lives in routes_ssl.cpp.
void registerWebExtras(httpapi::Server&) {}

}  // namespace zorvik::domains
