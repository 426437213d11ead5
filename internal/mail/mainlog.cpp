#include "internal/mail/mainlog.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zorvik::mail {

namespace internal {
const char* const kMessageIDPattern = R"re(^[0-9A-Za-z]{6}-[0-9A-Za-z]{6,11}-[0-9A-Za-z]{2,4}$)re";
const char* const kSubjectPattern = R"re( T="((?:[^"\\]|\\.)*)")re";
const char* const kSizePattern = R"re( S=(\d+))re";
const char* const kHostPattern = R"re( H=(\S+(?: \([^)]*\))? \[[0-9a-fA-F.:]+\]))re";
const char* const kForPattern = R"re( for (.+)$)re";
const char* const kBracketedPattern = R"re(<([^<>\s]*)>)re";
const char* const kRejectSenderPattern = R"re( F=<([^>]*)>)re";
const char* const kRejectRcptPattern = R"re(rejected RCPT <([^>]*)>)re";
}  // namespace internal

namespace {

constexpr size_t npos = std::string_view::npos;
// Longer lines (a torn log) are skipped up to their line feed.
constexpr size_t kMaxLine = 1 << 20;
// Below this a text is parsed by one thread; above it, in pieces of at least
// this size, by at most kMaxThreads.
constexpr size_t kMinPiece = 4 << 20;
constexpr unsigned kMaxThreads = 8;

// The white space of the word splits (ASCII).
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// `\s` of the patterns: [\t\n\f\r ].
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexOrSep(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Whether `hay` contains `needle` (already lower case) ignoring ASCII case.
bool ContainsFold(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (hay.size() < needle.size()) return false;
  const char first = needle[0];
  const size_t last = hay.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (Lower(hay[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && Lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The next white-space separated word at or after `pos`: the word and the
// position after it (the word is empty when none is left).
std::pair<std::string_view, size_t> NextWord(std::string_view s, size_t pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  size_t end = pos;
  while (end < s.size() && !IsSpace(s[end])) ++end;
  return {s.substr(pos, end - pos), end};
}

std::string_view TrimChars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != npos) s.remove_suffix(1);
  return s;
}
std::string_view TrimAngles(std::string_view s) { return TrimChars(s, "<>"); }

std::string_view DomainPart(std::string_view address) {
  size_t at = address.rfind('@');
  return at == npos ? std::string_view() : address.substr(at + 1);
}

// A pattern's group 1 and where the whole match ends.
struct Found {
  std::string_view group;
  size_t end = 0;
};

std::optional<Found> FindSubject(std::string_view s) {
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

std::optional<Found> FindSize(std::string_view s) {
  for (size_t i = s.find(" S="); i != npos; i = s.find(" S=", i + 1)) {
    size_t j = i + 3;
    while (j < s.size() && IsDigit(s[j])) ++j;
    if (j > i + 3) return Found{s.substr(i + 3, j - i - 3), j};
  }
  return std::nullopt;
}

// The host group starting at `j` (just after "H="): \S+, an optional
// " (...)" and " [address]".
std::optional<Found> HostAt(std::string_view s, size_t j) {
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
std::optional<Found> FindHost(std::string_view s, bool lead = false) {
  if (lead && s.substr(0, 2) == "H=") {
    if (auto f = HostAt(s, 2)) return f;
  }
  for (size_t i = s.find(" H="); i != npos; i = s.find(" H=", i + 1)) {
    if (auto f = HostAt(s, i + 3)) return f;
  }
  return std::nullopt;
}

std::optional<Found> FindFor(std::string_view s) {
  for (size_t i = s.find(" for "); i != npos; i = s.find(" for ", i + 1)) {
    std::string_view rest = s.substr(i + 5);
    if (!rest.empty() && rest.find('\n') == npos) return Found{rest, s.size()};
  }
  return std::nullopt;
}

std::optional<std::string_view> FindBracketed(std::string_view s) {
  for (size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
    size_t j = i + 1;
    while (j < s.size() && s[j] != '<' && s[j] != '>' && !IsPatternSpace(s[j])) ++j;
    if (j < s.size() && s[j] == '>') return s.substr(i + 1, j - i - 1);
  }
  return std::nullopt;
}

// `<prefix>([^>]*)>`: the first occurrence of the prefix with a ">" after it.
std::optional<std::string_view> FindUpToAngle(std::string_view s, std::string_view prefix) {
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
bool SubmittedHere(std::string_view tail, size_t pos) {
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

// Times of log lines: the seconds of one local minute are worked out once,
// since consecutive lines mostly share their minute (and mktime takes the
// time-zone lock).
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
    if (sec > 59) return std::nullopt;
    if (!have_ || std::memcmp(key_, p, 16) != 0) {
      auto base = Minute(p);
      if (!base) return std::nullopt;
      std::memcpy(key_, p, 16);
      base_ = *base;
      have_ = true;
    }
    return MailTime(std::chrono::seconds(base_ + sec));
  }

 private:
  static int Num(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
  }
  static std::optional<int64_t> Minute(const char* p) {
    int year = Num(p, 4), month = Num(p + 5, 2), day = Num(p + 8, 2);
    int hour = Num(p + 11, 2), minute = Num(p + 14, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return std::nullopt;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > days) return std::nullopt;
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

  char key_[16] = {};
  bool have_ = false;
  int64_t base_ = 0;
};

// One record as one piece of the text saw it; pieces are merged in order.
struct Partial {
  MailMessage m;
  bool arrival = false;  // m.time, from and submitted_here come from one
  bool has_subject = false;
  bool has_size = false;
  bool has_host = false;
  bool reject = false;
};

struct Piece {
  std::vector<Partial> records;  // first-seen order
  TextStore owned;
};

struct ViewHash {
  size_t operator()(std::string_view s) const noexcept {
    // FNV-1a: ids are short and already well mixed.
    uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
  }
};
using IdIndex = std::unordered_map<std::string_view, uint32_t, ViewHash>;

class PieceParser {
 public:
  explicit PieceParser(Piece& out) : out_(out) {}

  void Run(std::string_view text) {
    size_t p = 0;
    while (p < text.size()) {
      size_t nl = text.find('\n', p);
      size_t end = nl == npos ? text.size() : nl;
      if (end - p <= kMaxLine) {
        std::string_view line = text.substr(p, end - p);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Line(line);
      }
      p = nl == npos ? text.size() : nl + 1;
    }
  }

 private:
  void Line(std::string_view line) {
    if (line.size() < 21) return;
    auto t = times_.Parse(line);
    if (!t) return;
    std::string_view rest = line.substr(20);
    if (rest[0] == '[') {
      size_t k = rest.find("] ");
      if (k != npos) rest.remove_prefix(k + 2);
    }
    size_t sp = rest.find(' ');
    std::string_view word = rest.substr(0, sp);
    std::string_view tail = sp == npos ? std::string_view() : rest.substr(sp + 1);
    if (internal::IsMessageID(word)) {
      MessageLine(*t, word, tail);
    } else if (rest.find(" rejected ") != npos) {
      Rejection(*t, rest);
    }
  }

  void MessageLine(MailTime t, std::string_view id, std::string_view tail) {
    auto [it, fresh] = index_.try_emplace(id, uint32_t(out_.records.size()));
    if (fresh) {
      Partial& p = out_.records.emplace_back();
      p.m.id = id;
      p.m.time = t;
    }
    Partial& p = out_.records[it->second];
    MailEvent ev{t, EventKind::kInfo, {}, tail};
    bool prefix = tail.size() >= 3 && tail[2] == ' ';
    char c0 = prefix ? tail[0] : 0, c1 = prefix ? tail[1] : 0;
    if (c0 == '<' && c1 == '=') {
      ev.kind = EventKind::kReceived;
      Arrival(p, ev, t, tail);
    } else if (c1 == '>' && (c0 == '=' || c0 == '-' || c0 == '*')) {
      Delivery(p, ev, EventKind::kDelivered, tail);
    } else if (c0 == '=' && c1 == '=') {
      Delivery(p, ev, EventKind::kDeferred, tail);
    } else if (c0 == '*' && c1 == '*') {
      Delivery(p, ev, EventKind::kBounced, tail);
    } else if (tail == "Completed") {
      ev.kind = EventKind::kCompleted;
    } else if (tail.find("frozen") != npos) {
      ev.kind = EventKind::kFrozen;
    } else if (tail.find(" rejected ") != npos || tail.starts_with("rejected")) {
      ev.kind = EventKind::kRejected;
    }
    p.m.events.push_back(ev);
  }

  static void Delivery(Partial& p, MailEvent& ev, EventKind kind, std::string_view tail) {
    ev.kind = kind;
    ev.addr = deliveryAddr(tail.substr(3));
    p.m.addTo(ev.addr);
  }

  void Arrival(Partial& p, MailEvent& ev, MailTime t, std::string_view tail) {
    auto [w1, after1] = NextWord(tail, 0);
    auto [w2, after2] = NextWord(tail, after1);
    if (!w2.empty()) {
      p.m.from = TrimAngles(w2);
      ev.addr = p.m.from;
    }
    p.m.submitted_here = !w2.empty() && SubmittedHere(tail, after2);
    size_t rcpt_from = 0;
    if (auto s = FindSubject(tail)) {
      std::string_view subj = s->group;
      if (subj.find("\\\"") != npos) {
        std::string u;
        u.reserve(subj.size());
        for (size_t i = 0; i < subj.size(); ++i) {
          if (subj[i] == '\\' && i + 1 < subj.size() && subj[i + 1] == '"') {
            u += '"';
            ++i;
          } else {
            u += subj[i];
          }
        }
        subj = Keep(out_.owned, std::move(u));
      }
      p.m.subject = subj;
      p.has_subject = true;
      rcpt_from = s->end;
    }
    if (auto s = FindSize(tail)) {
      int64_t n = 0;
      auto r = std::from_chars(s->group.data(), s->group.data() + s->group.size(), n);
      if (r.ec == std::errc()) {
        p.m.size = n;
        p.has_size = true;
      }
    }
    if (auto h = FindHost(tail)) {
      p.m.host = h->group;
      p.has_host = true;
    }
    if (auto f = FindFor(tail.substr(rcpt_from))) {
      std::string_view list = f->group;
      size_t pos = 0;
      for (;;) {
        auto [w, next] = NextWord(list, pos);
        if (w.empty()) break;
        p.m.addTo(w);
        pos = next;
      }
    }
    p.m.time = t;
    p.arrival = true;
  }

  void Rejection(MailTime t, std::string_view rest) {
    Partial& p = out_.records.emplace_back();
    p.reject = true;
    p.m.time = t;
    p.m.status = MailStatus::kRejected;
    if (auto f = FindUpToAngle(rest, " F=<")) p.m.from = *f;
    if (auto r = FindUpToAngle(rest, "rejected RCPT <"); r && !r->empty()) p.m.to.push_back(*r);
    if (auto h = FindHost(rest, true)) p.m.host = h->group;
    p.m.events.push_back(MailEvent{t, EventKind::kRejected, {}, rest});
  }

  Piece& out_;
  IdIndex index_;
  LineTimes times_;
};

// Folds the record of a later piece into the one of an earlier piece.
void MergeInto(Partial& into, Partial&& from) {
  if (from.arrival) {
    into.m.time = from.m.time;
    into.m.from = from.m.from;
    into.m.submitted_here = from.m.submitted_here;
    into.arrival = true;
  }
  if (from.has_subject) into.m.subject = from.m.subject;
  if (from.has_size) into.m.size = from.m.size;
  if (from.has_host) into.m.host = from.m.host;
  for (std::string_view a : from.m.to) into.m.addTo(a);
  into.m.events.insert(into.m.events.end(), from.m.events.begin(), from.m.events.end());
}

// Piece boundaries of `text` at line starts: about equal sizes.
std::vector<size_t> Boundaries(std::string_view text, unsigned pieces) {
  std::vector<size_t> b{0};
  for (unsigned i = 1; i < pieces; ++i) {
    size_t at = text.size() / pieces * i;
    if (at < b.back()) at = b.back();
    size_t nl = text.find('\n', at);
    b.push_back(nl == npos ? text.size() : nl + 1);
  }
  b.push_back(text.size());
  return b;
}

std::string TimeText(MailTime t) {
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

}  // namespace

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

void MailMessage::addTo(std::string_view address) {
  address = TrimChars(address, "<>,");
  if (address.empty()) return;
  for (std::string_view a : to) {
    if (EqualFold(a, address)) return;
  }
  to.push_back(address);
}

bool MailMessage::Matches(std::string_view query) const {
  if (query.empty()) return true;
  std::string q(query);
  for (char& c : q) c = Lower(c);
  if (ContainsFold(id, q) || ContainsFold(from, q) || ContainsFold(subject, q)) return true;
  for (std::string_view a : to) {
    if (ContainsFold(a, q)) return true;
  }
  return false;
}

MailStatus StatusOfEvents(const std::vector<MailEvent>& events) {
  MailStatus s = MailStatus::kReceived;
  for (const MailEvent& e : events) {
    switch (e.kind) {
      case EventKind::kDelivered:
        if (s != MailStatus::kBounced) s = MailStatus::kDelivered;
        break;
      case EventKind::kDeferred:
        if (s == MailStatus::kReceived) s = MailStatus::kDeferred;
        break;
      case EventKind::kBounced:
        s = MailStatus::kBounced;
        break;
      case EventKind::kFrozen:
        s = MailStatus::kDeferred;
        break;
      case EventKind::kRejected:
        s = MailStatus::kRejected;
        break;
      default:
        break;
    }
  }
  return s;
}

std::shared_ptr<const MailLog> ParseMailLog(std::string_view text,
                                            std::unique_ptr<char[]> storage) {
  auto log = std::make_shared<MailLog>();
  if (storage) {
    log->text_ = std::move(storage);
  } else if (!text.empty()) {
    log->text_ = std::make_unique<char[]>(text.size());
    std::memcpy(log->text_.get(), text.data(), text.size());
    text = std::string_view(log->text_.get(), text.size());
  }

  unsigned pieces = unsigned(std::min<size_t>(text.size() / kMinPiece + 1, kMaxThreads));
  pieces = std::max(1u, std::min(pieces, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<size_t> bounds = Boundaries(text, pieces);
  std::vector<Piece> parts(pieces);
  auto parse = [&](unsigned i) {
    PieceParser(parts[i]).Run(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
  };
  if (pieces == 1) {
    parse(0);
  } else {
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < pieces; ++i) threads.emplace_back(parse, i);
    parse(0);
    for (auto& th : threads) th.join();
  }

  // Merge in text order: a message seen by several pieces keeps the place of
  // its first appearance; rejections are numbered in text order.
  std::vector<Partial> all = std::move(parts[0].records);
  IdIndex index;
  index.reserve(all.size() * 2);
  int64_t rejects = 0;
  for (uint32_t i = 0; i < all.size(); ++i) {
    if (!all[i].reject) index.emplace(all[i].m.id, i);
  }
  for (unsigned k = 1; k < pieces; ++k) {
    for (Partial& p : parts[k].records) {
      if (p.reject) {
        all.push_back(std::move(p));
        continue;
      }
      auto [it, fresh] = index.try_emplace(p.m.id, uint32_t(all.size()));
      if (fresh) {
        all.push_back(std::move(p));
      } else {
        MergeInto(all[it->second], std::move(p));
      }
    }
  }
  for (Piece& part : parts) {
    for (auto& s : part.owned) log->owned_.push_back(std::move(s));
  }
  for (Partial& p : all) {
    if (p.reject) {
      p.m.id = Keep(log->owned_, fmt::format("reject-{}", ++rejects));
    } else {
      p.m.status = StatusOfEvents(p.m.events);
    }
  }

  // Newest first; equal times keep their first-seen order.
  std::vector<std::pair<int64_t, uint32_t>> order(all.size());
  for (uint32_t i = 0; i < all.size(); ++i) {
    order[i] = {all[i].m.time.time_since_epoch().count(), i};
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  log->messages_.reserve(all.size());
  for (const auto& [t, i] : order) log->messages_.push_back(std::move(all[i].m));
  return log;
}

Result<std::shared_ptr<const MailLog>> ReadMailLog(const std::string& path, int64_t window) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  int64_t start = 0;
  int64_t expected = -1;  // bytes to read; -1: up to the end, size unknown
  if (::fstat(fd, &st) == 0) {
    int64_t size = st.st_size;
    if (window < size) start = window <= 0 ? size : size - window;
    expected = size - start;
  }

  std::unique_ptr<char[]> buf;
  size_t have = 0;
  if (expected >= 0) {
    // Read in parallel pieces when large: the copy out of the page cache is
    // a good part of the work.
    size_t want = size_t(expected);
    buf = std::make_unique<char[]>(want);
    unsigned pieces = unsigned(std::min<size_t>(want / kMinPiece + 1, kMaxThreads));
    std::vector<size_t> got(pieces, 0);
    std::vector<int> errs(pieces, 0);
    auto read_piece = [&](unsigned i) {
      size_t from = want / pieces * i;
      size_t to = i + 1 == pieces ? want : want / pieces * (i + 1);
      size_t off = from;
      while (off < to) {
        ssize_t n = ::pread(fd, buf.get() + off, to - off, off_t(start + int64_t(off)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          errs[i] = errno;
          break;
        }
        if (n == 0) break;
        off += size_t(n);
      }
      got[i] = off - from;
    };
    if (pieces == 1) {
      read_piece(0);
    } else {
      std::vector<std::thread> threads;
      for (unsigned i = 1; i < pieces; ++i) threads.emplace_back(read_piece, i);
      read_piece(0);
      for (auto& th : threads) th.join();
    }
    for (unsigned i = 0; i < pieces; ++i) {
      if (errs[i] != 0) return Fail(PathError("read", path, errs[i]));
      size_t from = want / pieces * i;
      size_t to = i + 1 == pieces ? want : want / pieces * (i + 1);
      have += got[i];
      if (got[i] < to - from) break;  // the file shrank meanwhile: stop at the gap
    }
  } else {
    std::string all;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(PathError("read", path, errno));
      if (n == 0) break;
      all.append(chunk, size_t(n));
    }
    buf = std::make_unique<char[]>(all.size());
    std::memcpy(buf.get(), all.data(), all.size());
    have = all.size();
  }

  std::string_view text(buf.get(), have);
  if (start > 0) {
    size_t nl = text.find('\n');
    text = nl == npos ? std::string_view() : text.substr(nl + 1);
  }
  return ParseMailLog(text, std::move(buf));
}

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
  if (address.rfind('@') == npos) return false;
  std::string_view d = DomainPart(address);
  for (const std::string& n : names_) {
    if (EqualFold(n, d)) return true;
  }
  return false;
}

Share ShareOf(const MailMessage& m, const DomainSet& domains) {
  if (domains.empty()) return Share::kNone;
  if (m.submitted_here && domains.HasAddress(m.from)) return Share::kWhole;
  for (std::string_view a : m.to) {
    if (domains.HasAddress(a)) return Share::kOwnPart;
  }
  return Share::kNone;
}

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
        if (domains.HasAddress(TrimChars(e.addr, "<>,"))) out.events.push_back(e);
        break;
      case EventKind::kReceived: {
        MailEvent cut = e;
        size_t after_subject = 0;
        if (auto s = FindSubject(e.detail)) after_subject = s->end;
        if (auto f = FindFor(e.detail.substr(after_subject))) {
          size_t list_at = size_t(f->group.data() - e.detail.data());
          std::string kept;
          size_t pos = 0;
          for (;;) {
            auto [w, next] = NextWord(f->group, pos);
            if (w.empty()) break;
            if (domains.HasAddress(TrimChars(w, "<>,"))) {
              if (!kept.empty()) kept += ' ';
              kept += w;
            }
            pos = next;
          }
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
  out.status = StatusOfEvents(out.events);
  return out;
}

std::vector<MailCount> top(const std::unordered_map<std::string, int64_t>& counts, size_t n) {
  std::vector<MailCount> all;
  all.reserve(counts.size());
  for (const auto& [k, v] : counts) all.push_back({k, v});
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

MailSummary SummarizeMail(const std::vector<MailMessage>& messages) {
  MailSummary out;
  std::map<std::string, std::map<std::string, int64_t>, std::greater<>> days;
  std::unordered_map<std::string, int64_t> senders, rcpt_domains;
  // The local date of one minute, worked out once: records come in time order.
  int64_t memo_minute = INT64_MIN;
  std::string memo_day;
  for (const MailMessage& m : messages) {
    int64_t minute = m.time.time_since_epoch().count();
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
    if (!m.from.empty()) {
      std::string s(m.from);
      for (char& c : s) c = Lower(c);
      ++senders[s];
    }
    for (std::string_view a : m.to) {
      std::string d = domainOf(a);
      if (!d.empty()) ++rcpt_domains[d];
    }
  }
  for (auto& [day, counts] : days) out.days.push_back({day, std::move(counts)});
  out.top_senders = top(senders, 15);
  out.top_recipient_domains = top(rcpt_domains, 15);
  return out;
}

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
    for (const MailCount& c : list) a.push_back({{"key", c.key}, {"count", c.count}});
    return a;
  };
  auto table = [](const std::map<std::string, int64_t>& m) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [k, v] : m) o[k] = v;
    return o;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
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

namespace internal {

bool IsMessageID(std::string_view w) {
  size_t i = 0;
  auto run = [&] {
    size_t from = i;
    while (i < w.size() && IsAlnum(w[i])) ++i;
    return i - from;
  };
  if (run() != 6 || i >= w.size() || w[i++] != '-') return false;
  size_t mid = run();
  if (mid < 6 || mid > 11 || i >= w.size() || w[i++] != '-') return false;
  size_t last = run();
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
std::optional<std::string_view> RejectSender(std::string_view text) {
  return FindUpToAngle(text, " F=<");
}
std::optional<std::string_view> RejectRcpt(std::string_view text) {
  return FindUpToAngle(text, "rejected RCPT <");
}

}  // namespace internal

}  // namespace zorvik::mail
