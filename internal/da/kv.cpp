/*
 * Reads and writes small text files: key=value files, plain lists, lists of URL-encoded records
 * and single numbers. The line-based readers open a file, hand it to LineReader and build their
 * result line by line; through so_far a caller can also get what was read before a read error.
 * Going the other way, a KV or RecordList is first turned into text, with keys that would break
 * the line format refused, and WriteFileAtomic replaces a file in one rename. KV and RecordList
 * each pair an ordered name list with a map, and the two must be changed together.
 */
#include "internal/da/kv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/root.h"

namespace zorvik::da {
namespace {

// Closes a descriptor on scope exit unless released.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// The caller owns the returned descriptor. The errno stays in the error, since ReadKVOptional and
// ReadList tell a missing file from other failures by it.
Result<int> OpenRead(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return fd;
}

// Splits a file or a text into lines at line feeds; a last line without one
// counts. The line handed out excludes its line feed (a carriage return before
// it stays for the caller). A line of `max` bytes or more ends the reading
// with an error. Files are read in chunks into a buffer that starts at 64 KiB
// and grows up to the line limit.
class LineReader {
 public:
  LineReader(int fd, std::string path, size_t max) : fd_(fd), path_(std::move(path)), max_(max) {
    buf_.reserve(kChunk);
  }
  // Starting at eof_ keeps Next away from Fill, as there is no descriptor to read. The text is not
  // copied and must outlive the reader.
  LineReader(std::string_view text, size_t max) : text_(text), max_(max), eof_(true) {}

  // The next line, or false at the end or on an error (see err()).
  bool Next(std::string_view* line) {
    // The view handed out points into the buffer or the text; the next call may shift or grow the
    // buffer, so callers copy what they keep.
    if (err_) return false;
    for (;;) {
      std::string_view pending = Pending();
      size_t nl = pending.find('\n');
      if (nl != std::string_view::npos) {
        // A line feed may turn up beyond the limit within one chunk, so the length is tested here
        // too. With a max of 10, nine bytes pass and ten fail, the same as for an unfinished line
        // below.
        if (nl >= max_) return TooLong();
        *line = pending.substr(0, nl);
        start_ += nl + 1;
        return true;
      }
      if (pending.size() >= max_) return TooLong();
      if (eof_) {
        if (pending.empty()) return false;
        *line = pending;
        start_ += pending.size();
        return true;
      }
      if (!Fill()) return false;
    }
  }

  const std::optional<Error>& err() const { return err_; }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  std::string_view Pending() const {
    if (fd_ < 0) return text_.substr(start_);
    return std::string_view(buf_).substr(start_);
  }

  bool TooLong() {
    err_ = fd_ < 0 ? Error("line too long") : Errorf("read {}: line too long", path_);
    return false;
  }

  // Reads one more chunk behind the pending bytes.
  bool Fill() {
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    const size_t old = buf_.size();
    ssize_t n = 0;
    int e = 0;
    // The chunk is not zero-filled first: only the bytes read are touched, and
    // most files are far smaller than a chunk.
    buf_.resize_and_overwrite(old + kChunk, [&](char* p, size_t) {
      do {
        n = ::read(fd_, p + old, kChunk);
      } while (n < 0 && errno == EINTR);
      e = errno;
      return n < 0 ? old : old + static_cast<size_t>(n);
    });
    if (n < 0) {
      err_ = PathError("read", path_, e);
      return false;
    }
    // Still true: Next goes round once more and hands out a last line that has no line feed.
    if (n == 0) eof_ = true;
    return true;
  }

  // -1 marks a reader over text_; otherwise the descriptor belongs to the caller, who closes it.
  int fd_ = -1;
  std::string path_;
  std::string_view text_;
  std::string buf_;
  size_t start_ = 0;
  size_t max_;
  bool eof_ = false;
  std::optional<Error> err_;
};

// Removes all trailing bytes found in chars: "a=1\r\r" gives "a=1" for "\r", and text made only of
// them gives an empty view.
std::string_view TrimRightAny(std::string_view s, std::string_view chars) {
  size_t end = s.find_last_not_of(chars);
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// A repeated key takes its last value but keeps its first place: "a=1", "b=2", "a=3" gives the
// order a, b with a as 3. Blanks around keys and values are kept, and "#" starts a comment only as
// the first byte of a line.
Result<KV> ParseKVLines(LineReader& reader, KV* so_far) {
  KV kv;
  std::string_view line;
  while (reader.Next(&line)) {
    line = TrimRightAny(line, "\r");
    if (line.empty() || line.front() == '#') continue;
    Cut c = CutString(line, "=");
    kv.Set(c.before, c.after);
  }
  if (so_far != nullptr) *so_far = kv;
  if (reader.err()) return Fail(*reader.err());
  return kv;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::pair<std::string, std::string> SplitDirBase(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The generator lives on the heap: in the static TLS block it would cost every
// thread (most never write a file) two more touched pages of its stack.
uint32_t TempSuffix() {
  // One generator per thread, so no lock is needed. Clashes between names are settled by O_EXCL in
  // WriteFileAtomic, not by this number.
  thread_local std::unique_ptr<std::mt19937> gen;
  if (!gen) gen = std::make_unique<std::mt19937>(std::random_device{}());
  return static_cast<uint32_t>((*gen)());
}

}  // namespace

// --- KV ---------------------------------------------------------------------

std::string KV::Get(std::string_view key) const {
  auto it = vals_.find(key);
  return it == vals_.end() ? std::string() : it->second;
}

std::optional<std::string> KV::Lookup(std::string_view key) const {
  auto it = vals_.find(key);
  if (it == vals_.end()) return std::nullopt;
  return it->second;
}

std::string KV::GetDefault(std::string_view key, std::string_view def) const {
  auto it = vals_.find(key);
  return it == vals_.end() ? std::string(def) : it->second;
}

bool KV::Has(std::string_view key) const { return vals_.find(key) != vals_.end(); }

// keys_ holds each key of vals_ exactly once, in insertion order; Bytes and Delete look keys up
// across the two and rely on it.
void KV::Set(std::string_view key, std::string_view value) {
  auto it = vals_.find(key);
  if (it != vals_.end()) {
    it->second.assign(value);
    return;
  }
  keys_.emplace_back(key);
  vals_.emplace(std::string(key), std::string(value));
}

void KV::Delete(std::string_view key) {
  auto it = vals_.find(key);
  if (it == vals_.end()) return;
  vals_.erase(it);
  keys_.erase(std::find(keys_.begin(), keys_.end(), key));
}

std::map<std::string, std::string> KV::Map() const { return {vals_.begin(), vals_.end()}; }

bool KV::Bool(std::string_view key) const { return IsTrue(Get(key)); }

Result<void> CheckLineSafe(std::string_view what, std::string_view text) {
  // The explicit length keeps the NUL in the set. The first hit is the one named, so "a\r\nb"
  // reports the carriage return.
  const size_t at = text.find_first_of(std::string_view("\r\n\0", 3));
  if (at == std::string_view::npos) return Ok();
  const char c = text[at];
  const char* name = c == '\r' ? "a carriage return" : c == '\n' ? "a line feed" : "a NUL byte";
  return Fail(Errorf("{} holds {}", what, name));
}

namespace {

// A key of a key=value file or a name of a record list: besides the line
// bytes, "=" would move the split and a leading "#" would make the line a
// comment.
Result<void> CheckLineKey(std::string_view what, std::string_view key) {
  const std::string label = fmt::format("{} {}", what, Quote(key));
  TRY(CheckLineSafe(label, key));
  if (key.find('=') != std::string_view::npos) return Fail(Errorf("{} holds \"=\"", label));
  if (key.starts_with('#')) return Fail(Errorf("{} starts with \"#\"", label));
  return Ok();
}

Result<void> AppendKVLine(std::string& out, std::string_view key, std::string_view value) {
  // Both checks run before anything is appended, so a refused pair leaves no half line in out.
  TRY(CheckLineKey("key", key));
  TRY(CheckLineSafe(fmt::format("value of {}", Quote(key)), value));
  out += key;
  out += '=';
  out += value;
  out += '\n';
  return Ok();
}

}  // namespace

Result<std::string> KV::Bytes() const {
  std::string out;
  for (const std::string& k : keys_) TRY(AppendKVLine(out, k, vals_.find(k)->second));
  return out;
}

Result<std::string> KV::BytesSorted() const {
  std::string out;
  // The map is ordered by key in byte order (char_traits<char> compares as
  // unsigned char).
  for (const auto& [k, v] : vals_) TRY(AppendKVLine(out, k, v));
  return out;
}

// --- key=value files ---------------------------------------------------------

Result<KV> ParseKV(std::string_view text, KV* so_far) {
  LineReader reader(text, kMaxKVLine);
  return ParseKVLines(reader, so_far);
}

Result<KV> ReadKV(std::string_view path, KV* so_far) {
  std::string p(path);
  auto fd = OpenRead(p);
  if (!fd) {
    if (so_far != nullptr) *so_far = KV();
    return Fail(fd.error());
  }
  FdCloser closer(*fd);
  LineReader reader(*fd, p, kMaxKVLine);
  return ParseKVLines(reader, so_far);
}

// Only ENOENT counts as absent; a file that exists but cannot be opened is still an error.
Result<KV> ReadKVOptional(std::string_view path, KV* so_far) {
  auto kv = ReadKV(path, so_far);
  if (!kv && kv.error().Errno() == ENOENT) return KV();
  return kv;
}

Result<void> WriteKV(std::string_view path, const KV& kv, mode_t mode) {
  // The whole text is built first, so a key or value that cannot be written leaves the existing
  // file untouched.
  const std::string text = TRY(kv.BytesSorted());
  return WriteFileAtomic(path, text, mode);
}

bool IsTrue(std::string_view s) {
  std::string v = ToLower(TrimSpace(s));
  return v == "1" || v == "on" || v == "yes" || v == "true" || v == "enabled";
}

// --- list files --------------------------------------------------------------

Result<std::vector<std::string>> ReadList(std::string_view path, std::vector<std::string>* so_far) {
  std::string p(path);
  std::vector<std::string> entries;
  auto fd = OpenRead(p);
  if (!fd) {
    if (so_far != nullptr) so_far->clear();
    if (fd.error().Errno() == ENOENT) return entries;
    return Fail(fd.error());
  }
  FdCloser closer(*fd);
  LineReader reader(*fd, p, kMaxListLine);
  std::string_view line;
  while (reader.Next(&line)) {
    std::string_view entry = TrimSpace(line);
    // Blank lines are skipped, but unlike in ReadKV a leading "#" is kept as part of an entry.
    if (!entry.empty()) entries.emplace_back(entry);
  }
  if (so_far != nullptr) *so_far = entries;
  if (reader.err()) return Fail(*reader.err());
  return entries;
}

Result<std::string> joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    TRY(CheckLineSafe(fmt::format("entry {}", Quote(l)), l));
    out += l;
    out += '\n';
  }
  return out;
}

// --- records -----------------------------------------------------------------

std::string RecordValue(const Record& rec, std::string_view key) {
  auto it = rec.find(key);
  if (it == rec.end() || it->second.empty()) return "";
  return it->second.front();
}

// A bad pair is skipped and parsing goes on; only the first error is kept. "a=1&b;c=2&a=3" gives a
// the values 1 and 3 in so_far, and the call returns the semicolon error.
Result<Record> ParseRecord(std::string_view text, Record* so_far) {
  Record rec;
  std::optional<Error> first;
  while (!text.empty()) {
    Cut pair_cut = CutString(text, "&");
    std::string_view pair = pair_cut.before;
    text = pair_cut.found ? pair_cut.after : std::string_view();
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    Cut kv = CutString(pair, "=");
    auto key = QueryUnescape(kv.before);
    if (!key) {
      if (!first) first = key.error();
      continue;
    }
    auto value = QueryUnescape(kv.after);
    if (!value) {
      if (!first) first = value.error();
      continue;
    }
    // The key is entered only after its value decoded, so a bad pair leaves no key without values.
    auto it = rec.find(*key);
    if (it == rec.end()) it = rec.emplace(std::move(*key), std::vector<std::string>{}).first;
    it->second.push_back(std::move(*value));
  }
  if (so_far != nullptr) *so_far = rec;
  if (first) return Fail(*first);
  return rec;
}

// A key with several values is repeated, as in "a=1&a=3", and a key with none leaves no trace.
std::string EncodeRecord(const Record& rec) {
  std::string out;
  for (const auto& [key, values] : rec) {
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key);
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

const Record* RecordList::Get(std::string_view name) const {
  auto it = Records.find(name);
  return it == Records.end() ? nullptr : &it->second;
}

void RecordList::Set(std::string_view name, Record rec) {
  auto it = Records.find(name);
  if (it != Records.end()) {
    it->second = std::move(rec);
    return;
  }
  Names.emplace_back(name);
  Records.emplace(std::string(name), std::move(rec));
}

void RecordList::Delete(std::string_view name) {
  auto it = Records.find(name);
  if (it != Records.end()) Records.erase(it);
  auto n = std::find(Names.begin(), Names.end(), name);
  if (n != Names.end()) Names.erase(n);
}

Result<std::string> RecordList::Bytes() const {
  std::string out;
  static const Record kEmpty;
  for (const std::string& name : Names) {
    TRY(CheckLineKey("name", name));
    // A name without an entry in Records is written with nothing after the "="; an entry missing
    // from Names is not written.
    const Record* rec = Get(name);
    out += name;
    out += '=';
    out += EncodeRecord(rec != nullptr ? *rec : kEmpty);
    out += '\n';
  }
  return out;
}

Result<RecordList> ReadRecordList(std::string_view path, RecordList* so_far) {
  std::string p(path);
  RecordList list;
  // Cleared up front, so a missing file or a bad record leaves it empty; only success or a read
  // error partway fills it.
  if (so_far != nullptr) *so_far = RecordList();
  auto fd = OpenRead(p);
  if (!fd) {
    if (fd.error().Errno() == ENOENT) return list;
    return Fail(fd.error());
  }
  FdCloser closer(*fd);
  LineReader reader(*fd, p, kMaxKVLine);
  std::string_view line;
  while (reader.Next(&line)) {
    line = TrimRightAny(line, "\r\n");
    if (line.empty() || line.front() == '#') continue;
    Cut c = CutString(line, "=");
    if (!c.found) continue;
    auto rec = ParseRecord(c.after);
    if (!rec) return Fail(Wrapf(rec.error(), "{}: bad record {}", p, Quote(c.before)));
    list.Set(c.before, std::move(*rec));
  }
  if (reader.err()) {
    if (so_far != nullptr) *so_far = std::move(list);
    return Fail(*reader.err());
  }
  if (so_far != nullptr) *so_far = list;
  return list;
}

// --- single values and numbers -----------------------------------------------

Result<std::string> ReadWholeFile(std::string_view path) {
  std::string p(path);
  int fd = TRY(OpenRead(p));
  FdCloser closer(fd);
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", p, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads a leading integer and ignores what follows it: "-12 kB" gives -12 and "12.5" gives 12.
// Text with no digit at the front, or a sign alone, is an error.
Result<int64_t> ReadNumber(std::string_view path) {
  std::string text = TRY(ReadWholeFile(path));
  std::string_view s = TrimSpace(text);
  size_t end = 0;
  if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
  size_t digits = end;
  while (end < s.size() && IsDigit(s[end])) ++end;
  if (end == digits) return Fail(Errorf("{}: expected integer", path));
  const std::optional<int64_t> v = ParseInt64(s.substr(0, end));
  if (!v) return Fail(Errorf("{}: integer out of range", path));
  return *v;
}

Result<std::string> ReadTrimmed(std::string_view path) {
  std::string text = TRY(ReadWholeFile(path));
  return std::string(TrimSpace(text));
}

// Reports no failure: text that is no number gives 0, so a caller cannot tell it from a real 0.
int64_t parseInt(std::string_view s) {
  return ParseInt64Clamped(TrimSpace(s)).value_or(0);
}

double parseFloat(std::string_view s) {
  s = TrimSpace(s);
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    // from_chars takes no leading "+", so it is dropped above; without this test "+-1" would then
    // pass as -1.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) return 0;
  }
  if (body.empty()) return 0;
  // from_chars would take "nan(...)" too; only the plain word is a number.
  std::string lower = ToLower(body.front() == '-' ? body.substr(1) : body);
  if (lower.starts_with("nan") && lower != "nan") return 0;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // Trailing text, as in "1.5x", makes the whole value 0 rather than 1.5.
  if (ptr != body.data() + body.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives the infinity of its sign, underflow the nearest tiny value.
    return std::strtod(std::string(body).c_str(), nullptr);
  }
  if (ec != std::errc()) return 0;
  return v;
}

// --- atomic replacement --------------------------------------------------------

Result<void> WriteFileAtomic(std::string_view path_sv, std::string_view data, mode_t mode) {
  const std::string path(path_sv);
  // The temporary file sits in the target's directory because rename works only within one file
  // system.
  const auto [dir, base] = SplitDirBase(path);

  // The temporary file is created exclusively and never through a symbolic
  // link, so nothing planted at its name can redirect the write.
  std::string tmp;
  int fd = -1;
  int open_err = EEXIST;
  // Only a taken name or an interrupted open is worth another try; other errors end the loop at
  // once.
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
    tmp = JoinPath({dir, "." + base + ".tmp-" + std::to_string(TempSuffix())});
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      open_err = errno;
      if (open_err != EEXIST && open_err != EINTR) break;
    }
  }
  if (fd < 0) return Fail(Wrapf(PathError("open", tmp, open_err), "create temp for {}", path));

  // Takes errno by value, since close and unlink may overwrite it before the message is built.
  auto fail_open = [&](std::string_view op, std::string_view sys_op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(Wrapf(PathError(sys_op, tmp, err), "{} {}", op, path));
  };

  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_open("write", "write", errno);
    }
    off += static_cast<size_t>(n);
  }
  // The mode given to open passes through the umask, while fchmod sets it exactly. Until here the
  // file is open to its owner only.
  if (::fchmod(fd, mode) != 0) return fail_open("chmod", "chmod", errno);
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail_open("fsync", "sync", errno);
  // fail_open is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(Wrapf(PathError("close", tmp, e), "close {}", path));
  }

  // Keep the owner of the file being replaced; a new file stays the process's.
  struct stat st;
  // Runs before the rename so that the owner is settled when the file takes its final name; stat
  // fails for a new path, which skips the step.
  if (::stat(path.c_str(), &st) == 0) (void)chownLike(tmp, &st);

  // Readers find either the old file or the complete new one; on failure the old one is still in
  // place.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(Wrapf(Error::FromErrno("rename", tmp + " " + path, e), "rename {}", path));
  }

  // Make the rename itself durable; the replacement already happened, so a
  // failure here is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace zorvik::da
