/*
 * Serves the mail tracking and summary requests from one parsed window of the main log. mailLog
 * stats the file, compares the outcome with the key of the cached parse and reads again on a
 * difference. The handlers hold the window through a shared_ptr, so a newer parse replacing it in
 * the cache does not free records an answer still points into. filterMail narrows the window for
 * tracking, on one thread or over several ranges merged in order, and Track turns the selection
 * into JSON while it still holds the log.
 */
#include "internal/mail/routes_track.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "internal/da/accounts.h"
#include "internal/da/domains.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::mail {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

constexpr std::string_view kDefaultMainLog = "/var/log/exim/mainlog";
constexpr size_t kUserLimit = 300;
constexpr size_t kAdminLimit = 500;
constexpr std::string_view kUnreadable = "the mail log is not readable: ";

struct Cache {
  std::mutex mu;
  std::string key;
  std::shared_ptr<const MailLog> log;
  // Read needs mu held, because the reader carries its position from one call to the next.
  MailLogReader reader;  // parses on from the last read while the log only grows
};
// Created on first use and never deleted, so no destructor can run at exit while a request thread
// still holds the mutex.
Cache& TheCache() {
  static Cache* c = new Cache;
  return *c;
}

// MiB to bytes without overflow.
int64_t WindowBytes(int64_t mb) {
  constexpr int64_t kMiB = 1048576;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kMiB;
  // Above 8796093022207 MiB the product would overflow a signed integer, so the result stays at
  // the type's limit. The default of 64 gives 67108864.
  if (mb > kMax) return std::numeric_limits<int64_t>::max();
  if (mb < -kMax) return std::numeric_limits<int64_t>::min();
  return mb * kMiB;
}

void Track(Server& s, ResponseWriter& w, Request& r, const DomainSet* domains, size_t limit) {
  auto log = mailLog(s);
  if (!log) {
    ordered_json out = ordered_json::object();
    out["messages"] = ordered_json::array();
    out["error"] = std::string(kUnreadable) + log.error().message();
    httpapi::writeJSON(w, 200, out);
    return;
  }
  const auto& all = (*log)->messages();
  // `sel` holds views into the log, so `log` has to stay in scope until the list is built.
  MailSelection sel = filterMail(**log, domains, r.Query("q"), r.Query("status"), limit);
  ordered_json list = ordered_json::array();
  for (const MailMessage& m : sel.messages) list.push_back(MessageJSON(m));
  ordered_json out = ordered_json::object();
  out["messages"] = std::move(list);
  // Counts the window before any filter, so an account with no match still sees how much was
  // looked through.
  out["scanned"] = all.size();
  httpapi::writeJSON(w, 200, out);
}

}  // namespace

std::string mailLogPath(const Server& s) {
  auto v = s.Config()->cfg.Lookup("exim_mainlog");
  return v ? *v : std::string(kDefaultMainLog);
}

Result<std::shared_ptr<const MailLog>> mailLog(const Server& s) {
  const auto snap = s.Config();
  std::string path = mailLogPath(s);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  // Taken before the read: if exim appends in between, the stored key is older than the parsed
  // text and the next request reads again, instead of missing the new lines.
  std::string key = fmt::format("{}|{}|{}.{:09}", path, int64_t(st.st_size),
                                int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec));
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.log && c.key == key) return c.log;
  auto log = c.reader.Read(path, WindowBytes(snap->cfg.Int("exim_log_scan_mb", 64)));
  if (!log) return Fail(log.error());
  c.key = std::move(key);
  c.log = *log;
  return c.log;
}

namespace {

// The selection over one range of the records.
void SelectRange(const MailLog& log, const MailRecord* const* begin,
                 const MailRecord* const* end, const DomainSet* domains, std::string_view query,
                 std::string_view status, size_t limit, MailSelection& out) {
  // Also applied to a cut MailMessage below, so that type has to convert to a MailRecord.
  auto wanted = [&](const MailRecord& m) {
    return (status.empty() || status == StatusName(m.status)) && m.MatchesLower(query);
  };
  // The records and their texts are far apart in memory: ask for the ones a
  // few steps ahead while matching the current one.
  constexpr ptrdiff_t kRecordAhead = 16, kTextAhead = 8;
  for (auto it = begin; it != end && out.messages.size() < limit; ++it) {
    // The strict comparison keeps it[16] inside the range: with 16 records left the last index is
    // 15.
    if (end - it > kRecordAhead) {
      const char* r = reinterpret_cast<const char*>(it[kRecordAhead]);
      __builtin_prefetch(r);
      __builtin_prefetch(r + 64);
    }
    if (end - it > kTextAhead) {
      // Touching `ahead` reads the record itself, which was asked for eight steps earlier; hence
      // the two distances.
      const MailRecord& ahead = *it[kTextAhead];
      __builtin_prefetch(ahead.id.data());
      __builtin_prefetch(ahead.subject.data());
      if (!ahead.to.empty()) __builtin_prefetch(ahead.to.front().data());
    }
    const MailRecord& m = **it;
    Share share = domains == nullptr ? Share::kWhole : ShareOf(m, *domains);
    if (share == Share::kNone) continue;
    if (share == Share::kWhole) {
      if (wanted(m)) out.messages.push_back(log.Message(m));
      continue;
    }
    // The part's recipients are some of the record's: what the record does
    // not match, the part does not either.
    if (!m.MatchesLower(query)) continue;
    TextStore texts;
    MailMessage part = OwnPart(log.Message(m), *domains, texts);
    // Checked again after the cut, as both tests can change: a message that bounced for bob and
    // reached alice is "bounced" as a whole but "delivered" in her part.
    if (wanted(part)) {
      out.messages.push_back(std::move(part));
      for (auto& t : texts) out.texts.push_back(std::move(t));
    }
  }
}

// Below this many records one thread filters.
constexpr size_t kParallelFilter = 50000;

}  // namespace

MailSelection filterMail(const MailLog& log, const DomainSet* domains, std::string_view query,
                         std::string_view status, size_t limit) {
  const std::vector<const MailRecord*>& messages = log.messages();
  std::string q(query);
  // Lowers ASCII letters alone, as MatchesLower is given a query already in lower case; other
  // bytes pass unchanged.
  for (char& c : q) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
  MailSelection out;
  if (limit == 0) return out;
  // hardware_concurrency may return 0, which the max turns into one thread.
  unsigned n = messages.size() < kParallelFilter
                   ? 1
                   : std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  if (n == 1) {
    SelectRange(log, messages.data(), messages.data() + messages.size(), domains, q, status, limit,
                out);
    return out;
  }
  // Each range selects up to the limit on its own thread; the ranges are
  // then taken in order until the limit is reached.
  std::vector<MailSelection> parts(n);
  std::vector<std::thread> threads;
  auto run = [&](unsigned i) {
    size_t from = messages.size() / n * i;
    // The last range takes the remainder: 50003 records on 16 threads make ranges of 3125 and a
    // last one of 3128.
    size_t to = i + 1 == n ? messages.size() : messages.size() / n * (i + 1);
    SelectRange(log, messages.data() + from, messages.data() + to, domains, q, status, limit,
                parts[i]);
  };
  for (unsigned i = 1; i < n; ++i) threads.emplace_back(run, i);
  run(0);
  // The threads use locals of this function by reference, so all must end before the parts are
  // read.
  for (auto& t : threads) t.join();
  for (MailSelection& part : parts) {
    for (MailMessage& m : part.messages) {
      if (out.messages.size() >= limit) break;
      out.messages.push_back(std::move(m));
    }
    for (auto& t : part.texts) out.texts.push_back(std::move(t));
    if (out.messages.size() >= limit) break;
  }
  return out;
}

void handleMailTrackUser(Server& s, ResponseWriter& w, Request& r) {
  // Dereferenced without a check: the route must be registered behind a guard that puts the
  // account into the request.
  const da::Account& account = *httpapi::accountFrom(r);
  auto names = da::Domains(s.root(), account.Username);
  // A failed read gives an empty set, not a null pointer; null would make Track show every record.
  DomainSet domains(names ? *names : std::vector<std::string>{});
  Track(s, w, r, &domains, kUserLimit);
}

void handleMailTrackAdmin(Server& s, ResponseWriter& w, Request& r) {
  Track(s, w, r, nullptr, kAdminLimit);
}

void handleMailSummary(Server& s, ResponseWriter& w, Request&) {
  auto log = mailLog(s);
  if (!log) {
    ordered_json out = ordered_json::object();
    out["error"] = std::string(kUnreadable) + log.error().message();
    httpapi::writeJSON(w, 200, out);
    return;
  }
  const auto& all = (*log)->messages();
  ordered_json out = ordered_json::object();
  out["summary"] = SummaryJSON(SummarizeMail(all));
  out["messages"] = all.size();
  out["log"] = mailLogPath(s);
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::mail
