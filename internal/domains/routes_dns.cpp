// The registration of the administrator's DNS routes.
#include "internal/domains/routes_dns.h"

#include "internal/httpapi/server.h"

namespace zorvik::domains {

void registerAdminDNS(httpapi::Server& s) {
  s.Register("GET /api/admin/dns", httpapi::Guard::kLevel, "admin",
             httpapi::BindHandler(s, handleAdminDNSList));
}

}  // namespace zorvik::domains
