#include "internal/mail/mainlog.h"

#include <fcntl.h>
#include <malloc.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory_resource>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <utility>

#include "internal/base/arena.h"
#include "internal/base/strings.h"
#include "internal/mail/mainlog_line.h"
#include "internal/platform/mapped.h"

namespace zorvik::mail {

using namespace logline;  // NOLINT: the grammar of these files

namespace {

// Below this a text is parsed by one thread; above it, in pieces of at least
// this size, by at most kMaxThreads.
constexpr size_t kMinPiece = 4 << 20;
constexpr unsigned kMaxThreads = 16;

using LineRef = MailLog::LineRef;
constexpr uint32_t kNoLine = UINT32_MAX;
constexpr int kStatuses = 5;

// One record as one parse of a piece of text saw it. Records of later
// pieces (and later reads of a growing log) are folded into the first one.
// The record's lines are a chain of LineRefs from m.last_line back to
// first_line, in the parse's numbering.
struct Partial {
  explicit Partial(std::pmr::memory_resource* lists) : m(lists) {
    for (int s = 0; s < kStatuses; ++s) after[s] = MailStatus(s);
  }

  MailRecord m;
  uint64_t seq = 0;       // first-seen order across all pieces and reads
  IdKey key = 0;          // 0 for a rejection
  int64_t reject_no = 0;  // a rejection's number within its piece, from 1
  uint32_t first_line = kNoLine;
  // The status this record's events lead to from each status: what folding
  // it into an earlier record of the same message does to that one's.
  MailStatus after[kStatuses];
  bool arrival = false;  // m.time, from and submitted_here come from one
  bool has_subject = false;

  void Add(EventKind k) {
    m.status = StatusAfter(m.status, k);
    for (MailStatus& s : after) s = StatusAfter(s, k);
  }
};

// The records of a piece in first-seen order, in blocks of the piece's arena
// that never move, so references stay valid as records are added. The
// records are not destroyed: everything they own is in the arena.
class Records {
 public:
  explicit Records(std::pmr::memory_resource* arena) : arena_(arena) {}

  Partial& emplace_back() {
    if (size_ % kBlock == 0) {
      blocks_.push_back(
          static_cast<Partial*>(arena_->allocate(kBlock * sizeof(Partial), alignof(Partial))));
    }
    Partial* p = new (blocks_.back() + size_ % kBlock) Partial(arena_);
    ++size_;
    return *p;
  }
  Partial& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kBlock = 1024;
  std::pmr::memory_resource* arena_;
  std::vector<Partial*> blocks_;
  size_t size_ = 0;
};

struct Piece {
  // The records and their lists live exactly as long as their segment; a
  // merge may grow a record of another piece (the arena is thread-safe).
  std::unique_ptr<Arena> arena = std::make_unique<Arena>();  // before the records it holds
  Records records{arena.get()};
  TextStore owned;
  int64_t rejects = 0;
  std::string_view text;
  // The lines of the records, numbered from `first_line`.
  std::vector<LineRef> lines;
  uint32_t first_line = 0;

  MailLog::LineSpan Span() const {
    return {first_line, uint32_t(lines.size()), lines.data(), text.data(), text.size()};
  }
  LineRef& Line(uint32_t number) { return lines[number - first_line]; }
};

// Parses one piece of text; its lines are numbered from piece.first_line.
class PieceParser {
 public:
  explicit PieceParser(Piece& out) : out_(out) {}

  void Run(std::string_view text) {
    out_.text = text;
    index_.Reserve(text.size() / 256);  // about three lines of 90 bytes a message
    out_.lines.reserve(text.size() / 96);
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
    Flush();
  }

 private:
  // Lines are handled in batches: the id table and the records are far
  // apart in memory, so the slots of a whole batch are asked for first,
  // then its records are found (and made, in line order) and asked for,
  // and only then are the lines read into them.
  static constexpr size_t kBatch = 32;
  struct Pending {
    std::string_view line;
    LineParts parts;
    IdKey key;  // 0 for a rejection
    uint64_t hash;
    uint32_t record;
  };

  void Line(std::string_view line) {
    auto parts = SplitLine(line, times_);
    if (!parts) return;
    Pending& e = batch_[pending_];
    if (internal::IsMessageID(parts->word)) {
      e.key = KeyOf(parts->word);
      e.hash = HashKey(e.key);
      index_.Prefetch(e.hash);
    } else if (parts->rest.find(" rejected ") != npos) {
      e.key = 0;
    } else {
      return;
    }
    e.line = line;
    e.parts = *parts;
    if (++pending_ == kBatch) Flush();
  }

  static void PrefetchRecord(const Partial& p) {
    const char* r = reinterpret_cast<const char*>(&p);
    __builtin_prefetch(r);
    __builtin_prefetch(r + 64);
    __builtin_prefetch(r + 128);
  }

  void Flush() {
    for (size_t i = 0; i < pending_; ++i) {
      Pending& e = batch_[i];
      if (e.key == 0) {
        e.record = uint32_t(out_.records.size());
        out_.records.emplace_back();
        continue;
      }
      auto [slot, found] = index_.Find(e.key, e.hash);
      if (!found) {
        *slot = uint32_t(out_.records.size());
        Partial& p = out_.records.emplace_back();
        p.m.id = e.parts.word;
        p.m.time = e.parts.time;
        p.key = e.key;
      }
      e.record = *slot;
      PrefetchRecord(out_.records[e.record]);
    }
    for (size_t i = 0; i < pending_; ++i) {
      Pending& e = batch_[i];
      Partial& p = out_.records[e.record];
      if (e.key == 0) {
        Rejection(p, e.line, e.parts.time, e.parts.rest);
      } else {
        MessageLine(p, e.line, e.parts.time, e.parts.tail);
      }
    }
    pending_ = 0;
  }

  // Keeps `line` as the newest line of `p`.
  void KeepLine(Partial& p, std::string_view line) {
    uint32_t number = out_.first_line + uint32_t(out_.lines.size());
    out_.lines.push_back({uint32_t(line.data() - out_.text.data()), p.m.last_line});
    if (p.first_line == kNoLine) p.first_line = number;
    p.m.last_line = number;
  }

  void MessageLine(Partial& p, std::string_view line, MailTime t, std::string_view tail) {
    MailEvent ev = MessageEvent(t, tail, false);  // Arrival reads the sender
    if (ev.kind == EventKind::kReceived) {
      Arrival(p, t, tail);
    } else if (!ev.addr.empty()) {
      p.m.addTo(ev.addr);
    }
    KeepLine(p, line);
    p.Add(ev.kind);
  }

  void Arrival(Partial& p, MailTime t, std::string_view tail) {
    auto [w1, after1] = NextWord(tail, 0);
    auto [w2, after2] = NextWord(tail, after1);
    if (!w2.empty()) p.m.from = TrimAngles(w2);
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
    if (auto f = FindFor(tail.substr(rcpt_from))) {
      std::string_view list = f->group;
      p.m.to.reserve(p.m.to.size() + size_t(std::count(list.begin(), list.end(), ' ')) + 1);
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

  void Rejection(Partial& p, std::string_view line, MailTime t, std::string_view rest) {
    p.reject_no = ++out_.rejects;
    p.m.time = t;
    if (auto f = FindUpToAngle(rest, " F=<")) p.m.from = *f;
    if (auto r = FindUpToAngle(rest, "rejected RCPT <"); r && !r->empty()) p.m.to.push_back(*r);
    KeepLine(p, line);
    p.Add(EventKind::kRejected);
  }

  Piece& out_;
  IdTable<uint32_t> index_;
  LineTimes times_;
  Pending batch_[kBatch];
  size_t pending_ = 0;
};

// The id index a parse leaves for the next read: the slots of its
// IdTable<Partial*> without their keys, each compared through the record
// it points to. A third of the memory, for look-ups that touch the record
// anyway; only the few lines of an appended text use it.
class RecordIndex {
 public:
  explicit RecordIndex(IdTable<Partial*>&& table) : count_(table.size()) {
    slots_ = table.TakeSlots();
  }
  // The slot of `k`: found (true) or where it goes (false: the caller sets
  // it before the next call).
  std::pair<Partial**, bool> Find(IdKey k) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = HashKey(k) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == nullptr) {
        ++count_;
        return {&slots_[i], false};
      }
      if (slots_[i]->key == k) return {&slots_[i], true};
    }
  }

 private:
  void Grow() {
    std::vector<Partial*> slots(std::max<size_t>(64, slots_.size() * 2), nullptr);
    size_t mask = slots.size() - 1;
    for (Partial* p : slots_) {
      if (p == nullptr) continue;
      size_t i = HashKey(p->key) & mask;
      while (slots[i] != nullptr) i = (i + 1) & mask;
      slots[i] = p;
    }
    slots_ = std::move(slots);
  }

  std::vector<Partial*> slots_;
  size_t count_;
};

// Folds the record of a later piece into the one of an earlier piece;
// `first` is the first line of `from`, linked after the last of `into`.
void MergeInto(Partial& into, Partial&& from, LineRef& first) {
  if (from.arrival) {
    into.m.time = from.m.time;
    into.m.from = from.m.from;
    into.m.submitted_here = from.m.submitted_here;
    into.arrival = true;
  }
  if (from.has_subject) into.m.subject = from.m.subject;
  for (std::string_view a : from.m.to) into.m.addTo(a);
  first.prev = into.m.last_line;
  into.m.last_line = from.m.last_line;
  into.m.status = from.after[int(into.m.status)];
  for (MailStatus& s : into.after) s = from.after[int(s)];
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

}  // namespace

namespace {

// The order of the records: newest first, then first seen first.
struct SortKey {
  int64_t time;
  uint64_t seq;
  bool operator==(const SortKey&) const = default;
};
bool Before(const SortKey& a, const SortKey& b) {
  return a.time != b.time ? a.time > b.time : a.seq < b.seq;
}
SortKey KeyOfRecord(const Partial& p) { return {p.m.time.time_since_epoch().count(), p.seq}; }

// Runs fn(0..n-1), on threads when n > 1.
template <typename F>
void Parallel(unsigned n, F fn) {
  if (n <= 1) {
    fn(0u);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  for (unsigned i = 1; i < n; ++i) threads.emplace_back(fn, i);
  fn(0u);
  for (auto& t : threads) t.join();
}

unsigned PiecesFor(size_t bytes) {
  unsigned n = unsigned(std::min<size_t>(bytes / kMinPiece + 1, kMaxThreads));
  n = std::max(1u, std::min(n, std::max(1u, std::thread::hardware_concurrency())));
  // Line offsets within a piece are 32-bit.
  return std::max(n, unsigned(bytes >> 32) + 1);
}

// The bits of the seq that number records within one piece.
constexpr int kSeqShift = 40;

using SortedPart = std::vector<std::pair<SortKey, const MailRecord*>>;

// Merges the sorted partitions into one order, in parallel: keys of the
// largest partition at equal steps cut every partition (keys are unique),
// so each slice of the result is the merge of one range per partition and
// is written at its own offset.
void MergeSorted(const std::vector<SortedPart>& sorted, std::vector<const MailRecord*>& messages,
                 std::vector<std::pair<int64_t, uint64_t>>& keys) {
  const size_t n = sorted.size();
  size_t total = 0, largest = 0;
  for (size_t p = 0; p < n; ++p) {
    total += sorted[p].size();
    if (sorted[p].size() > sorted[largest].size()) largest = p;
  }
  messages.resize(total);
  keys.resize(total);
  if (total == 0) return;
  const unsigned slices = n <= 1 || total < 4096 ? 1u : unsigned(n);
  // cut[s][p]: where slice s starts in partition p.
  std::vector<std::vector<size_t>> cut(slices + 1, std::vector<size_t>(n, 0));
  for (size_t p = 0; p < n; ++p) cut[slices][p] = sorted[p].size();
  const SortedPart& big = sorted[largest];
  for (unsigned s = 1; s < slices; ++s) {
    const SortKey& split = big[big.size() * s / slices].first;
    for (size_t p = 0; p < n; ++p) {
      auto it = std::lower_bound(
          sorted[p].begin(), sorted[p].end(), split,
          [](const std::pair<SortKey, const MailRecord*>& e, const SortKey& k) {
            return Before(e.first, k);
          });
      cut[s][p] = size_t(it - sorted[p].begin());
    }
  }
  Parallel(slices, [&](unsigned s) {
    size_t out = 0;
    for (size_t p = 0; p < n; ++p) out += cut[s][p];
    std::vector<size_t> at(cut[s]);
    const std::vector<size_t>& end = cut[s + 1];
    for (;;) {
      size_t best = n;
      for (size_t p = 0; p < n; ++p) {
        if (at[p] == end[p]) continue;
        if (best == n || Before(sorted[p][at[p]].first, sorted[best][at[best]].first)) best = p;
      }
      if (best == n) break;
      const auto& [key, m] = sorted[best][at[best]++];
      keys[out] = {key.time, key.seq};
      messages[out] = m;
      ++out;
    }
  });
}

}  // namespace

// The text of one read: a mapping of the file (no copy, and its pages are
// the page cache's; a file cut under it reads as zeros), or anonymous memory
// it is read or copied into. Not advised for huge pages: where fresh memory
// is costly to back (a virtual machine that hands free memory back to its
// host), zeroing 2 MiB pages made reading a window four times slower than
// faulting in small ones.
class MailLogReader::Text {
 public:
  explicit Text(size_t n) : size_(n) {
    if (n == 0) return;
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
  }
  explicit Text(std::unique_ptr<platform::MappedFile> mapped)
      : size_(mapped->size()), mapped_(std::move(mapped)) {}
  ~Text() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // The memory to read into (not for a mapping).
  char* data() { return data_; }
  std::string_view view() const {
    return {mapped_ ? mapped_->data() : data_, size_};
  }

 private:
  char* data_ = nullptr;
  size_t size_;
  std::unique_ptr<platform::MappedFile> mapped_;
};

// The storage of one parse: the text it read and the records pointing into
// it (the first appearance of each message holds the merged record).
struct MailLog::Segment {
  std::shared_ptr<MailLogReader::Text> text;
  std::vector<Piece> pieces;
  std::deque<Partial> copies;  // records of older segments, copied and updated
  std::vector<TextStore> owned;
};

MailMessage MailLog::Message(const MailRecord& r) const {
  MailMessage out(r);
  std::vector<std::string_view> lines;
  for (uint32_t number = r.last_line; number != kNoLine;) {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), number,
                               [](uint32_t n, const LineSpan& sp) { return n < sp.first; });
    if (it == spans_.begin()) break;
    const LineSpan& sp = *--it;
    if (number - sp.first >= sp.count) break;
    const LineRef& ref = sp.refs[number - sp.first];
    std::string_view line(sp.text + ref.off, sp.size - ref.off);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    number = ref.prev;
  }
  LineTimes times;
  out.events.reserve(lines.size());
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto parts = SplitLine(*it, times);
    if (!parts) continue;  // every kept line was read this way before
    if (internal::IsMessageID(parts->word)) {
      out.events.push_back(MessageEvent(parts->time, parts->tail));
      // The size and host are only shown, so they are read here: each
      // from the last arrival line that has it.
      if (out.events.back().kind == EventKind::kReceived) ArrivalDetails(parts->tail, out);
    } else {
      out.events.push_back(MailEvent{parts->time, EventKind::kRejected, {}, parts->rest});
      if (auto h = FindHost(parts->rest, true)) out.host = h->group;
    }
  }
  return out;
}

// What a parse leaves for the next read of the same, grown log.
struct MailLogReader::State {
  std::shared_ptr<const MailLog> last;
  // Where each message's current record is, by id key, in partitions.
  std::vector<RecordIndex> parts;
  int64_t rejects = 0;
  uint64_t next_piece = 0;
  uint32_t next_line = 0;  // the number of the next line kept
  size_t superseded = 0;  // records replaced by updated copies
  // The file and how far it was read.
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  bool whole = false;  // the parse started at the beginning of the file
  bool ends_with_newline = false;
  std::string tail;  // the last bytes read, to recognise the file again
};

// Parses `text` in pieces, merges them by partitions of the id keys and
// orders the records; with `state`, leaves the id tables there.
std::shared_ptr<const MailLog> MailLogReader::Build(std::string_view text,
                                                    std::shared_ptr<Text> storage, State* state) {
  auto seg = std::make_shared<MailLog::Segment>();
  seg->text = std::move(storage);
  const unsigned n = PiecesFor(text.size());
  std::vector<size_t> bounds = Boundaries(text, n);
  seg->pieces.resize(n);
  seg->owned.resize(n);
  // lists[k][p]: the records of piece k in partition p.
  std::vector<std::vector<std::vector<uint32_t>>> lists(n, std::vector<std::vector<uint32_t>>(n));
  Parallel(n, [&](unsigned k) {
    Piece& piece = seg->pieces[k];
    PieceParser(piece).Run(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
    for (uint32_t i = 0; i < piece.records.size(); ++i) {
      Partial& r = piece.records[i];
      r.seq = (uint64_t(k) << kSeqShift) | i;
      unsigned part = r.key == 0 ? i % n : unsigned(HashKey(r.key) % n);
      lists[k][part].push_back(i);
    }
  });
  std::vector<int64_t> reject_base(n, 0);
  for (unsigned k = 1; k < n; ++k) reject_base[k] = reject_base[k - 1] + seg->pieces[k - 1].rejects;
  // Every piece numbered its lines from 0: number them on from the lines
  // of the pieces before (a window of under 2^32 lines: each is at least
  // 21 bytes).
  for (unsigned k = 1; k < n; ++k) {
    const Piece& before = seg->pieces[k - 1];
    seg->pieces[k].first_line = before.first_line + uint32_t(before.lines.size());
  }
  Parallel(n, [&](unsigned k) {
    Piece& piece = seg->pieces[k];
    const uint32_t base = piece.first_line;
    if (base == 0) return;
    for (LineRef& l : piece.lines) {
      if (l.prev != kNoLine) l.prev += base;
    }
    for (uint32_t i = 0; i < piece.records.size(); ++i) {
      Partial& r = piece.records[i];
      r.first_line += base;
      r.m.last_line += base;
    }
  });

  // Partition p folds its messages in text order, numbers its rejections,
  // works out the statuses and sorts its records.
  std::vector<IdTable<Partial*>> tables(n);
  std::vector<std::vector<std::pair<SortKey, const MailRecord*>>> sorted(n);
  Parallel(n, [&](unsigned p) {
    IdTable<Partial*>& table = tables[p];
    size_t count = 0;
    for (unsigned k = 0; k < n; ++k) count += lists[k][p].size();
    table.Reserve(count);
    std::vector<Partial*> homes;
    homes.reserve(count);
    for (unsigned k = 0; k < n; ++k) {
      const std::vector<uint32_t>& list = lists[k][p];
      Records& records = seg->pieces[k].records;
      for (size_t j = 0; j < list.size(); ++j) {
        // The records lie all over their piece and the table is large: ask
        // for a record some steps ahead and for the slot of a nearer one.
        if (j + 16 < list.size()) __builtin_prefetch(&records[list[j + 16]]);
        if (j + 8 < list.size()) {
          const Partial& ahead = records[list[j + 8]];
          if (ahead.key != 0) table.Prefetch(HashKey(ahead.key));
        }
        Partial& r = records[list[j]];
        if (r.key == 0) {
          r.m.id = Keep(seg->owned[p], fmt::format("reject-{}", reject_base[k] + r.reject_no));
          homes.push_back(&r);
          continue;
        }
        auto [slot, found] = table.Find(r.key);
        if (found) {
          MergeInto(**slot, std::move(r), seg->pieces[k].Line(r.first_line));
        } else {
          *slot = &r;
          homes.push_back(&r);
        }
      }
    }
    auto& out = sorted[p];
    out.reserve(homes.size());
    for (Partial* h : homes) {
      out.push_back({KeyOfRecord(*h), &h->m});
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return Before(a.first, b.first); });
  });

  auto log = std::make_shared<MailLog>();
  MergeSorted(sorted, log->messages_, log->keys_);
  for (const Piece& piece : seg->pieces) log->spans_.push_back(piece.Span());
  const Piece& last = seg->pieces[n - 1];
  const uint32_t lines = last.first_line + uint32_t(last.lines.size());
  log->segments_.push_back(std::move(seg));
  if (state) {
    state->next_line = lines;
    state->parts.clear();
    for (auto& t : tables) state->parts.emplace_back(std::move(t));
    state->rejects = reject_base[n - 1] + log->segments_[0]->pieces[n - 1].rejects;
    state->next_piece = n;
    state->superseded = 0;
  }
  return log;
}

// Parses the text appended to the log `s.last` was read from and folds it
// into a new log that shares the old records; records the new lines change
// are copied first, so the old log stays as it was.
std::shared_ptr<const MailLog> MailLogReader::Extend(State& s, std::string_view text,
                                                     std::shared_ptr<Text> storage) {
  auto seg = std::make_shared<MailLog::Segment>();
  seg->text = std::move(storage);
  seg->pieces.resize(1);
  seg->owned.resize(1);
  Piece& piece = seg->pieces[0];
  piece.first_line = s.next_line;
  PieceParser(piece).Run(text);
  s.next_line += uint32_t(piece.lines.size());
  const uint64_t base = s.next_piece++ << kSeqShift;
  const size_t n = s.parts.size();
  IdTable<Partial*> mine;                            // records made or copied in this round
  std::vector<std::pair<SortKey, Partial*>> changed;  // old key, new record
  std::vector<Partial*> added;
  for (uint32_t i = 0; i < piece.records.size(); ++i) {
    Partial& r = piece.records[i];
    r.seq = base | i;
    if (r.key == 0) {
      r.m.id = Keep(seg->owned[0], fmt::format("reject-{}", ++s.rejects));
      added.push_back(&r);
      continue;
    }
    auto [own, own_found] = mine.Find(r.key);
    if (own_found) {
      MergeInto(**own, std::move(r), piece.Line(r.first_line));
      continue;
    }
    auto [slot, found] = s.parts[HashKey(r.key) % n].Find(r.key);
    if (!found) {
      *slot = *own = &r;
      added.push_back(&r);
      continue;
    }
    Partial& copy = seg->copies.emplace_back(**slot);
    changed.push_back({KeyOfRecord(copy), &copy});
    MergeInto(copy, std::move(r), piece.Line(r.first_line));
    *slot = *own = &copy;
  }
  s.superseded += changed.size();

  const MailLog& last = *s.last;
  auto log = std::make_shared<MailLog>();
  log->segments_ = last.segments_;
  log->spans_ = last.spans_;
  log->spans_.push_back(piece.Span());
  log->segments_.push_back(std::move(seg));
  std::vector<const MailRecord*> messages = last.messages_;
  std::vector<std::pair<int64_t, uint64_t>> keys = last.keys_;
  std::vector<std::pair<SortKey, const MailRecord*>> moved;
  std::vector<size_t> gone;
  auto less = [](const std::pair<int64_t, uint64_t>& a, const std::pair<int64_t, uint64_t>& b) {
    return Before({a.first, a.second}, {b.first, b.second});
  };
  for (auto& [old, p] : changed) {
    auto it = std::lower_bound(keys.begin(), keys.end(), std::pair(old.time, old.seq), less);
    size_t pos = size_t(it - keys.begin());
    SortKey now = KeyOfRecord(*p);
    if (now == old) {
      messages[pos] = &p->m;
    } else {
      gone.push_back(pos);
      moved.push_back({now, &p->m});
    }
  }
  for (Partial* p : added) moved.push_back({KeyOfRecord(*p), &p->m});
  std::sort(moved.begin(), moved.end(),
            [](const auto& a, const auto& b) { return Before(a.first, b.first); });
  std::sort(gone.begin(), gone.end());
  log->messages_.reserve(messages.size() + moved.size());
  log->keys_.reserve(messages.size() + moved.size());
  size_t mi = 0, gi = 0;
  for (size_t i = 0; i <= messages.size(); ++i) {
    while (mi < moved.size() &&
           (i == messages.size() || Before(moved[mi].first, {keys[i].first, keys[i].second}))) {
      log->keys_.push_back({moved[mi].first.time, moved[mi].first.seq});
      log->messages_.push_back(moved[mi].second);
      ++mi;
    }
    if (i == messages.size()) break;
    if (gi < gone.size() && gone[gi] == i) {
      ++gi;
      continue;
    }
    log->keys_.push_back(keys[i]);
    log->messages_.push_back(messages[i]);
  }
  return log;
}

namespace {

// Reads [from, from + want) of the file, in parallel pieces when large: the
// copy out of the page cache (and the faults of the fresh buffer it fills)
// is a good part of the work. Stops at a short
// read (the file shrank meanwhile).
Result<size_t> ReadRange(int fd, const std::string& path, int64_t from, char* buf, size_t want) {
  unsigned pieces = unsigned(std::min<size_t>(want / kMinPiece + 1, kMaxThreads));
  std::vector<size_t> got(pieces, 0);
  std::vector<int> errs(pieces, 0);
  auto bound = [&](unsigned i) { return i == pieces ? want : want / pieces * i; };
  Parallel(pieces, [&](unsigned i) {
    size_t off = bound(i), to = bound(i + 1);
    while (off < to) {
      ssize_t n = ::pread(fd, buf + off, to - off, off_t(from + int64_t(off)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        errs[i] = errno;
        break;
      }
      if (n == 0) break;
      off += size_t(n);
    }
    got[i] = off - bound(i);
  });
  size_t have = 0;
  for (unsigned i = 0; i < pieces; ++i) {
    if (errs[i] != 0) return Fail(PathError("read", path, errs[i]));
    have += got[i];
    if (got[i] < bound(i + 1) - bound(i)) break;
  }
  return have;
}

constexpr size_t kTailCheck = 4096;

}  // namespace

std::shared_ptr<const MailLog> ParseMailLog(std::string_view text) {
  auto copy = std::make_shared<MailLogReader::Text>(text.size());
  if (!text.empty()) std::memcpy(copy->data(), text.data(), text.size());
  return MailLogReader::Build(std::string_view(copy->data(), text.size()), copy, nullptr);
}

MailLogReader::MailLogReader() = default;
MailLogReader::~MailLogReader() = default;

Result<std::shared_ptr<const MailLog>> MailLogReader::Read(const std::string& path,
                                                           int64_t window) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  bool have_stat = ::fstat(fd, &st) == 0;
  State* s = state_.get();
  if (have_stat && s && s->last && s->whole && window >= st.st_size && s->dev == st.st_dev &&
      s->ino == st.st_ino && st.st_size > s->size && s->ends_with_newline &&
      s->superseded <= std::max<size_t>(4096, s->last->messages().size() / 4) &&
      // Line numbers and offsets are 32-bit (lines are at least 21 bytes).
      st.st_size - s->size < (int64_t(1) << 32) &&
      uint64_t(s->next_line) + uint64_t(st.st_size - s->size) / 21 + 1 < kNoLine) {
    // The same file, only grown, still read whole: parse what was appended
    // (unless too many records have been replaced by copies: then the full
    // parse frees the old versions).
    std::string check(s->tail.size(), '\0');
    auto got = ReadRange(fd, path, s->size - int64_t(check.size()), check.data(), check.size());
    if (got && *got == check.size() && check == s->tail) {
      size_t want = size_t(st.st_size - s->size);
      auto buf = std::make_shared<Text>(want);
      size_t have = TRY(ReadRange(fd, path, s->size, buf->data(), want));
      std::string_view text(buf->data(), have);
      // Whole lines only: a full parse would read a partial last line too.
      if (have == want && text.back() == '\n') {
        s->last = Extend(*s, text, std::move(buf));
        s->size += int64_t(text.size());
        s->tail += text;
        if (s->tail.size() > kTailCheck) s->tail.erase(0, s->tail.size() - kTailCheck);
        return s->last;
      }
    }
  }

  int64_t start = 0;
  int64_t expected = -1;  // bytes to read; -1: up to the end, size unknown
  if (have_stat) {
    int64_t size = st.st_size;
    if (window < size) start = window <= 0 ? size : size - window;
    expected = size - start;
  }
  std::shared_ptr<Text> buf;
  size_t have = 0;
  std::unique_ptr<platform::MappedFile> mapped;
  if (expected > 0 && S_ISREG(st.st_mode)) {
    // Mapped where it can be; else read.
    if (auto m = platform::MappedFile::Map(fd, start, size_t(expected))) mapped = std::move(*m);
  }
  if (mapped) {
    have = mapped->size();
    buf = std::make_shared<Text>(std::move(mapped));
  } else if (expected >= 0) {
    buf = std::make_shared<Text>(size_t(expected));
    have = TRY(ReadRange(fd, path, start, buf->data(), size_t(expected)));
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
    buf = std::make_shared<Text>(all.size());
    if (!all.empty()) std::memcpy(buf->data(), all.data(), all.size());
    have = all.size();
  }
  std::string_view text = buf->view().substr(0, have);
  if (start > 0) {
    size_t nl = text.find('\n');
    text = nl == npos ? std::string_view() : text.substr(nl + 1);
  }
  if (!state_) state_ = std::make_unique<State>();
  s = state_.get();
  s->last = Build(text, std::move(buf), s);
  // The parse's threads freed their id tables and work lists (tens of MiB
  // for a large window) into their own malloc arenas; hand that memory back
  // rather than keep it resident until some later allocation reuses it.
  ::malloc_trim(0);
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->size = start + int64_t(have);
  s->whole = have_stat && start == 0;
  s->ends_with_newline = !text.empty() && text.back() == '\n';
  s->tail = std::string(text.substr(text.size() - std::min(text.size(), kTailCheck)));
  return s->last;
}

Result<std::shared_ptr<const MailLog>> ReadMailLog(const std::string& path, int64_t window) {
  return MailLogReader().Read(path, window);
}

}  // namespace zorvik::mail
