#include "internal/accounts/routes.h"

namespace zorvik::accounts {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerAccounts(httpapi::Server&) {}
void registerAccountTools(httpapi::Server&) {}
void registerIPs(httpapi::Server&) {}
void registerPackages(httpapi::Server&) {}

}  // namespace zorvik::accounts
