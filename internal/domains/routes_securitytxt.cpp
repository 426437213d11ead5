// The security.txt routes: the account's own listing and write, and the
// report over the accounts a reseller or administrator oversees.
#include "internal/domains/routes_securitytxt.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/auth/session.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/domains.h"
#include "internal/da/runas.h"
#include "internal/domains/securitytxt.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {

using nlohmann::ordered_json;

constexpr size_t kSecTxtBodyLimit = 8192;

// A failed lookup counts as no domains, so one unreadable account leaves a gap in the report
// instead of failing it.
std::vector<std::string> DomainsOrEmpty(const httpapi::Server& s, std::string_view user) {
  auto list = da::Domains(s.root(), user);
  return list ? *list : std::vector<std::string>{};
}

// Now plus `n` calendar days in the local zone.
WallTime DaysAhead(WallTime now, int n) {
  time_t secs = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  localtime_r(&secs, &tm);
  // The day may run past the end of the month, as mktime carries it over: 20 January plus 30 gives
  // day 50, which becomes 19 February.
  tm.tm_mday += n;
  // Lets mktime work out daylight saving for the new date; keeping today's flag could move the
  // result by an hour across a clock change.
  tm.tm_isdst = -1;
  // time_t holds whole seconds, so the fraction lost in the conversion is added back.
  return std::chrono::system_clock::from_time_t(mktime(&tm)) +
         (now - std::chrono::system_clock::from_time_t(secs));
}

}  // namespace

void handleSecTxtUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  // Taken once, so that each domain is judged against the same moment.
  const WallTime now = std::chrono::system_clock::now();
  ordered_json list = ordered_json::array();
  for (const std::string& d : DomainsOrEmpty(s, account.Username)) {
    list.push_back(CheckSecurityTxt(account.Username, d, now));
  }
  ordered_json out = ordered_json::object();
  out["domains"] = std::move(list);
  out["default_contact"] = account.Email;
  httpapi::writeJSON(w, 200, out);
}

// Checks and renders everything before the preview, so a dry run reports the same input errors as
// a real write. Only after the preview step declines to answer is the file written, and only a
// successful write reaches Done.
void handleSecTxtWrite(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::string domain, languages, policy;
  std::vector<std::string> contacts;
  int64_t days = 0;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("domain", &domain)
                             .Add("contact", &contacts)
                             .Add("expires_days", &days)
                             .Add("languages", &languages)
                             .Add("policy", &policy),
                         kSecTxtBodyLimit)) {
    return;
  }
  httpapi::JobStep step(s, r, {.layout = httpapi::PreviewLayout::kTitleFirst});
  const da::Account& account = *httpapi::accountFrom(r);
  std::optional<std::string> match = da::ListedDomain(s.root(), account.Username, domain);
  if (!match) {
    httpapi::writeError(w, 400, "invalid", "choose one of your domains");
    return;
  }
  // From here on the text, path and log use the spelling from the account's list, not the one
  // typed.
  domain = *match;
  // An omitted, negative or too large value becomes 365 instead of an error: 0, -3 and 400 all do,
  // while 366 is kept. This also keeps the value within int for the cast below.
  if (days < 1 || days > 366) days = 365;
  const WallTime expires = DaysAhead(std::chrono::system_clock::now(), static_cast<int>(days));
  auto text = RenderSecurityTxt(domain, contacts, expires, languages, policy);
  if (!text) {
    httpapi::writeError(w, 400, "invalid", text.error().message());
    return;
  }
  const std::string path = SecurityTxtPath(account.Username, domain);
  da::PreviewItem item;
  item.Kind = "file";
  item.Target = path;
  item.Why = "served as https://" + domain + "/.well-known/security.txt";
  // Carries the complete new text, not a comparison with an existing file.
  item.Diff = *text;
  // True means that the response has been sent, so the handler must stop before it touches the
  // disk.
  if (step.Answered(w, [&] { return httpapi::JobPreview{"security.txt for " + domain, {item}}; })) {
    return;
  }
  // Written as the account's user, with mode 644.
  if (auto wrote = da::writeAsUser({}, account.Username, path, *text, "644"); !wrote) {
    httpapi::writeError(w, 500, "internal", wrote.error().message());
    return;
  }
  // There may be no session, in which case "as" is recorded as an empty string.
  const auth::Session* session = httpapi::sessionFrom(r);
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "security.txt written";
  out["changes"] = httpapi::previewJSON({item});
  step.Done(w, "security_txt",
            {{"user", account.Username},
             {"as", session ? session->LoginAs : std::string()},
             {"ip", step.ip()},
             {"domain", domain},
             {"path", path}},
            out);
}

void handleSecTxtReport(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& caller = *httpapi::accountFrom(r);
  const WallTime now = std::chrono::system_clock::now();
  std::vector<SecurityTxtStatus> all;
  for (const da::Account& a : accountsUnder(s, caller)) {
    for (const std::string& d : DomainsOrEmpty(s, a.Username)) {
      SecurityTxtStatus st = CheckSecurityTxt(a.Username, d, now);
      // The report drops this part from each entry, while the account's own listing passes it on.
      st.File.reset();
      all.push_back(std::move(st));
    }
  }
  // Entries are gathered account by account; sorting merges them by domain, and a stable sort
  // keeps equal names in gathering order.
  std::stable_sort(
      all.begin(), all.end(),
      [](const SecurityTxtStatus& a, const SecurityTxtStatus& b) { return a.Domain < b.Domain; });
  std::map<std::string, int64_t> counts;
  ordered_json list = ordered_json::array();
  for (const SecurityTxtStatus& st : all) {
    // A state gets a key when it first occurs, so states that no domain has are absent, not zero;
    // the map also puts the keys in name order.
    ++counts[st.State];
    list.push_back(st);
  }
  ordered_json out = ordered_json::object();
  out["domains"] = std::move(list);
  // Set up front so that a report without domains still answers {} for the counts.
  out["counts"] = ordered_json::object();
  for (const auto& [state, n] : counts) out["counts"][state] = n;
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::domains
