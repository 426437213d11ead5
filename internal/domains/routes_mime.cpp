// The MIME type and handler routes.
#include "internal/domains/routes_webextras.h"

#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {

void wxMime(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxMimeSet(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxMimeDelete(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxHandlers(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxHandlerSet(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxHandlerDelete(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

void wxMimeSystem(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  httpapi::writeError(w, 501, "unsupported", "not implemented yet");
}

}  // namespace zorvik::domains
