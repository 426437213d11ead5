#include "internal/accounts/routes.h"

#include "internal/files/routes_sshkeys.h"

namespace zorvik::accounts {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerAccounts(httpapi::Server&) {}
// Account tools: the SSH keys first, in the route table's order.
void registerAccountTools(httpapi::Server& s) { files::registerSSHKeys(s); }
void registerIPs(httpapi::Server&) {}
void registerPackages(httpapi::Server&) {}

}  // namespace zorvik::accounts
