// The redirect routes.
#include "internal/domains/routes_webextras.h"

#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {

void wxRedirects(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxRedirectAdd(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxRedirectDelete(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

}  // namespace zorvik::domains
