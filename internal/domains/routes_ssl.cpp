// The SSL routes.
#include "internal/domains/routes_ssl.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/auth/session.h"
#include "internal/base/result.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/domains/routes.h"
#include "internal/domains/settings.h"
#include "internal/domains/ssl.h"
#include "internal/domains/ssl_keys.h"
#include "internal/domains/webextras.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using httpapi::writeError;
using nlohmann::ordered_json;

constexpr size_t kInstallBodyLimit = 262144;
constexpr size_t kSubjectBodyLimit = 16384;
constexpr size_t kACMEBodyLimit = 16384;
constexpr size_t kForceBodyLimit = 4096;

// The error answer of every SSL route, through the error map: a missing
// domain is 404 "domain not found", a fault 500, anything else 400 "invalid"
// with the error's text.
constexpr std::string_view kDomainNotFound = "domain not found";
void sslErr(const Server& s, ResponseWriter& w, const Request& r, const Error& err) {
  httpapi::WriteErrorOf(s.log(), w, r, err, kDomainNotFound);
}

// The subject body of the self-signed and csr routes.
struct SubjectReq {
  CSRSubject subject;
  std::string key_type;
  int64_t days = 0;
};

// The names of a certificate in their one form, before any check.
void CanonicalNames(std::vector<std::string>& names) {
  for (std::string& name : names) name = certName(name);
}

bool ReadSubjectReq(ResponseWriter& w, Request& r, SubjectReq& req) {
  CSRSubject& sub = req.subject;
  if (!httpapi::readJSON(w, r,
                         BodyFields()
                             .Add("common_name", &sub.CommonName)
                             .Add("country", &sub.Country)
                             .Add("state", &sub.State)
                             .Add("city", &sub.City)
                             .Add("organization", &sub.Organization)
                             .Add("org_unit", &sub.OrgUnit)
                             .Add("email", &sub.Email)
                             .Add("alt_names", &sub.AltNames)
                             .Add("key_type", &req.key_type)
                             .Add("days", &req.days),
                         kSubjectBodyLimit)) {
    return false;
  }
  if (!sub.CommonName.empty()) sub.CommonName = certName(sub.CommonName);
  CanonicalNames(sub.AltNames);
  return true;
}

// The steps before the write lock shared by the self-signed and csr routes:
// the request checked, then (unless read-only mode refuses it anyway) its
// key generated. Answers and returns nullopt when the request goes no
// further.
std::optional<GeneratedKey> CheckAndGenerate(const Server& s, ResponseWriter& w, const Request& r,
                                             const da::Account& account, const std::string& domain,
                                             const SubjectReq& req) {
  auto checked = CheckCertRequest(s.root(), account, domain, req.key_type, req.subject);
  if (!checked) {
    sslErr(s, w, r, checked.error());
    return std::nullopt;
  }
  // Read-only mode answers every applying request 403 without a preview: a
  // key made for it would only be thrown away.
  const httpapi::WriteMode mode = httpapi::writeModeOf(s, r);
  if (!mode.dry_run && !mode.writes) {
    httpapi::writeWritesDisabled(w);
    return std::nullopt;
  }
  auto key = generateKey(req.key_type);
  if (!key) {
    sslErr(s, w, r, key.error());
    return std::nullopt;
  }
  return std::move(*key);
}

}  // namespace

void handleSSLState(Server& s, ResponseWriter& w, Request& r) {
  auto state = LoadSSLState(s.root(), *httpapi::accountFrom(r), domainParam(r));
  if (!state) {
    sslErr(s, w, r, state.error());
    return;
  }
  ordered_json out = *state;
  httpapi::writeJSON(w, 200, out);
}

void handleSSLFiles(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  auto files = SSLFiles(s.root(), account, domain);
  if (!files) {
    sslErr(s, w, r, files.error());
    return;
  }
  const auth::Session* session = httpapi::sessionFrom(r);
  s.audit().Info("ssl_files_read", {{"user", account.Username},
                                    {"as", session ? session->LoginAs : std::string()},
                                    {"domain", domain},
                                    {"ip", httpapi::clientIP(r, s.trust())}});
  ordered_json out = ordered_json::object();
  out["cert"] = files->Cert;
  out["key"] = files->Key;
  out["chain"] = files->Chain;
  out["csr"] = files->CSR;
  out["key_warning"] = kKeyWarning;
  httpapi::writeJSON(w, 200, out);
}

void handleSSLInstall(Server& s, ResponseWriter& w, Request& r) {
  std::string cert, key, chain;
  if (!httpapi::readJSON(w, r,
                         BodyFields().Add("cert", &cert).Add("key", &key).Add("chain", &chain),
                         kInstallBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  httpapi::planAndCommit(
      s, w, r, "ssl_install",
      [&] { return InstallCertificate(s.root(), account, domain, cert, key, chain); },
      httpapi::notFoundAs(std::string(kDomainNotFound)));
}

void handleSSLSelfSigned(Server& s, ResponseWriter& w, Request& r) {
  SubjectReq req;
  if (!ReadSubjectReq(w, r, req)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  std::optional<GeneratedKey> key = CheckAndGenerate(s, w, r, account, domain, req);
  if (!key) return;
  httpapi::planAndCommit(
      s, w, r, "ssl_self_signed",
      [&] {
        return PlanSelfSigned(s.root(), account, domain, req.key_type, req.days, req.subject, *key);
      },
      httpapi::notFoundAs(std::string(kDomainNotFound)));
}

void handleSSLCSR(Server& s, ResponseWriter& w, Request& r) {
  SubjectReq req;
  if (!ReadSubjectReq(w, r, req)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  std::optional<GeneratedKey> key = CheckAndGenerate(s, w, r, account, domain, req);
  if (!key) return;
  // The request's text is not sent: the preview of .csr and the files route
  // show it.
  httpapi::planAndCommit(
      s, w, r, "ssl_csr",
      [&]() -> Result<da::ChangeSet> {
        CSRPlan plan = TRY(PlanCSR(s.root(), account, domain, req.key_type, req.subject, *key));
        return std::move(plan.Set);
      },
      httpapi::notFoundAs(std::string(kDomainNotFound)));
}

void handleSSLACME(Server& s, ResponseWriter& w, Request& r) {
  ACMERequest req;
  if (!httpapi::readJSON(w, r,
                         BodyFields()
                             .Add("key_type", &req.KeyType)
                             .Add("provider", &req.Provider)
                             .Add("skip_dns_names", &req.SkipNames)
                             .Add("prefer_wildcard", &req.PreferWildcard),
                         kACMEBodyLimit)) {
    return;
  }
  CanonicalNames(req.SkipNames);
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  httpapi::planAndCommit(
      s, w, r, "ssl_acme", [&] { return RequestACME(s.root(), account, domain, req); },
      httpapi::notFoundAs(std::string(kDomainNotFound)));
}

void handleSSLForceHTTPS(Server& s, ResponseWriter& w, Request& r) {
  bool force = false;
  if (!httpapi::readJSON(w, r, BodyFields().Add("force", &force), kForceBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  DomainSettings settings;
  settings.ForceSSL = force;
  httpapi::planAndCommit(
      s, w, r, "ssl_force_https", [&] { return ModifyDomain(s.root(), account, domain, settings); },
      httpapi::notFoundAs(std::string(kDomainNotFound)));
}

}  // namespace zorvik::domains
