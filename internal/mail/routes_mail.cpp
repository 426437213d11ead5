/*
 * Serves the forwarder and catch-all changes of a domain and the mail client settings. The three
 * writing handlers share one path: resolve the domain, take the input from the body or the path,
 * then give planAndCommit an action name and a lambda that builds the plan. When resolving or
 * decoding fails the reply has already been sent, so the handler must return at once. The settings
 * handler writes nothing and builds its answer from one configuration snapshot and the domain
 * name.
 */
#include "internal/mail/routes_mail.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/limit.h"
#include "internal/domains/routes_domains.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/mail/forwarders.h"

namespace zorvik::mail {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::json;
using nlohmann::ordered_json;

// A forwarder body carries a list of destinations, so its limit is four times the small one, 16384
// against 4096.
constexpr size_t kForwarderBodyLimit = 16384;
constexpr size_t kSmallBodyLimit = 4096;

// The {name} path value as the writers take it.
std::string PathName(const Request& r) { return ToLower(r.PathValue("name")); }

}  // namespace

void handleForwarderSet(Server& s, ResponseWriter& w, Request& r) {
  auto domain = domains::userDomain(s, w, r);
  if (!domain) return;
  std::string name;
  std::vector<std::string> destinations;
  if (!httpapi::readJSON(w, r, BodyFields().Add("name", &name).Add("destinations", &destinations),
                         kForwarderBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  // The lambda captures the locals by reference, so it has to run before this handler returns. The
  // body's name goes on as sent, without the lower-casing a path name gets.
  httpapi::planAndCommit(s, w, r, "forwarder_set", [&] {
    return SetForwarder(s.root(), account, *domain, name, destinations);
  });
}

void handleForwarderDelete(Server& s, ResponseWriter& w, Request& r) {
  auto domain = domains::userDomain(s, w, r);
  if (!domain) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string name = PathName(r);
  httpapi::planAndCommit(s, w, r, "forwarder_delete",
                         [&] { return DeleteForwarder(s.root(), account, *domain, name); });
}

void handleCatchAll(Server& s, ResponseWriter& w, Request& r) {
  auto domain = domains::userDomain(s, w, r);
  if (!domain) return;
  std::string value;
  if (!httpapi::readJSON(w, r, BodyFields().Add("value", &value), kSmallBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(s, w, r, "catch_all",
                         [&] { return SetCatchAll(s.root(), account, *domain, value); });
}

void handleEmailConfig(Server& s, ResponseWriter& w, Request& r) {
  // Trimming comes before the empty test, so a query of blanks counts as no query and falls back
  // to the account's domain.
  std::string asked = ToLower(TrimSpace(r.Query("domain")));
  if (asked.empty()) asked = httpapi::accountFrom(r)->Domain;
  // The fallback domain passes through here too, so a malformed one gets the same 400 as a
  // malformed query.
  const Result<std::string> canonical = da::CanonicalDomain(asked);
  if (!canonical) {
    httpapi::writeError(w, 400, "invalid", "invalid domain");
    return;
  }
  const std::string& domain = *canonical;
  const auto snap = s.Config();
  const da::Config& cfg = snap->cfg;
  const std::string server_name = cfg.Get("servername");
  const bool sni = da::IsTrue(cfg.Get("mail_sni"));
  // With mail_sni on, bob.test gives mail.bob.test; with it off, every domain gets the one
  // servername.
  const std::string host = sni ? "mail." + domain : server_name;
  const std::string webmail = cfg.Lookup("webmail_link").value_or("roundcube");

  // Builds one entry. Without an encryption the key is left out rather than sent as null, and auth
  // appears only when true, so its absence means the entry makes no statement about it.
  auto service = [&](int port, std::optional<std::string_view> encryption, bool auth) {
    ordered_json j = ordered_json::object();
    j["host"] = host;
    j["port"] = port;
    if (encryption) j["encryption"] = *encryption;
    if (auth) j["auth"] = true;
    return j;
  };
  ordered_json secure = ordered_json::object();
  secure["imap"] = service(993, "SSL/TLS", false);
  secure["pop3"] = service(995, "SSL/TLS", false);
  secure["smtp"] = service(465, "SSL/TLS", true);
  secure["smtp_starttls"] = service(587, "STARTTLS", true);
  ordered_json insecure = ordered_json::object();
  insecure["imap"] = service(143, std::nullopt, false);
  insecure["pop3"] = service(110, std::nullopt, false);
  insecure["smtp"] = service(25, std::nullopt, true);

  ordered_json out = ordered_json::object();
  out["domain"] = domain;
  out["username"] = "<mailbox>@" + domain;
  out["secure"] = std::move(secure);
  out["insecure"] = std::move(insecure);
  // The webmail link uses the servername even when mail_sni gives the services a host under the
  // domain.
  out["webmail"] = "https://" + server_name + "/" + webmail + "/";
  out["server_hostname"] = server_name;
  out["mail_sni"] = sni;
  out["autoconfig_url"] = "https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml";
  out["note"] =
      "Use the full address as the username. SMTP requires authentication with the same "
      "password.";
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::mail
