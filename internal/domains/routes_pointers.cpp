// The domain pointer routes.
#include "internal/domains/routes_webextras.h"

#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {

void wxPointers(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxPointerAdd(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxPointerDelete(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

}  // namespace zorvik::domains
