// exim's main log: the tail window of the log folded into one record per
// message (or per rejection without a message id), the free-text filter,
// what a hosting account may see of a record, and the per-day summary.
// Everything here only reads.
//
// The window is mapped from the file (or read into memory where it cannot
// be) once, and every text of the records (ids, addresses, event details)
// points into it; a record keeps the numbers of its lines, from which its
// events are read back when it is shown. So a parsed log costs the window
// plus small record skeletons. A MailLog is never changed once built and is
// shared between requests without copying; exim only appends to its log, so
// the mapped text stays as parsed (a file cut under it reads as zero bytes,
// one cut and written again in place shows its new text until it is read
// again, which the next request does).
#ifndef ZORVIK_INTERNAL_MAIL_MAINLOG_H_
#define ZORVIK_INTERNAL_MAIL_MAINLOG_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::mail {

using MailTime = std::chrono::sys_seconds;

// Texts made while parsing or cutting records (rejection ids, unescaped
// subjects, shortened details). Each text has its own allocation, so views
// of it stay valid however the store is moved.
using TextStore = std::vector<std::unique_ptr<std::string>>;
// Stores `text` and answers a view of the stored copy.
std::string_view Keep(TextStore& store, std::string text);

// A message's status; its JSON text is StatusName.
enum class MailStatus : uint8_t { kReceived, kDelivered, kDeferred, kBounced, kRejected };
// "received", "delivered", "deferred", "bounced", "rejected".
std::string_view StatusName(MailStatus s);

// The kind of one log line of a message; its JSON text is KindName.
enum class EventKind : uint8_t {
  kReceived,
  kDelivered,
  kDeferred,
  kBounced,
  kCompleted,
  kFrozen,
  kRejected,
  kInfo,
};
std::string_view KindName(EventKind k);

// One log line of a message.
struct MailEvent {
  MailTime time;
  EventKind kind = EventKind::kInfo;
  std::string_view addr;    // sender of an arrival, recipient of a delivery attempt
  std::string_view detail;  // the line after the message id and its blank
};

// One message, or one rejection without a message id ("reject-<n>"), as
// the parse keeps it: what the filters and the summary read. The rest
// (events, size, host) the log reads back from the record's lines when it is
// shown (MailLog::Message). The recipient list allocates from the resource
// given at construction (the parse's arena for parsed records); a copy
// allocates from the default resource, so it does not depend on the parse
// that made the original.
struct MailRecord {
  MailRecord() = default;
  explicit MailRecord(std::pmr::memory_resource* lists) : to(lists) {}

  std::string_view id;
  // The last arrival line's time; until one is seen, the first line's.
  MailTime time;
  std::string_view from;             // "" for the null sender or without an arrival line
  std::pmr::vector<std::string_view> to;  // in order of first appearance
  std::string_view subject;
  MailStatus status = MailStatus::kReceived;
  // The last arrival line records an authenticated (A=) or local (P=local)
  // submission, so the sender is not merely claimed by the sending host.
  bool submitted_here = false;
  // Where the log that made the record keeps its last line (its own
  // numbering; the lines before are linked from there).
  uint32_t last_line = UINT32_MAX;

  // Adds a recipient with every leading and trailing "<", ">" and ","
  // removed, unless it is empty or already listed (ignoring letter case).
  void addTo(std::string_view address);
  // The free-text filter: an empty query matches; otherwise the id, sender,
  // subject or a recipient contains the query, ignoring ASCII letter case.
  bool Matches(std::string_view query) const;
  // Matches with a query already in lower case (ASCII).
  bool MatchesLower(std::string_view lower_query) const;
};

// A record with what only its lines give: the size and sending host of its
// last arrival line (or the host of a rejection), and its events. What is
// shown.
struct MailMessage : MailRecord {
  MailMessage() = default;
  explicit MailMessage(const MailRecord& r) : MailRecord(r) {}

  int64_t size = 0;
  std::string_view host;
  std::vector<MailEvent> events;  // log order
};

// The parsed window: the records, newest first (equal times in the order the
// log first showed them), and the storage they point into.
class MailLog {
 public:
  MailLog() = default;
  MailLog(const MailLog&) = delete;
  MailLog& operator=(const MailLog&) = delete;

  const std::vector<const MailRecord*>& messages() const { return messages_; }
  // One of this log's records with its events, read back from its lines.
  MailMessage Message(const MailRecord& r) const;

  // A line of a record: its offset in the text of its span, and the number
  // of the record's line before it (UINT32_MAX for its first).
  struct LineRef {
    uint32_t off;
    uint32_t prev;
  };
  // The lines one parse piece kept, numbered from `first`.
  struct LineSpan {
    uint32_t first = 0;
    uint32_t count = 0;
    const LineRef* refs = nullptr;
    const char* text = nullptr;
    size_t size = 0;
  };

 private:
  friend class MailLogReader;
  struct Segment;

  // Every segment the records live in: one per read of the log.
  std::vector<std::shared_ptr<const Segment>> segments_;
  // The line spans of every segment, by their first line number.
  std::vector<LineSpan> spans_;
  std::vector<const MailRecord*> messages_;
  // The order of messages_: (time, first-seen sequence), for later reads.
  std::vector<std::pair<int64_t, uint64_t>> keys_;
};

// Reads a log repeatedly: when the file is the one read last (same device
// and inode, its last read bytes unchanged), has only grown by whole lines,
// and both reads cover it from its first byte, only the appended lines are
// parsed and folded into a new log that shares the old records; the log
// answered before stays as it was. Otherwise it reads as ReadMailLog does.
// Not thread-safe: the caller serialises Read.
class MailLogReader {
 public:
  MailLogReader();
  ~MailLogReader();
  MailLogReader(const MailLogReader&) = delete;
  MailLogReader& operator=(const MailLogReader&) = delete;

  Result<std::shared_ptr<const MailLog>> Read(const std::string& path, int64_t window);

  struct State;
  // The memory the text of one read is kept in.
  class Text;

 private:
  friend std::shared_ptr<const MailLog> ParseMailLog(std::string_view);
  static std::shared_ptr<const MailLog> Build(std::string_view text, std::shared_ptr<Text> storage,
                                              State* state);
  static std::shared_ptr<const MailLog> Extend(State& s, std::string_view text,
                                               std::shared_ptr<Text> storage);

  std::unique_ptr<State> state_;
};

// Opens the log and parses its tail: when `window` (bytes) is smaller than
// the file, parsing starts after the first line feed at or after
// size - window (a window of 0 or less yields no records); otherwise at the
// start. Open, information, seek and read errors are returned.
Result<std::shared_ptr<const MailLog>> ReadMailLog(const std::string& path, int64_t window);

// Parses main-log lines (a copy of `text` is kept); never fails: lines it
// does not understand are skipped, and a line over 1 MiB, such as a NUL run
// left by a crash, is skipped up to its line feed. Large texts are parsed in
// parallel at line boundaries with the same result.
std::shared_ptr<const MailLog> ParseMailLog(std::string_view text);

// The time at the start of a log line: "YYYY-MM-DD HH:MM:SS" read in the
// local zone; nullopt when the first 19 characters are not a valid one.
std::optional<MailTime> eximTime(std::string_view line);

// The address of a delivery line (the text after its three-character prefix):
// the first bracketed address when the second word begins with "<" (the
// address as given, which exim writes after a rewritten one), else the first
// word without a final ":" (failed deliveries) and its angle brackets; ""
// without words.
std::string_view deliveryAddr(std::string_view text);

// The lower-cased text after the last "@"; "" without "@".
std::string domainOf(std::string_view address);

// The domains of one account, compared without regard to letter case.
class DomainSet {
 public:
  explicit DomainSet(const std::vector<std::string>& names);
  // Whether the domain of `address` (the part after its last "@") is one.
  bool HasAddress(std::string_view address) const;
  bool empty() const { return names_.empty(); }

 private:
  std::vector<std::string> names_;  // lower case
};

// What an account sees of a message. A sender is forgeable, so a sender at
// one of its domains counts only when the arrival line records an
// authenticated or local submission; a recipient always counts.
enum class Share {
  kNone,
  kWhole,    // the account sent it
  kOwnPart,  // only received: the recipients at its domains and their events
};
Share ShareOf(const MailRecord& m, const DomainSet& domains);

// The account's part of a message it only received: `to`, the delivery
// events and the arrival event's " for " list keep only addresses at its
// domains, and the status is worked out again from the events kept. New
// texts go to `texts`, which must outlive the result.
MailMessage OwnPart(const MailMessage& m, const DomainSet& domains, TextStore& texts);

// The status a record gets from its events, as the parse sets it.
MailStatus StatusOfEvents(std::span<const MailEvent> events);

// One day of the summary.
struct MailDay {
  std::string day;  // YYYY-MM-DD, local
  std::map<std::string, int64_t> counts;
};
struct MailCount {
  std::string key;
  int64_t count = 0;
};
struct MailSummary {
  std::vector<MailDay> days;  // newest first
  std::vector<MailCount> top_senders;
  std::vector<MailCount> top_recipient_domains;
  std::map<std::string, int64_t> totals;
};

// Totals by day and status, the 15 most frequent (lower-cased) senders and
// recipient domains (a recipient domain counts once per recipient).
MailSummary SummarizeMail(const std::vector<const MailRecord*>& messages);

// The `n` largest entries: count descending, then key ascending in byte order.
std::vector<MailCount> top(const std::unordered_map<std::string, int64_t>& counts, size_t n);

// JSON forms: MailMessage {"id", "time", "from", "to", "subject" (left out
// when empty), "size" (left out when 0), "host" (left out when empty),
// "status", "events": [{"time", "kind", "addr" (left out when empty),
// "detail"}]}; times are RFC 3339 in the local zone. MailSummary {"days"
// (null when empty), "top_senders", "top_recipient_domains", "totals"}.
nlohmann::ordered_json MessageJSON(const MailMessage& m);
nlohmann::ordered_json SummaryJSON(const MailSummary& s);

namespace internal {
// The hand scanners of the line patterns, exposed for the fuzz target that
// checks them against their regular-expression forms. Each finds the first
// match in `text` and answers its group 1 (a view into `text`), or nullopt.
bool IsMessageID(std::string_view word);                               // whole word
std::optional<std::string_view> SubjectField(std::string_view text);   // ` T="(...)"`
std::optional<std::string_view> SizeField(std::string_view text);      // ` S=(\d+)`
std::optional<std::string_view> HostField(std::string_view text);      // ` H=(...)`
std::optional<std::string_view> ForList(std::string_view text);        // ` for (.+)$`
std::optional<std::string_view> BracketedAddr(std::string_view text);  // `<([^<>\s]*)>`
std::optional<std::string_view> RejectSender(std::string_view text);   // ` F=<([^>]*)>`
std::optional<std::string_view> RejectRcpt(std::string_view text);     // `rejected RCPT <([^>]*)>`
// The regular-expression forms of the scanners above, in RE2 syntax.
extern const char* const kMessageIDPattern;
extern const char* const kSubjectPattern;
extern const char* const kSizePattern;
extern const char* const kHostPattern;
extern const char* const kForPattern;
extern const char* const kBracketedPattern;
extern const char* const kRejectSenderPattern;
extern const char* const kRejectRcptPattern;
}  // namespace internal

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_MAINLOG_H_
