// The subdomain routes.
#include "internal/domains/routes_subdomains.h"

#include <string>

#include "internal/domains/routes_domains.h"
#include "internal/domains/subdomains.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {
constexpr size_t kSubdomainBodyLimit = 4096;
}  // namespace

void handleSubdomainCreate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  // An empty result ends the handler with no reply written here, and *domain may be read only past
  // this check.
  auto domain = userDomain(s, w, r);
  if (!domain) return;
  std::string name;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("name", &name), kSubdomainBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  // The lambda borrows account, domain and name by reference, so it may run only while this call
  // is still on the stack.
  httpapi::planAndCommit(s, w, r, "subdomain_create",
                         [&] { return CreateSubdomain(s.root(), account, *domain, name); });
}

void handleSubdomainDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  auto domain = userDomain(s, w, r);
  if (!domain) return;
  // Stays false for a body of {}, so the folder is kept unless the request asks for its removal.
  bool remove_data = false;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("remove_data", &remove_data),
                         kSubdomainBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  // The label is passed on as sent; DeleteSubdomain answers a malformed one such as -x with 400.
  const std::string name = r.PathValue("name");
  httpapi::planAndCommit(s, w, r, "subdomain_delete", [&] {
    return DeleteSubdomain(s.root(), account, *domain, name, remove_data);
  });
}

}  // namespace zorvik::domains
