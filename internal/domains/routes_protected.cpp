// The password-protected folder routes.
#include "internal/domains/routes_webextras.h"

#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {

void wxProtectedList(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxProtect(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxUnprotect(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxProtectedUser(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxProtectedUserDelete(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

}  // namespace zorvik::domains
