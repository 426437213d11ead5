// The mailbox listing of a domain with its forwarders, limits and policy.
#include "internal/mail/routes_list.h"

#include <nlohmann/json.hpp>
#include <string>

#include "internal/auth/password.h"
#include "internal/da/accounts.h"
#include "internal/da/limit.h"
#include "internal/domains/routes_domains.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/mail/forwarders.h"
#include "internal/mail/mailfiles.h"
#include "internal/mail/routes_mail.h"

namespace zorvik::mail {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::json;
using nlohmann::ordered_json;

// An account limit as the listing sends it: a missing key is no limit, the
// way the writers treat it.
ordered_json LimitJSON(const da::Account& a, const std::string& key) {
  // A key that is present but flagged Unlimited gives the same string as a missing one, so a
  // client has one value to test for.
  auto it = a.Limits.find(key);
  if (it == a.Limits.end() || it->second.Unlimited) return "unlimited";
  // The limit converts to a plain json, which is not the ordered_json the reply is built from;
  // dumping it and parsing the text again bridges the two types.
  json j = it->second;
  return ordered_json::parse(j.dump());
}

}  // namespace

void handleEmailList(Server& s, ResponseWriter& w, Request& r) {
  auto domain = domains::userDomain(s, w, r);
  if (!domain) return;
  const da::Account& account = *httpapi::accountFrom(r);
  auto accounts = ListEmailAccounts(s.root(), account, *domain);
  if (!accounts) {
    httpapi::writeError(w, 500, "internal", accounts.error().message());
    return;
  }
  // One snapshot serves both max_send and the policy, so the two come from the same configuration
  // even if a later s.Config() call would return another.
  const auto snap = s.Config();
  ordered_json out = ordered_json::object();
  out["domain"] = *domain;
  ordered_json rows = ordered_json::array();
  for (const EmailAccount& a : *accounts) rows.push_back(a);
  out["accounts"] = std::move(rows);
  auto fwd = ListForwarders(*domain);
  if (fwd) {
    ordered_json list = ordered_json::array();
    for (const Forwarder& f : fwd->forwarders) list.push_back(f);
    out["forwarders"] = std::move(list);
    out["catch_all"] = fwd->catch_all;
  } else {
    // A failed forwarder read does not fail the listing: the accounts still go out, and null here
    // lets a client tell it from the empty array of a domain without forwarders.
    out["forwarders"] = nullptr;
    out["catch_all"] = "";
  }
  out["limit"] = LimitJSON(account, "nemails");
  out["limit_fwd"] = LimitJSON(account, "nemailf");
  auto feature = account.Features.find("catchall");
  // An absent catchall feature and one set to false both answer false.
  out["catchall_ok"] = feature != account.Features.end() && feature->second;
  out["max_send"] = snap->cfg.Int("max_per_email_send_limit", 0);
  json policy = auth::PasswordPolicyFrom(snap->cfg);
  out["policy"] = ordered_json::parse(policy.dump());
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::mail
