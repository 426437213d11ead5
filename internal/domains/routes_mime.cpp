// The MIME type and handler routes, and the server's MIME table.
#include "internal/domains/routes_mime.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/domains/mime.h"
#include "internal/domains/webextras.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {

constexpr size_t kExtBodyLimit = 8192;

// The body of the four writing routes.
struct ExtReq {
  // The MIME type or the handler name, depending on the route.
  std::string value;
  // Extensions separated by spaces, such as ".a .b". The delete routes accept the field but do not
  // use it.
  std::string ext;
};

// On false the callers return without writing, so the error reply has to come from readJSON. A
// member other than these two is an error.
bool ReadExtReq(httpapi::ResponseWriter& w, httpapi::Request& r, ExtReq& req) {
  return httpapi::readJSON(
      w, r, httpapi::BodyFields().Add("value", &req.value).Add("ext", &req.ext), kExtBodyLimit);
}

// The array is created before the loop, so that an empty list is sent as [] and not as null.
void WriteItems(httpapi::ResponseWriter& w, const std::vector<ExtMapping>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["items"] = nlohmann::ordered_json::array();
  for (const ExtMapping& m : items) out["items"].push_back(m);
  httpapi::writeJSON(w, 200, out);
}

using Lister = Result<std::vector<ExtMapping>> (*)(const da::Root&, const da::Account&,
                                                   std::string_view);

// Shared by the two per-domain GET routes, which differ only in the lister they pass. The account
// pointer is dereferenced unchecked, so the route needs a guard that puts an account in the
// request.
void List(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r, Lister list) {
  auto items = list(s.root(), *httpapi::accountFrom(r), domainParam(r));
  if (!items) return wxErr(s, w, r, items.error());
  WriteItems(w, *items);
}

using Setter = Result<da::ChangeSet> (*)(const da::Root&, const da::Account&, std::string_view,
                                         std::string_view, std::string_view);
using Deleter = Result<da::ChangeSet> (*)(const da::Root&, const da::Account&, std::string_view,
                                          std::string_view);

void Set(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r, Setter set,
         std::string_view what) {
  ExtReq req;
  if (!ReadExtReq(w, r, req)) return;
  const std::string value = TrimSpaceCopy(req.value);
  const std::string ext = TrimSpaceCopy(req.ext);
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  // The lambda only builds the change set; planAndCommit decides whether it is previewed, refused
  // or written. It captures the locals by reference, so it must not be kept beyond this call.
  httpapi::planAndCommit(s, w, r, what, [&]() -> Result<da::ChangeSet> {
    return set(s.root(), account, domain, value, ext);
  });
}

// The name is used as sent: a removal does not trim.
void Delete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r, Deleter del,
            std::string_view what) {
  ExtReq req;
  if (!ReadExtReq(w, r, req)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  httpapi::planAndCommit(s, w, r, what, [&]() -> Result<da::ChangeSet> {
    // Untrimmed, "text/x-a " does not match a stored "text/x-a" and ends as not found.
    return del(s.root(), account, domain, req.value);
  });
}

// Returns a reference to one static string, so an assignment through it changes the path for the
// whole process.
std::string& ServerMimeTypesPath() {
  static std::string path = "/etc/mime.types";
  return path;
}

}  // namespace

// The new path stays until the next call, so a test that sets it has to put the default back.
void SetServerMimeTypesPathForTesting(std::string path) { ServerMimeTypesPath() = std::move(path); }

void wxMime(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  List(s, w, r, ListMimeTypes);
}

void wxMimeSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  Set(s, w, r, SetMimeType, "mime_set");
}

void wxMimeDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  Delete(s, w, r, DeleteMimeType, "mime_delete");
}

void wxHandlers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  List(s, w, r, ListHandlers);
}

void wxHandlerSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  Set(s, w, r, SetHandler, "handler_set");
}

void wxHandlerDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  Delete(s, w, r, DeleteHandler, "handler_delete");
}

// Server and request are unnamed because the answer depends on neither: each account gets the same
// table.
void wxMimeSystem(httpapi::Server&, httpapi::ResponseWriter& w, httpapi::Request&) {
  // For reference only: a table that cannot be opened is an empty list.
  auto items = ReadServerMimeTypes(ServerMimeTypesPath());
  WriteItems(w, items ? *items : std::vector<ExtMapping>{});
}

}  // namespace zorvik::domains
