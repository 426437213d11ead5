// The line grammar of exim's main log, for the main-log files only
// (mainlog.cpp, mainlog_line.cpp, mainlog_view.cpp): the character classes
// and hand scanners of the line patterns, the line times, message ids as
// numbers, and the cut of a line into its time, word and tail. Inline: the
// parse calls them for every line.
#ifndef ZORVIK_INTERNAL_MAIL_MAINLOG_LINE_H_
#define ZORVIK_INTERNAL_MAIL_MAINLOG_LINE_H_

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/keytable.h"
#include "internal/mail/mainlog.h"

namespace zorvik::mail::logline {

inline constexpr size_t npos = std::string_view::npos;
// Longer lines (a torn log) are skipped up to their line feed.
inline constexpr size_t kMaxLine = 1 << 20;

// The white space of the word splits (ASCII): blank, \t, \n, \v, \f, \r.
struct SpaceTable {
  bool is[256] = {};
  constexpr SpaceTable() {
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) is[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr SpaceTable kSpace;
inline bool IsSpace(char c) { return kSpace.is[static_cast<unsigned char>(c)]; }
// `\s` of the patterns: [\t\n\f\r ].
inline bool IsPatternSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
inline bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexOrSep(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Whether `hay` contains `needle` (already lower case) ignoring ASCII case.
inline bool ContainsFold(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (hay.size() < needle.size()) return false;
  const char first = needle[0];
  const char first_upper = first >= 'a' && first <= 'z' ? char(first - 32) : first;
  const size_t last = hay.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (hay[i] != first && hay[i] != first_upper) continue;
    size_t k = 1;
    while (k < needle.size() && Lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The next white-space separated word at or after `pos`: the word and the
// position after it (the word is empty when none is left).
inline std::pair<std::string_view, size_t> NextWord(std::string_view s, size_t pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  size_t end = pos;
  while (end < s.size() && !IsSpace(s[end])) ++end;
  return {s.substr(pos, end - pos), end};
}

inline bool IsAngle(char c) { return c == '<' || c == '>'; }
inline bool IsAngleOrComma(char c) { return c == '<' || c == '>' || c == ','; }
template <bool (*Trimmed)(char)>
inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && Trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && Trimmed(s.back())) s.remove_suffix(1);
  return s;
}
inline std::string_view TrimAngles(std::string_view s) { return Trim<IsAngle>(s); }
// What addTo keeps of an address.
inline std::string_view TrimAddress(std::string_view s) { return Trim<IsAngleOrComma>(s); }

inline std::string_view DomainPart(std::string_view address) {
  size_t at = address.rfind('@');
  return at == npos ? std::string_view() : address.substr(at + 1);
}

// A pattern's group 1 and where the whole match ends.
struct Found {
  std::string_view group;
  size_t end = 0;
};

inline std::optional<Found> FindSubject(std::string_view s) {
  for (size_t i = s.find(" T=\""); i != npos; i = s.find(" T=\"", i + 1)) {
    size_t j = i + 4;
    while (j < s.size()) {
      char c = s[j];
      if (c == '"') return Found{s.substr(i + 4, j - i - 4), j + 1};
      if (c == '\\') {
        if (j + 1 >= s.size() || s[j + 1] == '\n') break;  // `\\.` needs a character
        j += 2;
      } else {
        ++j;
      }
    }
  }
  return std::nullopt;
}

inline std::optional<Found> FindSize(std::string_view s) {
  for (size_t i = s.find(" S="); i != npos; i = s.find(" S=", i + 1)) {
    size_t j = i + 3;
    while (j < s.size() && IsDigit(s[j])) ++j;
    if (j > i + 3) return Found{s.substr(i + 3, j - i - 3), j};
  }
  return std::nullopt;
}

// The host group starting at `j` (just after "H="): \S+, an optional
// " (...)" and " [address]".
inline std::optional<Found> HostAt(std::string_view s, size_t j) {
  size_t k = j;
  while (k < s.size() && !IsPatternSpace(s[k])) ++k;
  if (k == j || k + 1 >= s.size() || s[k] != ' ') return std::nullopt;
  size_t b = k + 1;  // the "[" of the address
  if (s[b] == '(') {
    size_t close = s.find(')', b + 1);
    if (close == npos || close + 2 >= s.size() || s[close + 1] != ' ') return std::nullopt;
    b = close + 2;
  }
  if (s[b] != '[') return std::nullopt;
  size_t e = b + 1;
  while (e < s.size() && IsHexOrSep(s[e])) ++e;
  if (e == b + 1 || e >= s.size() || s[e] != ']') return std::nullopt;
  return Found{s.substr(j, e + 1 - j), e + 1};
}

// ` H=(...)` in `s`; with `lead`, `s` is read as if a blank came before it.
inline std::optional<Found> FindHost(std::string_view s, bool lead = false) {
  if (lead && s.substr(0, 2) == "H=") {
    if (auto f = HostAt(s, 2)) return f;
  }
  for (size_t i = s.find(" H="); i != npos; i = s.find(" H=", i + 1)) {
    if (auto f = HostAt(s, i + 3)) return f;
  }
  return std::nullopt;
}

inline std::optional<Found> FindFor(std::string_view s) {
  for (size_t i = s.find(" for "); i != npos; i = s.find(" for ", i + 1)) {
    std::string_view rest = s.substr(i + 5);
    if (!rest.empty() && rest.find('\n') == npos) return Found{rest, s.size()};
  }
  return std::nullopt;
}

inline std::optional<std::string_view> FindBracketed(std::string_view s) {
  for (size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
    size_t j = i + 1;
    while (j < s.size() && s[j] != '<' && s[j] != '>' && !IsPatternSpace(s[j])) ++j;
    if (j < s.size() && s[j] == '>') return s.substr(i + 1, j - i - 1);
  }
  return std::nullopt;
}

// `<prefix>([^>]*)>`: the first occurrence of the prefix with a ">" after it.
inline std::optional<std::string_view> FindUpToAngle(std::string_view s, std::string_view prefix) {
  size_t i = s.find(prefix);
  if (i == npos) return std::nullopt;
  size_t close = s.find('>', i + prefix.size());
  if (close == npos) return std::nullopt;
  return s.substr(i + prefix.size(), close - i - prefix.size());
}

// Words of an arrival line after the sender that may say how the message was
// submitted: exim writes the host, protocol and authenticator before the
// size, and the fields the sender controls (message id, subject, recipients)
// after it.
inline bool SubmittedHere(std::string_view tail, size_t pos) {
  for (;;) {
    auto [w, next] = NextWord(tail, pos);
    if (w.empty()) return false;
    if (w.starts_with("S=") || w.starts_with("id=") || w.starts_with("T=") || w == "for") {
      return false;
    }
    if (w.starts_with("A=") || w == "P=local" || w.starts_with("P=local-")) return true;
    pos = next;
  }
}

// Times of log lines. mktime takes the time-zone lock and looks at the zone
// file on every call, so it is asked once per local hour: when the next hour
// starts exactly 3600 s later, no zone change falls inside and every minute
// of the hour is the hour's start plus its minutes; otherwise (a change
// within the hour) each minute is asked on its own.
class LineTimes {
 public:
  std::optional<MailTime> Parse(std::string_view line) {
    if (line.size() < 19) return std::nullopt;
    const char* p = line.data();
    static constexpr int kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (int i : kDigits) {
      if (!IsDigit(p[i])) return std::nullopt;
    }
    if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':') {
      return std::nullopt;
    }
    int sec = (p[17] - '0') * 10 + (p[18] - '0');
    int minute = (p[14] - '0') * 10 + (p[15] - '0');
    if (sec > 59 || minute > 59) return std::nullopt;
    if (!have_hour_ || std::memcmp(hour_key_, p, 13) != 0) {
      if (!Hour(p)) return std::nullopt;
    }
    if (linear_) return MailTime(std::chrono::seconds(hour_base_ + minute * 60 + sec));
    if (!have_minute_ || std::memcmp(minute_key_, p, 16) != 0) {
      auto base = Local(p, minute);
      if (!base) return std::nullopt;
      std::memcpy(minute_key_, p, 16);
      minute_base_ = *base;
      have_minute_ = true;
    }
    return MailTime(std::chrono::seconds(minute_base_ + sec));
  }

 private:
  static int Num(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
  }
  // Checks the date and hour of `p` and works out the hour's start.
  bool Hour(const char* p) {
    int year = Num(p, 4), month = Num(p + 5, 2), day = Num(p + 8, 2), hour = Num(p + 11, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > days) return false;
    auto start = MkTime(year, month, day, hour, 0);
    if (!start) return false;
    // The next hour by the calendar: mktime normalises an hour of 24.
    auto next = MkTime(year, month, day, hour + 1, 0);
    std::memcpy(hour_key_, p, 13);
    have_hour_ = true;
    have_minute_ = false;
    hour_base_ = *start;
    linear_ = next && *next - *start == 3600;
    return true;
  }
  std::optional<int64_t> Local(const char* p, int minute) {
    return MkTime(Num(p, 4), Num(p + 5, 2), Num(p + 8, 2), Num(p + 11, 2), minute);
  }
  static std::optional<int64_t> MkTime(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    errno = 0;
    std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1) && errno != 0) return std::nullopt;
    return int64_t(t);
  }

  char hour_key_[13] = {};
  char minute_key_[16] = {};
  bool have_hour_ = false;
  bool have_minute_ = false;
  bool linear_ = false;
  int64_t hour_base_ = 0;
  int64_t minute_base_ = 0;
};

// A message id as a number: each part's characters as 6-bit codes from 1
// (0 marks a missing character), the parts in fields of 6, 11 and 4
// characters (126 bits). Every id of the pattern has its own number, and no
// number is 0, which marks an empty table slot.
using IdKey = unsigned __int128;

inline IdKey KeyOf(std::string_view id) {
  IdKey fields[3] = {0, 0, 0};
  int part = 0;
  for (char c : id) {
    if (c == '-') {
      ++part;
      continue;
    }
    uint64_t d = c <= '9'   ? uint64_t(c - '0' + 1)
                 : c <= 'Z' ? uint64_t(c - 'A' + 11)
                            : uint64_t(c - 'a' + 37);
    fields[part] = (fields[part] << 6) | IdKey(d);
  }
  return (fields[0] << 90) | (fields[1] << 24) | fields[2];
}

inline uint64_t HashKey(IdKey k) {
  uint64_t x = uint64_t(k) ^ (uint64_t(k >> 64) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return x;
}

struct IdHash {
  uint64_t operator()(IdKey k) const { return HashKey(k); }
};
// A table from message ids to values, for the look-up of every message line.
template <typename V>
using IdTable = KeyTable<IdKey, V, IdHash>;

// The status of a message after one more of its events: StatusOfEvents is
// this step folded over the events from "received", so the parse keeps the
// status as it goes instead of walking every record's events again.
inline MailStatus StatusAfter(MailStatus s, EventKind k) {
  switch (k) {
    case EventKind::kDelivered:
      return s == MailStatus::kBounced ? s : MailStatus::kDelivered;
    case EventKind::kDeferred:
      return s == MailStatus::kReceived ? MailStatus::kDeferred : s;
    case EventKind::kBounced:
      return MailStatus::kBounced;
    case EventKind::kFrozen:
      return MailStatus::kDeferred;
    case EventKind::kRejected:
      return MailStatus::kRejected;
    default:
      return s;
  }
}

// A log line cut as the reading does: its time, the rest after the time
// and any process id, and that rest's first word and tail.
struct LineParts {
  MailTime time;
  std::string_view rest;
  std::string_view word;
  std::string_view tail;
};

inline std::optional<LineParts> SplitLine(std::string_view line, LineTimes& times) {
  if (line.size() < 21) return std::nullopt;
  auto t = times.Parse(line);
  if (!t) return std::nullopt;
  LineParts out{*t, line.substr(20), {}, {}};
  std::string_view& rest = out.rest;
  if (rest[0] == '[') {
    size_t k = rest.find("] ");
    if (k != npos) rest.remove_prefix(k + 2);
  }
  size_t sp = rest.find(' ');
  out.word = rest.substr(0, sp);
  out.tail = sp == npos ? std::string_view() : rest.substr(sp + 1);
  return out;
}

// The event of one line of a message: its kind and address from the tail
// (an arrival's, the sender, only `with_sender`).
inline MailEvent MessageEvent(MailTime t, std::string_view tail, bool with_sender = true) {
  MailEvent ev{t, EventKind::kInfo, {}, tail};
  bool prefix = tail.size() >= 3 && tail[2] == ' ';
  char c0 = prefix ? tail[0] : 0, c1 = prefix ? tail[1] : 0;
  if (c0 == '<' && c1 == '=') {
    ev.kind = EventKind::kReceived;
    if (with_sender) {
      auto [w1, after1] = NextWord(tail, 0);
      auto [w2, after2] = NextWord(tail, after1);
      if (!w2.empty()) ev.addr = TrimAngles(w2);
    }
  } else if (c1 == '>' && (c0 == '=' || c0 == '-' || c0 == '*')) {
    ev.kind = EventKind::kDelivered;
  } else if (c0 == '=' && c1 == '=') {
    ev.kind = EventKind::kDeferred;
  } else if (c0 == '*' && c1 == '*') {
    ev.kind = EventKind::kBounced;
  } else if (tail == "Completed") {
    ev.kind = EventKind::kCompleted;
  } else if (tail.find("frozen") != npos) {
    ev.kind = EventKind::kFrozen;
  } else if (tail.find(" rejected ") != npos || tail.starts_with("rejected")) {
    ev.kind = EventKind::kRejected;
  }
  if (ev.kind == EventKind::kDelivered || ev.kind == EventKind::kDeferred ||
      ev.kind == EventKind::kBounced) {
    ev.addr = deliveryAddr(tail.substr(3));
  }
  return ev;
}

// The size and host an arrival line gives a message, when it has them.
inline void ArrivalDetails(std::string_view tail, MailMessage& m) {
  if (auto s = FindSize(tail)) {
    int64_t n = 0;
    auto r = std::from_chars(s->group.data(), s->group.data() + s->group.size(), n);
    if (r.ec == std::errc()) m.size = n;
  }
  if (auto h = FindHost(tail)) m.host = h->group;
}

inline std::string TimeText(MailTime t) {
  std::time_t secs = t.time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, (off % 3600) / 60);
}

}  // namespace zorvik::mail::logline

#endif  // ZORVIK_INTERNAL_MAIL_MAINLOG_LINE_H_
