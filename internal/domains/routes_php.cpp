// The PHP override routes.
#include "internal/domains/routes_webextras.h"

#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {

void wxPHPGet(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxPHPSet(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

}  // namespace zorvik::domains
