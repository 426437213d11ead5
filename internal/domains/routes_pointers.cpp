// The domain pointer routes.
#include "internal/domains/routes_pointers.h"

#include <nlohmann/json.hpp>
#include <string>

#include "internal/da/domains.h"
#include "internal/domains/pointers.h"
#include "internal/domains/settings.h"
#include "internal/domains/webextras.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {
// Answers the list, add and delete requests for one domain's pointers. The listing checks
// ownership, loads the domain and writes its reply directly. The two writes parse the body into
// locals, take the account and domain from the request, and hand planAndCommit a callback that
// builds the plan, so they write no reply themselves.
constexpr size_t kPointerBodyLimit = 8192;
}  // namespace

void wxPointers(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  // Checked before the load, so a request for another account's domain ends here and its pointers
  // are never read.
  if (auto owned = checkDomainOwned(s.root(), account, domain); !owned) {
    return wxErr(s, w, r, owned.error());
  }
  auto d = da::LoadDomain(s.root(), account.Username, domain);
  if (!d) return wxErr(s, w, r, d.error());
  nlohmann::json pointers = nlohmann::json::array();
  for (const da::Pointer& p : d->Pointers) pointers.push_back({{"name", p.Name}, {"alias", p.Alias}});
  // An account without a domainptr key has no limit.
  da::Limit limit{.Unlimited = true};
  // A stored value replaces the unlimited default: domainptr=3 makes the reply's limit the number
  // 3.
  if (auto it = account.Limits.find("domainptr"); it != account.Limits.end()) limit = it->second;
  nlohmann::json out;
  out["pointers"] = std::move(pointers);
  out["limit"] = limit;
  out["dns_warning"] = kPointerDNSWarning;
  httpapi::writeJSON(w, 200, out);
}

void wxPointerAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::string pointer;
  bool alias = false;
  // The fields write into the locals, so alias keeps its false when the body leaves it out.
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("pointer", &pointer).Add("alias", &alias),
                         kPointerBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  // The callback captures locals by reference and must not be run after this handler has returned.
  httpapi::planAndCommit(s, w, r, "pointer_add",
                         [&] { return AddPointer(s.root(), account, domain, pointer, alias); });
}

void wxPointerDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::string pointer;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("pointer", &pointer), kPointerBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  httpapi::planAndCommit(s, w, r, "pointer_delete",
                         [&] { return DeletePointer(s.root(), account, domain, pointer); });
}

}  // namespace zorvik::domains
