/*
 * Answers the requests for an account's autoresponders, vacation messages, spam settings and
 * mailbox usage. A handler for a domain resolves it first and stops when that fails, since the
 * error reply is then already written. Readers load the state below the server's root and build an
 * ordered JSON object. Writers decode the body or take a name from the path, then give
 * planAndCommit a function that builds the change set, an action name for the audit log and,
 * except for the spam switch-off, a function that words refusals. No state is kept between
 * requests.
 */
#include "internal/mail/routes_extra.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/limit.h"
#include "internal/domains/routes_domains.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/mail/autoresponders.h"
#include "internal/mail/forwarders.h"
#include "internal/mail/mailfiles.h"
#include "internal/mail/spam.h"

namespace zorvik::mail {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::json;
using nlohmann::ordered_json;

// Both limits apply to the whole JSON text and not to the message in it: a message of 131072
// characters is already refused because of the keys and quotes around it.
constexpr size_t kReplyBodyLimit = 131072;
constexpr size_t kSpamBodyLimit = 65536;

// The {domain} of every route here, as the domain routes resolve it.
std::optional<std::string> mailDomain(const Server& s, ResponseWriter& w, const Request& r) {
  // An empty result means that the error reply has been written, so callers must return without
  // writing another.
  return domains::userDomain(s, w, r);
}

// Setters answer every refusal as 400 "invalid" with its text.
void InvalidReply(ResponseWriter& w, const Error& e) {
  httpapi::writeError(w, 400, "invalid", e.message());
}

// For state that could not be loaded, as opposed to input that was refused. It returns void, so
// handlers can reply and leave in one statement.
void Internal(ResponseWriter& w, const Error& e) {
  httpapi::writeError(w, 500, "internal", e.message());
}

// Starts from an explicit array so that an empty list is sent as [] and not as null, which a
// default-made JSON value would give.
template <typename T>
ordered_json Array(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

}  // namespace

void handleAutorespondersList(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  auto list = ListAutoresponders(s.root(), *domain);
  if (!list) return Internal(w, list.error());
  // The account is dereferenced without a check here and in the other handlers, so these routes
  // must stay behind a guard that admits signed-in accounts only.
  const da::Account& account = *httpapi::accountFrom(r);
  ordered_json out = ordered_json::object();
  out["autoresponders"] = Array(*list);
  // No nemailr key is no limit, as the setter treats it.
  auto it = account.Limits.find("nemailr");
  // The limit becomes plain json first and is then parsed again as ordered_json, because the two
  // are different types; a number stays a number and a string stays a string.
  out["limit"] = it == account.Limits.end() ? ordered_json("unlimited")
                                            : ordered_json::parse(json(it->second).dump());
  // A braced list of plain strings becomes a JSON array; it would become an object only if every
  // element were a pair starting with a string.
  out["content_types"] = {"text/plain", "text/html"};
  out["charsets"] = {"iso-8859-1", "UTF-8"};
  httpapi::writeJSON(w, 200, out);
}

// Decodes the body into an Autoresponder and leaves the checks and the clean-up of its values to
// SetAutoresponder. Members missing from the body keep the value the struct starts with.
void handleAutoresponderSet(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  Autoresponder a;
  // On false the reply to the bad or oversized body has been written already.
  if (!httpapi::readJSON(w, r,
                         BodyFields()
                             .Add("name", &a.Name)
                             .Add("cc", &a.CC)
                             .Add("subject", &a.Subject)
                             .Add("message", &a.Message)
                             .Add("content_type", &a.ContentType)
                             .Add("charset", &a.Charset)
                             .Add("once_time", &a.OnceTime),
                         kReplyBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  // The planning function captures the locals by reference, so it has to run before this handler
  // returns. InvalidReply makes any planning refusal a 400, without a 404 for this action.
  httpapi::planAndCommit(
      s, w, r, "autoresponder_set",
      [&] {
        return SetAutoresponder(s.root(), account, *domain, a.Name, a.CC, a.Subject, a.Message,
                                a.ContentType, a.Charset, a.OnceTime);
      },
      InvalidReply);
}

void handleAutoresponderDelete(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  const da::Account& account = *httpapi::accountFrom(r);
  // Passed on as it stands in the decoded path; the operation normalizes it, so "INFO%20" still
  // finds "info".
  const std::string name = r.PathValue("name");
  httpapi::planAndCommit(
      s, w, r, "autoresponder_delete",
      [&] { return DeleteAutoresponder(s.root(), account, *domain, name); },
      httpapi::notFoundAs("autoresponder not found"));
}

void handleVacationList(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  auto list = ListVacations(s.root(), *domain);
  if (!list) return Internal(w, list.error());
  const da::Account& account = *httpapi::accountFrom(r);
  // Collects the names a vacation message can be set for. If the mailboxes or the forwarders
  // cannot be read, that part is left out and the reply is still 200; only a failure to list the
  // vacations gives 500. A name that is both mailbox and forwarder appears twice.
  ordered_json names = ordered_json::array();
  // Names only: the mailboxes are not measured.
  if (auto boxes = ListEmailAccounts(s.root(), account, *domain, /*measure=*/false)) {
    for (const EmailAccount& b : *boxes) names.push_back(b.Name);
  }
  if (auto fwd = ListForwarders(*domain)) {
    for (const Forwarder& f : fwd->forwarders) names.push_back(f.Name);
  }
  ordered_json out = ordered_json::object();
  out["vacations"] = Array(*list);
  out["names"] = std::move(names);
  out["times"] = {"morning", "afternoon", "evening"};
  httpapi::writeJSON(w, 200, out);
}

void handleVacationSet(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  Vacation v;
  // The body reader refuses unknown members, so "active" needs a target even though its value goes
  // unused. Without it, an entry posted back as it was listed would fail with 400.
  bool active = false;  // accepted, computed when listing
  if (!httpapi::readJSON(w, r,
                         BodyFields()
                             .Add("name", &v.Name)
                             .Add("message", &v.Message)
                             .Add("subject", &v.Subject)
                             .Add("content_type", &v.ContentType)
                             .Add("charset", &v.Charset)
                             .Add("once_time", &v.OnceTime)
                             .Add("start_date", &v.StartDate)
                             .Add("start_time", &v.StartTime)
                             .Add("end_date", &v.EndDate)
                             .Add("end_time", &v.EndTime)
                             .Add("active", &active),
                         kReplyBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "vacation_set", [&] { return SetVacation(s.root(), account, *domain, v); },
      InvalidReply);
}

// Works like the autoresponder delete: the refusal function turns a missing entry into a 404 with
// this text.
void handleVacationDelete(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string name = r.PathValue("name");
  httpapi::planAndCommit(
      s, w, r, "vacation_delete", [&] { return DeleteVacation(s.root(), account, *domain, name); },
      httpapi::notFoundAs("vacation message not found"));
}

// Answers for accounts without the spam feature too: the settings are loaded regardless, and
// "feature" tells the client whether saving can work.
void handleSpamGet(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  const da::Account& account = *httpapi::accountFrom(r);
  auto settings = LoadSpamSettings(s.root(), account, *domain);
  if (!settings) return Internal(w, settings.error());
  auto feature = account.Features.find("spam");
  ordered_json options = ordered_json::array();
  for (const WhereOption& o : kWhereOptions) {
    // Here each element is a pair starting with a string, so the braces make an object, for
    // example {"value": "inbox", "label": ...}.
    options.push_back({{"value", o.value}, {"label", o.label}});
  }
  ordered_json out = ordered_json::object();
  out["settings"] = *settings;
  // An account without a "spam" entry counts as having the feature off.
  out["feature"] = feature != account.Features.end() && feature->second;
  out["spamd"] = s.Config()->cb.Spamd();
  out["where_options"] = std::move(options);
  httpapi::writeJSON(w, 200, out);
}

void handleSpamSet(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  // Members left out are zero, for the operation to judge.
  SpamSettings b;
  // Reset so that no starting value of the struct can stand in for a missing member: a body
  // without "where" reaches the operation with "" and is refused as "invalid delivery choice". The
  // flags and the two address lists are not reset and keep the struct's own start values.
  b.Where.clear();
  b.HighScore = 0;
  b.RequiredHits = 0;
  b.SubjectTag.clear();
  b.ReportSafe = 0;
  if (!httpapi::readJSON(w, r,
                         BodyFields()
                             .Add("where", &b.Where)
                             .Add("high_score", &b.HighScore)
                             .Add("high_score_block", &b.HighScoreBlock)
                             .Add("required_hits", &b.RequiredHits)
                             .Add("rewrite_subject", &b.RewriteSubject)
                             .Add("subject_tag", &b.SubjectTag)
                             .Add("report_safe", &b.ReportSafe)
                             .Add("whitelist_from", &b.WhitelistFrom)
                             .Add("blacklist_from", &b.BlacklistFrom)
                             .Add("enabled", &b.Enabled),
                         kSpamBodyLimit)) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "spam_set",
      [&] {
        return SetSpamSettings(s.root(), account, *domain, b.Where, b.HighScore, b.HighScoreBlock,
                               b.RequiredHits, b.RewriteSubject, b.SubjectTag, b.ReportSafe,
                               b.WhitelistFrom, b.BlacklistFrom, b.Enabled);
      },
      InvalidReply);
}

// Concerns the account as a whole, so there is no domain to resolve, and no body is read. Refusals
// are worded by planAndCommit's default.
void handleSpamDisable(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(s, w, r, "spam_disable", [&] { return DisableSpam(s.root(), account); });
}

void handleMailUsage(Server& s, ResponseWriter& w, Request& r) {
  auto domain = mailDomain(s, w, r);
  if (!domain) return;
  const da::Account& account = *httpapi::accountFrom(r);
  auto usage = MailUsageFor(s.root(), account, *domain);
  if (!usage) return Internal(w, usage.error());
  ordered_json out = ordered_json::object();
  out["usage"] = Array(*usage);
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::mail
