/*
 * Helpers for web routes that turn a request's domain value into a name, report errors, and work
 * out a domain's site folder and its file owner.
 */
#include "internal/domains/webextras.h"

#include <fmt/format.h>

#include <utility>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "internal/domains/settings.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {

Result<std::string> pathDomain(const httpapi::Request& r) {
  return da::CanonicalDomain(TrimSpace(r.PathValue("domain")));
}

std::string domainParam(const httpapi::Request& r) {
  // A failed canonical form is not reported here, so the result may still be an invalid name.
  Result<std::string> canonical = pathDomain(r);
  return canonical ? std::move(*canonical) : ToLower(TrimSpace(r.PathValue("domain")));
}

void wxErr(const httpapi::Server& s, httpapi::ResponseWriter& w, const httpapi::Request& r,
           const Error& err) {
  httpapi::WriteErrorOf(s.log(), w, r, err);
}

Result<std::string> docroot(const da::Root& root, const da::Account& account,
                            std::string_view domain) {
  // Ownership is settled before the domain becomes part of a path.
  TRY(checkDomainOwned(root, account, domain));
  return da::CleanPath(
      da::JoinPath({da::HomeRoot(), account.Username, "domains", ToLower(domain), "public_html"}));
}

std::string htaccessOwner(const da::Account& account) {
  auto uid = da::LookupUID(account.Username);
  // If either lookup fails the whole text is empty, so a half pair such as "1000:" cannot come
  // out.
  if (!uid) return "";
  auto gid = da::LookupPrimaryGID(account.Username);
  if (!gid) return "";
  return fmt::format("{}:{}", *uid, *gid);
}

}  // namespace zorvik::domains
