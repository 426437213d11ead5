/*
 * Answers an account's requests to list its domains, show one of them and change its settings, and
 * resolves a path's domain against the account's own list. The account comes from the request, not
 * from the path or body, so a handler works on the signed-in account's data. A settings body is
 * decoded into optional fields, which keeps a member that was not sent apart from one sent as
 * false or empty; the filled struct then goes to ModifyDomain as the plan of a guarded write.
 */
#include "internal/domains/routes_domains.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/domains.h"
#include "internal/da/limit.h"
#include "internal/domains/settings.h"
#include "internal/domains/webextras.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr size_t kSettingsBodyLimit = 16384;

// The decoder's text for a member of the wrong type.
Error TypeMismatch(const json& v, std::string_view field, std::string_view type) {
  // A number is shown with its value: 5 sent for php reads as number 5 into field "php" of type
  // bool. The JSON library calls a boolean "boolean", so that name is replaced by bool.
  std::string what = v.is_number() ? "number " + v.dump() : std::string(v.type_name());
  if (v.is_boolean()) what = "bool";
  return Errorf("json: cannot unmarshal {} into field {} of type {}", what, Quote(field), type);
}

// Members that stay unset when absent or null.
BodyFields::Decoder OptionalBool(std::string name, std::optional<bool>* dst) {
  // Holds a copy of the name but a bare pointer to the target, which must outlive the decoder.
  return [name, dst](const json& v) -> Result<void> {
    if (!v.is_boolean()) return Fail(TypeMismatch(v, name, "bool"));
    *dst = v.get<bool>();
    return Ok();
  };
}

BodyFields::Decoder OptionalLimit(std::string name, std::optional<da::Limit>* dst) {
  // Takes text, parsed by da::ParseLimit, or a number: 500 becomes da::Limit{false, 500.0}.
  return [name, dst](const json& v) -> Result<void> {
    if (v.is_string()) {
      *dst = da::ParseLimit(v.get_ref<const std::string&>());
    } else if (v.is_number()) {
      *dst = da::Limit{false, v.get<double>()};
    } else {
      return Fail(TypeMismatch(v, name, "Limit"));
    }
    return Ok();
  };
}

BodyFields::Decoder OptionalString(std::string name, std::optional<std::string>* dst) {
  // An empty string still sets the field, unlike an absent member.
  return [name, dst](const json& v) -> Result<void> {
    if (!v.is_string()) return Fail(TypeMismatch(v, name, "string"));
    *dst = v.get<std::string>();
    return Ok();
  };
}

BodyFields SettingsFields(DomainSettings& s) {
  BodyFields f;
  // Each key is given twice, for the lookup and for the error text, so the two must stay equal.
  // The decoders point into s, which has to live until the body is read.
  f.AddCustom("php", OptionalBool("php", &s.PHP))
      .AddCustom("cgi", OptionalBool("cgi", &s.CGI))
      .AddCustom("ssl", OptionalBool("ssl", &s.SSL))
      .AddCustom("force_ssl", OptionalBool("force_ssl", &s.ForceSSL))
      .AddCustom("open_basedir", OptionalBool("open_basedir", &s.OpenBasedir))
      .AddCustom("safemode", OptionalBool("safemode", &s.SafeMode))
      .AddCustom("bandwidth", OptionalLimit("bandwidth", &s.Bandwidth))
      .AddCustom("quota", OptionalLimit("quota", &s.Quota))
      .AddCustom("php1_select", OptionalString("php1_select", &s.PHPSelect));
  return f;
}

}  // namespace

void handleUserDomains(Server& s, ResponseWriter& w, Request& r) {
  auto domains = da::AllDomains(s.root(), httpapi::accountFrom(r)->Username);
  if (!domains) {
    httpapi::writeError(w, 500, "internal", domains.error().message());
    return;
  }
  ordered_json list = ordered_json::array();
  for (const da::Domain& d : *domains) list.push_back(d);
  ordered_json out = ordered_json::object();
  out["domains"] = std::move(list);
  httpapi::writeJSON(w, 200, out);
}

void handleUserDomain(Server& s, ResponseWriter& w, Request& r) {
  const std::string& user = httpapi::accountFrom(r)->Username;
  // Not-found is told apart from other load errors, which answer 400 with their own text.
  auto domain = da::LoadDomain(s.root(), user, domainParam(r));
  if (!domain) {
    if (domain.error().Is(kNotFound)) {
      httpapi::writeError(w, 404, "not_found", "domain not found");
    } else {
      httpapi::writeError(w, 400, "bad_request", domain.error().message());
    }
    return;
  }
  ordered_json out = ordered_json::object();
  out["domain"] = *domain;
  auto ftp = LoadFTPConf(s.root(), user, domain->Name);
  // Unreadable FTP settings do not fail the request; the domain is still answered.
  out["ftp"] = ftp ? ordered_json(*ftp) : ordered_json(nullptr);
  httpapi::writeJSON(w, 200, out);
}

void handleDomainSettings(Server& s, ResponseWriter& w, Request& r) {
  DomainSettings settings;
  // The body is decoded before the plan is made, so a malformed one ends the request here.
  if (!httpapi::readJSON(w, r, SettingsFields(settings), kSettingsBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string domain = domainParam(r);
  // The plan captures locals by reference and must run before this handler returns.
  httpapi::planAndCommit(
      s, w, r, "domain_settings", [&] { return ModifyDomain(s.root(), account, domain, settings); },
      httpapi::notFoundAs("domain not found"));
}

std::optional<std::string> userDomain(const Server& s, ResponseWriter& w, const Request& r) {
  const Result<std::string> want = pathDomain(r);
  if (!want) {
    httpapi::writeError(w, 400, "invalid", "invalid domain");
    return std::nullopt;
  }
  auto names = da::Domains(s.root(), httpapi::accountFrom(r)->Username);
  if (names) {
    for (const std::string& name : *names) {
      // Returns the list's spelling: Alice.Test in the list answers a path of alice.test. An
      // unreadable list skips this loop and ends in the same 404.
      if (EqualFold(name, *want)) return name;
    }
  }
  httpapi::writeError(w, 404, "not_found", "domain does not belong to this account");
  return std::nullopt;
}

}  // namespace zorvik::domains
