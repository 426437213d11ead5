// What the records show: the free-text filter, what a hosting account may
// see of a record, the per-day summary and the JSON of both (declared in
// mainlog.h).
#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/strings.h"
#include "internal/mail/mainlog.h"
#include "internal/mail/mainlog_line.h"

namespace zorvik::mail {

using namespace logline;  // NOLINT: the grammar of these files

// The list keeps views, not copies, so the text behind address must outlive the record.
// TrimAddress runs before the duplicate check, so two spellings that trim to the same address, or
// differ only in case, are stored once, in the form seen first. An address that trims to nothing
// is dropped.
void MailRecord::addTo(std::string_view address) {
  address = TrimAddress(address);
  if (address.empty()) return;
  for (std::string_view a : to) {
    if (EqualFold(a, address)) return;
  }
  to.push_back(address);
}

bool MailRecord::Matches(std::string_view query) const {
  std::string q(query);
  for (char& c : q) c = Lower(c);
  return MatchesLower(q);
}

// Expects q in lower case already; Matches does that folding, and a caller testing many records
// can fold once and come here directly. An empty query matches every record.
bool MailRecord::MatchesLower(std::string_view q) const {
  if (q.empty()) return true;
  if (ContainsFold(id, q) || ContainsFold(from, q) || ContainsFold(subject, q)) return true;
  for (std::string_view a : to) {
    if (ContainsFold(a, q)) return true;
  }
  return false;
}

// Replays the kinds in the order given, starting at kReceived, which is also the answer for an
// empty list.
MailStatus StatusOfEvents(std::span<const MailEvent> events) {
  MailStatus s = MailStatus::kReceived;
  for (const MailEvent& e : events) s = StatusAfter(s, e.kind);
  return s;
}

// Searches from the right because a quoted local part may hold an '@' of its own. Without any '@'
// the result is empty, which SummarizeMail takes as "do not count".
std::string domainOf(std::string_view address) {
  size_t at = address.rfind('@');
  if (at == npos) return "";
  std::string d(address.substr(at + 1));
  for (char& c : d) c = Lower(c);
  return d;
}

DomainSet::DomainSet(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    std::string d = n;
    for (char& c : d) c = Lower(c);
    names_.push_back(std::move(d));
  }
}

bool DomainSet::HasAddress(std::string_view address) const {
  // A bare word without '@' has no domain, so it must not match even if the word equals one of the
  // names.
  if (address.rfind('@') == npos) return false;
  std::string_view d = DomainPart(address);
  for (const std::string& n : names_) {
    if (EqualFold(n, d)) return true;
  }
  return false;
}

Share ShareOf(const MailRecord& m, const DomainSet& domains) {
  if (domains.empty()) return Share::kNone;
  // The sender's domain alone does not give the whole record: a message that was not submitted
  // here but carries the domain in its from goes on to the recipient check and yields at most
  // kOwnPart.
  if (m.submitted_here && domains.HasAddress(m.from)) return Share::kWhole;
  for (std::string_view a : m.to) {
    if (domains.HasAddress(a)) return Share::kOwnPart;
  }
  return Share::kNone;
}

// Copies the record with other domains' recipients taken out of the address list, the delivery
// events and the text of the received event. The result holds views into what m refers to and into
// texts, so both must outlive it.
MailMessage OwnPart(const MailMessage& m, const DomainSet& domains, TextStore& texts) {
  MailMessage out;
  out.id = m.id;
  out.time = m.time;
  out.from = m.from;
  out.subject = m.subject;
  out.size = m.size;
  out.host = m.host;
  out.submitted_here = m.submitted_here;
  for (std::string_view a : m.to) {
    if (domains.HasAddress(a)) out.to.push_back(a);
  }
  for (const MailEvent& e : m.events) {
    switch (e.kind) {
      case EventKind::kDelivered:
      case EventKind::kDeferred:
      case EventKind::kBounced:
        if (domains.HasAddress(TrimAddress(e.addr))) out.events.push_back(e);
        break;
      case EventKind::kReceived: {
        MailEvent cut = e;
        size_t after_subject = 0;
        // The search for the recipient list starts behind the subject, since a subject can itself
        // contain text that looks like the start of that list.
        if (auto s = FindSubject(e.detail)) after_subject = s->end;
        if (auto f = FindFor(e.detail.substr(after_subject))) {
          // The group is a view into e.detail, so the pointer difference is its offset there. This
          // holds only while FindFor returns a part of the text it was given.
          size_t list_at = size_t(f->group.data() - e.detail.data());
          std::string kept;
          size_t pos = 0;
          for (;;) {
            auto [w, next] = NextWord(f->group, pos);
            if (w.empty()) break;
            if (domains.HasAddress(TrimAddress(w))) {
              if (!kept.empty()) kept += ' ';
              kept += w;
            }
            pos = next;
          }
          // With no recipient kept, the five characters before the list go as well: for a list at
          // offset 80, 75 characters stay. Otherwise all 80 stay and the kept words follow, joined
          // by single spaces. Text behind the list is dropped in both cases.
          std::string detail(e.detail.substr(0, kept.empty() ? list_at - 5 : list_at));
          detail += kept;
          cut.detail = Keep(texts, std::move(detail));
        }
        out.events.push_back(cut);
        break;
      }
      default:
        out.events.push_back(e);
    }
  }
  // Worked out again from the kept events rather than copied from m, so that the status does not
  // reflect deliveries to other domains.
  out.status = StatusOfEvents(out.events);
  return out;
}

std::vector<MailCount> top(const std::unordered_map<std::string, int64_t>& counts, size_t n) {
  std::vector<MailCount> all;
  all.reserve(counts.size());
  for (const auto& [k, v] : counts) all.push_back({k, v});
  // Equal counts are ordered by key; without that, the hash map's arbitrary order would decide
  // which entries make the cut.
  auto better = [](const MailCount& a, const MailCount& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  };
  if (all.size() > n) {
    std::partial_sort(all.begin(), all.begin() + ptrdiff_t(n), all.end(), better);
    all.resize(n);
  } else {
    std::sort(all.begin(), all.end(), better);
  }
  return all;
}

MailSummary SummarizeMail(const std::vector<const MailRecord*>& messages) {
  MailSummary out;
  // Descending keys put the newest day first; the year-month-day form makes text order the same as
  // date order.
  std::map<std::string, std::map<std::string, int64_t>, std::greater<>> days;
  std::unordered_map<std::string, int64_t> senders, rcpt_domains;
  // The local date of one minute, worked out once: records come in time order.
  int64_t memo_minute = INT64_MIN;
  std::string memo_day;
  for (const MailRecord* mp : messages) {
    const MailRecord& m = *mp;
    int64_t minute = m.time.time_since_epoch().count();
    // Rounds down for times before the epoch too. Second -1 gives (-1 - 59) / 60 = -1, whereas
    // plain division would give 0 and share the memo with minute 0.
    minute = minute >= 0 ? minute / 60 : (minute - 59) / 60;
    if (minute != memo_minute) {
      std::time_t secs = m.time.time_since_epoch().count();
      std::tm tm{};
      localtime_r(&secs, &tm);
      char buf[16];
      std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
      memo_day = buf;
      memo_minute = minute;
    }
    std::string status(StatusName(m.status));
    ++days[memo_day][status];
    ++out.totals[status];
    // A message without a sender still counts in the days and totals, just not among the senders.
    if (!m.from.empty()) {
      std::string s(m.from);
      for (char& c : s) c = Lower(c);
      ++senders[s];
    }
    for (std::string_view a : m.to) {
      std::string d = domainOf(a);
      // Counts recipients, not messages: one message to three addresses in a domain adds three.
      if (!d.empty()) ++rcpt_domains[d];
    }
  }
  for (auto& [day, counts] : days) out.days.push_back({day, std::move(counts)});
  out.top_senders = top(senders, 15);
  out.top_recipient_domains = top(rcpt_domains, 15);
  return out;
}

// Keys come out in the order they are assigned here. An empty subject, host or event address and a
// size of 0 are left out, while to and events are always arrays, even when empty.
nlohmann::ordered_json MessageJSON(const MailMessage& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = m.id;
  j["time"] = TimeText(m.time);
  j["from"] = m.from;
  nlohmann::ordered_json to = nlohmann::ordered_json::array();
  for (std::string_view a : m.to) to.push_back(a);
  j["to"] = std::move(to);
  if (!m.subject.empty()) j["subject"] = m.subject;
  if (m.size != 0) j["size"] = m.size;
  if (!m.host.empty()) j["host"] = m.host;
  j["status"] = StatusName(m.status);
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (const MailEvent& e : m.events) {
    nlohmann::ordered_json ev = nlohmann::ordered_json::object();
    ev["time"] = TimeText(e.time);
    ev["kind"] = KindName(e.kind);
    if (!e.addr.empty()) ev["addr"] = e.addr;
    ev["detail"] = e.detail;
    events.push_back(std::move(ev));
  }
  j["events"] = std::move(events);
  return j;
}

nlohmann::ordered_json SummaryJSON(const MailSummary& s) {
  auto counts = [](const std::vector<MailCount>& list) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    // Each inner pair starts with a string, so the library builds an object with the keys "key"
    // and "count", not an array of arrays.
    for (const MailCount& c : list) a.push_back({{"key", c.key}, {"count", c.count}});
    return a;
  };
  auto table = [](const std::map<std::string, int64_t>& m) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [k, v] : m) o[k] = v;
    return o;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // No days gives null, unlike the two top lists, which become empty arrays, and totals, which
  // becomes an empty object.
  if (s.days.empty()) {
    j["days"] = nullptr;
  } else {
    nlohmann::ordered_json days = nlohmann::ordered_json::array();
    for (const MailDay& d : s.days) days.push_back({{"day", d.day}, {"counts", table(d.counts)}});
    j["days"] = std::move(days);
  }
  j["top_senders"] = counts(s.top_senders);
  j["top_recipient_domains"] = counts(s.top_recipient_domains);
  j["totals"] = table(s.totals);
  return j;
}
}  // namespace zorvik::mail
