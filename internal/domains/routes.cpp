#include "internal/domains/routes.h"

#include "internal/domains/routes_webextras.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {

// registerSSL lives in routes_ssl.cpp. The web extras: every route behind
// authenticate only, in this order.
void registerWebExtras(httpapi::Server& s) {
  using httpapi::Guard;
  const auto add = [&s](const char* pattern, httpapi::FeatureHandler fn) {
    s.Register(pattern, Guard::kAny, "", httpapi::BindHandler(s, fn));
  };
  add("GET /api/user/web/{domain}/redirects", wxRedirects);
  add("POST /api/user/web/{domain}/redirects", wxRedirectAdd);
  add("POST /api/user/web/{domain}/redirects/delete", wxRedirectDelete);
  add("GET /api/user/web/{domain}/protected", wxProtectedList);
  add("POST /api/user/web/{domain}/protected", wxProtect);
  add("POST /api/user/web/{domain}/protected/unprotect", wxUnprotect);
  add("POST /api/user/web/{domain}/protected/users", wxProtectedUser);
  add("POST /api/user/web/{domain}/protected/users/delete", wxProtectedUserDelete);
  add("GET /api/user/web/{domain}/php", wxPHPGet);
  add("POST /api/user/web/{domain}/php", wxPHPSet);
  add("GET /api/user/web/{domain}/pointers", wxPointers);
  add("POST /api/user/web/{domain}/pointers", wxPointerAdd);
  add("POST /api/user/web/{domain}/pointers/delete", wxPointerDelete);
  add("GET /api/user/web/{domain}/mime", wxMime);
  add("POST /api/user/web/{domain}/mime", wxMimeSet);
  add("POST /api/user/web/{domain}/mime/delete", wxMimeDelete);
  add("GET /api/user/web/{domain}/handlers", wxHandlers);
  add("POST /api/user/web/{domain}/handlers", wxHandlerSet);
  add("POST /api/user/web/{domain}/handlers/delete", wxHandlerDelete);
  add("GET /api/user/web/mime-system", wxMimeSystem);
}

}  // namespace zorvik::domains
