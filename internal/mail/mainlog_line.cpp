// The line grammar's exported pieces: the scanners' pattern forms and test
// entry points, the status and kind names, the delivery address of a line.
#include "internal/mail/mainlog_line.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/mail/mainlog.h"

namespace zorvik::mail {

using namespace logline;  // NOLINT: the grammar of these files

namespace internal {
// IsMessageID accepts the same words by hand: a part of 6 characters, one of 6 to 11 and one of 2
// to 4. A pattern and its scanner have to change together.
const char* const kMessageIDPattern = R"re(^[0-9A-Za-z]{6}-[0-9A-Za-z]{6,11}-[0-9A-Za-z]{2,4}$)re";
const char* const kSubjectPattern = R"re( T="((?:[^"\\]|\\.)*)")re";
const char* const kSizePattern = R"re( S=(\d+))re";
const char* const kHostPattern = R"re( H=(\S+(?: \([^)]*\))? \[[0-9a-fA-F.:]+\]))re";
const char* const kForPattern = R"re( for (.+)$)re";
const char* const kBracketedPattern = R"re(<([^<>\s]*)>)re";
const char* const kRejectSenderPattern = R"re( F=<([^>]*)>)re";
const char* const kRejectRcptPattern = R"re(rejected RCPT <([^>]*)>)re";
}  // namespace internal

// Each text sits in a heap string of its own, so the view stays good when the store grows; a short
// string held by value would take its characters along when moved.
std::string_view Keep(TextStore& store, std::string text) {
  store.push_back(std::make_unique<std::string>(std::move(text)));
  return *store.back();
}

std::string_view StatusName(MailStatus s) {
  switch (s) {
    case MailStatus::kReceived:
      return "received";
    case MailStatus::kDelivered:
      return "delivered";
    case MailStatus::kDeferred:
      return "deferred";
    case MailStatus::kBounced:
      return "bounced";
    case MailStatus::kRejected:
      return "rejected";
  }
  return "received";
}

std::string_view KindName(EventKind k) {
  switch (k) {
    case EventKind::kReceived:
      return "received";
    case EventKind::kDelivered:
      return "delivered";
    case EventKind::kDeferred:
      return "deferred";
    case EventKind::kBounced:
      return "bounced";
    case EventKind::kCompleted:
      return "completed";
    case EventKind::kFrozen:
      return "frozen";
    case EventKind::kRejected:
      return "rejected";
    case EventKind::kInfo:
      return "info";
  }
  return "info";
}

// The LineTimes lives for this one call, so its hour cache saves nothing here; a loop over many
// lines needs one that outlives the loop.
std::optional<MailTime> eximTime(std::string_view line) { return LineTimes().Parse(line); }

std::string_view deliveryAddr(std::string_view text) {
  auto [w1, after1] = NextWord(text, 0);
  if (w1.empty()) return {};
  auto [w2, after2] = NextWord(text, after1);
  if (!w2.empty() && w2[0] == '<') {
    if (auto b = FindBracketed(text)) return *b;
  }
  // exim ends the address of a failed delivery with a colon before the
  // reason ("** x@y: Unrouteable address"); it is no part of the address.
  if (w1.ends_with(':')) w1.remove_suffix(1);
  return TrimAngles(w1);
}

namespace internal {

bool IsMessageID(std::string_view w) {
  size_t i = 0;
  // Moves the shared i past letters and digits and returns their count. Below, each size test
  // comes before w[i++], which reads the dash and steps over it.
  auto run = [&] {
    size_t from = i;
    while (i < w.size() && IsAlnum(w[i])) ++i;
    return i - from;
  };
  if (run() != 6 || i >= w.size() || w[i++] != '-') return false;
  size_t mid = run();
  if (mid < 6 || mid > 11 || i >= w.size() || w[i++] != '-') return false;
  size_t last = run();
  // Without the last condition, an id with more text behind it would pass.
  return last >= 2 && last <= 4 && i == w.size();
}

std::optional<std::string_view> SubjectField(std::string_view text) {
  auto f = FindSubject(text);
  return f ? std::optional(f->group) : std::nullopt;
}
std::optional<std::string_view> SizeField(std::string_view text) {
  auto f = FindSize(text);
  return f ? std::optional(f->group) : std::nullopt;
}
std::optional<std::string_view> HostField(std::string_view text) {
  auto f = FindHost(text);
  return f ? std::optional(f->group) : std::nullopt;
}
std::optional<std::string_view> ForList(std::string_view text) {
  auto f = FindFor(text);
  return f ? std::optional(f->group) : std::nullopt;
}
std::optional<std::string_view> BracketedAddr(std::string_view text) { return FindBracketed(text); }
// A match may be empty: " F=<>" gives an empty view, while no match gives nullopt.
std::optional<std::string_view> RejectSender(std::string_view text) {
  return FindUpToAngle(text, " F=<");
}
std::optional<std::string_view> RejectRcpt(std::string_view text) {
  return FindUpToAngle(text, "rejected RCPT <");
}

}  // namespace internal

}  // namespace zorvik::mail
