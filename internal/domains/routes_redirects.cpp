// The redirect routes.
#include "internal/domains/routes_redirects.h"

#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/domains/redirects.h"
#include "internal/domains/webextras.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {
constexpr size_t kRedirectBodyLimit = 8192;
}  // namespace

// The account pointer is dereferenced without a check, so this route and the two below must run
// after the step that signs the account in.
void wxRedirects(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  auto list = ListRedirects(s.root(), *httpapi::accountFrom(r), domainParam(r));
  if (!list) return wxErr(s, w, r, list.error());
  // Starts as an array so that a site with no redirects answers [] and not null.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const Redirect& x : *list) items.push_back(x);
  httpapi::writeJSON(w, 200, nlohmann::ordered_json{{"redirects", std::move(items)}});
}

void wxRedirectAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::string from, to, type;
  if (!httpapi::readJSON(
          w, r, httpapi::BodyFields().Add("from", &from).Add("to", &to).Add("type", &type),
          kRedirectBodyLimit)) {
    // The handler adds nothing to the response once the body has been refused.
    return;
  }
  // Only the two paths are trimmed; type goes on untouched, so " 301" is refused as a type.
  from = TrimSpaceCopy(from);
  to = TrimSpaceCopy(to);
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  // The plan captures these locals by reference, so it must not be kept beyond this call.
  httpapi::planAndCommit(s, w, r, "redirect_add",
                         [&] { return AddRedirect(s.root(), account, domain, from, to, type); });
}

// Takes a list, so several paths go in one plan; unlike the add route, it does not trim them.
void wxRedirectDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::vector<std::string> froms;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("froms", &froms), kRedirectBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  httpapi::planAndCommit(s, w, r, "redirect_delete",
                         [&] { return DeleteRedirects(s.root(), account, domain, froms); });
}

}  // namespace zorvik::domains
