/*
 * Lists the host's log files and reads their ends or searches them. A catalogue row names a
 * directory key and a relative path; LogDirs turns the key into a directory, and the file is
 * opened beneath it, so a link cannot lead elsewhere. The usual path is FindLog to turn an id into
 * a row, OpenLog to get a descriptor, then TailLog or GrepLog on it; the overloads taking a path
 * skip the catalogue. Both readers look only at a window at the end of the file and say in
 * Truncated when something was left out.
 */
#include "internal/admin/logs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <re2/re2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/strings.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"

namespace zorvik::admin {
namespace {

using platform::UniqueFd;

// A tail holds this whole window in memory at once.
constexpr int64_t kTailWindow = 4 * 1024 * 1024;
// A search streams its window through one buffer of kMaxGrepLine bytes, so this bounds the
// reading, not the memory.
constexpr int64_t kGrepWindow = 64 * 1024 * 1024;
// The most of one line a search holds; a longer line is skipped.
constexpr size_t kMaxGrepLine = 1024 * 1024;
constexpr int64_t kMaxLines = 5000;
constexpr std::string_view kDomainPrefix = "domain-";
constexpr std::string_view kErrorLogSuffix = ".error.log";

// The views point at string literals, so rows can be copied freely. An id also has to match the
// kLogFileName pattern, or FindLog refuses it before it looks at the rows.
struct FixedRow {
  std::string_view group;
  std::string_view id;
  std::string_view name;
  std::string_view dir;  // key of LogDirs::Dir
  std::string_view file;
};

// The catalogue's fixed rows, in order; the domain rows go after "Web".
constexpr FixedRow kRows[] = {
    {"DirectAdmin", "da-error", "DirectAdmin error.log", "directadmin", "error.log"},
    {"DirectAdmin", "da-errortaskq", "dataskq errors (errortaskq.log)", "directadmin",
     "errortaskq.log"},
    {"DirectAdmin", "da-system", "DirectAdmin system.log", "directadmin", "system.log"},
    {"DirectAdmin", "da-security", "DirectAdmin security.log", "directadmin", "security.log"},
    {"DirectAdmin", "da-login", "DirectAdmin login.log", "directadmin", "login.log"},
    {"ZorvikPanel", "zorvik", "zorvik.log", "zorvik", "zorvik.log"},
    {"ZorvikPanel", "zorvik-audit", "audit.log", "zorvik", "audit.log"},
    {"Web", "httpd-error", "Apache error_log", "httpd", "error_log"},
    {"Web", "httpd-access", "Apache access_log", "httpd", "access_log"},
    {"Web", "httpd-suexec", "suexec_log", "httpd", "suexec_log"},
    {"Web", "modsec-audit", "ModSecurity audit log", "httpd", "modsec_audit.log"},
    {"Web", "nginx-error", "nginx error.log", "nginx", "error.log"},
    {"Mail", "exim-main", "Exim mainlog", "exim", "mainlog"},
    {"Mail", "exim-reject", "Exim rejectlog", "exim", "rejectlog"},
    {"Mail", "exim-panic", "Exim paniclog", "exim", "paniclog"},
    {"Mail", "maillog", "maillog (Dovecot)", "system", "maillog"},
    {"FTP", "proftpd-auth", "ProFTPD auth.log", "proftpd", "auth.log"},
    {"FTP", "proftpd-xfer", "ProFTPD xferlog", "proftpd", "xferlog"},
    {"System", "messages", "messages", "system", "messages"},
    {"System", "secure", "secure", "system", "secure"},
    {"System", "auth", "auth.log", "system", "auth.log"},
    {"System", "syslog", "syslog", "system", "syslog"},
    {"System", "cron", "cron", "system", "cron"},
    {"System", "lfd", "lfd.log (CSF)", "system", "lfd.log"},
    {"System", "dmesg", "dmesg", "system", "dmesg"},
    {"CustomBuild", "cb-install", "CustomBuild install.txt", "custombuild", "install.txt"},
};

struct PanelDir {
  std::mutex mu;
  std::string dir;
};
// The object is never destroyed, so it stays usable even while other statics are torn down at
// exit.
PanelDir& Panel() {
  static PanelDir* p = new PanelDir;
  return *p;
}

// openat2 beneath `dirfd`: the path may not leave the directory, links that
// stay inside it are followed. glibc 2.36 has no wrapper.
Result<UniqueFd> OpenInside(int dirfd, std::string_view rel, int flags) {
  std::string r(rel);
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH;
  int fd = -1;
  // With RESOLVE_BENEATH the kernel may answer EAGAIN when a rename or mount races with the
  // lookup. The retries are bounded, so a busy tree ends in an error rather than an endless loop.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fd = static_cast<int>(::syscall(SYS_openat2, dirfd, r.c_str(), &how, sizeof(how)));
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  if (fd < 0) return Fail(PathError("open", r, errno));
  return UniqueFd(fd);
}

// Errors that mean "no such log here": missing, leading out of the
// directory, a link loop.
bool MeansAbsent(int err) {
  return err == ENOENT || err == ENOTDIR || err == EXDEV || err == ELOOP;
}

// The open directories of one catalogue build, each opened once.
class DirCache {
 public:
  // Keeps a reference, so `dirs` has to outlive the cache. The descriptors Get returns belong to
  // the cache and close with it.
  explicit DirCache(const LogDirs& dirs) : dirs_(dirs) {}

  // The directory's descriptor, or -1 when it cannot be opened.
  int Get(std::string_view key) {
    auto it = fds_.find(key);
    if (it == fds_.end()) {
      std::string path = dirs_.Dir(key);
      UniqueFd dir;
      if (!path.empty()) {
        if (Result<UniqueFd> fd = platform::OpenDirPath(path)) dir = std::move(*fd);
      }
      // A failed open is stored too, as an empty descriptor, so a missing directory is tried once
      // and not again for each of its rows.
      it = fds_.emplace(std::string(key), std::move(dir)).first;
    }
    return it->second.get();
  }

 private:
  const LogDirs& dirs_;
  std::map<std::string, UniqueFd, std::less<>> fds_;
};

// Fills Exists and Size from a status query beneath the row's directory.
void CheckPresent(LogFile& f, int dirfd) {
  f.Exists = false;
  f.Size = 0;
  if (dirfd < 0) return;
  // O_PATH needs no read permission on the file and does not wait on a FIFO. Exists therefore
  // means that a regular file is there, not that it can be read.
  Result<UniqueFd> fd = OpenInside(dirfd, f.Rel, O_PATH);
  if (!fd) return;
  struct stat st;
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  f.Exists = true;
  f.Size = st.st_size;
}

// Only builds names and paths; Exists and Size are left to CheckPresent.
LogFile RowOf(const LogDirs& dirs, const FixedRow& row) {
  LogFile f;
  f.ID = row.id;
  f.Name = row.name;
  f.Group = row.group;
  f.Dir = dirs.Dir(row.dir);
  f.Rel = row.file;
  f.Path = da::JoinPath({f.Dir, f.Rel});
  return f;
}

// `file` must have passed IsDomainLogName, because the suffix is cut off unchecked.
// "example.com.error.log" gives the id "domain-example.com" and the relative path
// "domains/example.com.error.log".
LogFile DomainRow(const LogDirs& dirs, std::string_view file) {
  std::string_view domain = file.substr(0, file.size() - kErrorLogSuffix.size());
  LogFile f;
  f.ID = std::string(kDomainPrefix) + std::string(domain);
  f.Name = std::string(domain) + " error log";
  f.Group = "Domains";
  f.Dir = dirs.Dir("httpd");
  f.Rel = "domains/" + std::string(file);
  f.Path = da::JoinPath({f.Dir, f.Rel});
  return f;
}

bool IsDomainLogName(std::string_view name) {
  // The size test asks for at least one character before the suffix, so a file named just
  // ".error.log" is no domain log.
  if (name.size() <= kErrorLogSuffix.size() || !name.ends_with(kErrorLogSuffix)) return false;
  return da::ValidDomain(name.substr(0, name.size() - kErrorLogSuffix.size()));
}

// The names of the domain error logs in the httpd directory, sorted; none
// when the directory cannot be listed.
std::vector<std::string> DomainLogNames(int httpd) {
  std::vector<std::string> out;
  if (httpd < 0) return out;
  Result<UniqueFd> fd = OpenInside(httpd, "domains", O_RDONLY | O_DIRECTORY);
  if (!fd) return out;
  DIR* d = ::fdopendir(fd->get());
  if (d == nullptr) return out;
  // The stream owns the descriptor from here and closedir closes it; without the release it would
  // be closed twice. When fdopendir fails, `fd` still owns it.
  fd->release();
  while (struct dirent* e = ::readdir(d)) {
    if (IsDomainLogName(e->d_name)) out.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// pread until `n` bytes or the end of the file.
Result<size_t> ReadAt(int fd, char* buf, size_t n, int64_t off) {
  // A short read is continued, so a result below `n` means the file ended there. The descriptor's
  // own offset is neither used nor moved.
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, buf + done, n - done, off + static_cast<int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", "", errno));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

Result<int64_t> SizeOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", "", errno));
  return static_cast<int64_t>(st.st_size);
}

// Opens a path for reading without blocking on a FIFO; a file that is not
// regular is kNotFound.
Result<UniqueFd> OpenRegular(std::string_view path) {
  std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", p, errno));
  UniqueFd owned(fd);
  struct stat st;
  // The type is checked on the open descriptor, so the file tested is the file that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", p, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error(kNotFound).Wrap(p + ": not a regular file"));
  return owned;
}

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Keeps the last `cap` lines given to it, and counts them all.
class LastLines {
 public:
  // The cap has to be at least 1, since with 0 the first Add would pop from an empty deque.
  // GrepLog passes 1 to 5000.
  explicit LastLines(size_t cap) : cap_(cap) {}
  void Add(std::string_view line) {
    ++count_;
    if (lines_.size() == cap_) lines_.pop_front();
    lines_.emplace_back(line);
  }
  int64_t count() const { return count_; }
  // Moves the lines out, so it is called once at the end; count() stays valid afterwards.
  std::vector<std::string> Take() {
    return std::vector<std::string>(std::make_move_iterator(lines_.begin()),
                                    std::make_move_iterator(lines_.end()));
  }

 private:
  size_t cap_;
  int64_t count_ = 0;
  std::deque<std::string> lines_;
};

// How one search matches. A substring search of ASCII text runs over whole
// buffers (lower-cased copy, memmem), finding line bounds only around
// matches; every other search tests line by line.
class Matcher {
 public:
  // Picks one of three ways to match, all ignoring case. "re:50[0-9]" is compiled as an
  // expression, "C++" is plain ASCII and becomes the needle "c++", and text with other characters
  // is quoted and compiled. An error comes back before any of the log is read.
  static Result<Matcher> Make(std::string_view query) {
    Matcher m;
    if (query.starts_with("re:")) {
      RE2::Options opts;
      opts.set_log_errors(false);
      m.re_ = std::make_shared<RE2>("(?i)" + std::string(query.substr(3)), opts);
      if (!m.re_->ok()) return Fail(Error("invalid regex: " + m.re_->error()));
    } else if (IsAscii(query)) {
      m.needle_ = ToLower(query);
      m.fast_ = true;
    } else {
      // Letter case beyond ASCII needs the expression engine; text that is
      // not UTF-8 is matched byte for byte.
      RE2::Options opts;
      opts.set_log_errors(false);
      // In Latin-1 each byte is one character, so bytes that are not UTF-8 can still be matched.
      if (!ValidUTF8(query)) opts.set_encoding(RE2::Options::EncodingLatin1);
      m.re_ = std::make_shared<RE2>("(?i)" + RE2::QuoteMeta(query), opts);
      if (!m.re_->ok()) return Fail(Error("invalid regex: " + m.re_->error()));
    }
    return m;
  }

  // Every matching line among the complete lines of `text` (each ended by a
  // line feed, the last one possibly not), in order.
  template <typename Fn>
  void Scan(std::string_view text, Fn&& on_match) {
    // Either way `on_match` gets views into `text`, valid only while the caller's buffer is
    // unchanged; whoever keeps a line has to copy it, as LastLines does. The call also reuses
    // `lower_`, so one Matcher cannot scan from two threads at once.
    if (fast_) {
      ScanFast(text, on_match);
      return;
    }
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      size_t end = nl == std::string_view::npos ? text.size() : nl;
      std::string_view line = Line(text, pos, end);
      if (RE2::PartialMatch(line, *re_)) on_match(line);
      pos = end + 1;
    }
  }

 private:
  // The line [begin, end) without a carriage return before its line feed.
  static std::string_view Line(std::string_view text, size_t begin, size_t end) {
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  template <typename Fn>
  void ScanFast(std::string_view text, Fn&& on_match) {
    // A line never holds a line feed, so such a needle matches nothing.
    if (needle_.find('\n') != std::string::npos) return;
    lower_.resize(text.size());
    const char* src = text.data();
    char* dst = lower_.data();
    // Lower-casing changes no lengths, so an offset found in the copy is valid in `text`, from
    // which the line is returned in its original case.
    for (size_t i = 0; i < text.size(); ++i) dst[i] = AsciiLower(src[i]);
    std::string_view low(lower_.data(), lower_.size());
    size_t pos = 0;
    while (pos < low.size()) {
      const void* hit =
          ::memmem(low.data() + pos, low.size() - pos, needle_.data(), needle_.size());
      if (hit == nullptr) break;
      size_t at = static_cast<size_t>(static_cast<const char*>(hit) - low.data());
      // The needle holds no line feed, so the match lies inside one line.
      const void* prev = at > pos ? ::memrchr(low.data() + pos, '\n', at - pos) : nullptr;
      // `pos` is at the start of a line in each round, so without an earlier line feed the line
      // begins there. In "abc\nFoo bar\nx" the needle "bar" hits at 8, the line feed before it is
      // at 3 and the next at 11, so "Foo bar" is returned and the search goes on at 12.
      size_t begin = prev == nullptr
                         ? pos
                         : static_cast<size_t>(static_cast<const char*>(prev) - low.data()) + 1;
      size_t nl = low.find('\n', at + needle_.size());
      size_t end = nl == std::string_view::npos ? low.size() : nl;
      on_match(Line(text, begin, end));
      // Going on after the whole line reports a line once, however often the needle occurs in it.
      pos = end + 1;
    }
  }

  bool fast_ = false;
  std::string needle_;
  std::shared_ptr<RE2> re_;
  std::string lower_;
};

}  // namespace

// An unknown key gives an empty string, which DirCache treats as a directory that cannot be
// opened. `custombuild` and `panel` are used without `root` in front; the fixed directories are
// joined to it, an empty root counting as "/".
std::string LogDirs::Dir(std::string_view key) const {
  static const std::map<std::string_view, std::string_view> kFixed = {
      {"directadmin", "var/log/directadmin"},
      {"httpd", "var/log/httpd"},
      {"nginx", "var/log/nginx"},
      {"exim", "var/log/exim"},
      {"system", "var/log"},
      {"zorvik", "var/log/zorvik"},
      {"proftpd", "var/log/proftpd"},
  };
  if (key == "custombuild") return custombuild;
  if (key == "zorvik" && !panel.empty() && panel != "-") {
    // Asked anew on each call, so a panel directory created later is picked up. Until it exists,
    // and when `panel` is empty or "-", the fixed var/log/zorvik is used.
    struct stat st;
    if (::stat(panel.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return da::CleanPath(panel);
  }
  auto it = kFixed.find(key);
  if (it == kFixed.end()) return "";
  return da::JoinPath({root.empty() ? std::string_view("/") : std::string_view(root), it->second});
}

void SetPanelLogDir(std::string dir) {
  std::lock_guard<std::mutex> lock(Panel().mu);
  Panel().dir = std::move(dir);
}

std::string PanelLogDir() {
  // The string is copied while the lock is held, so a concurrent SetPanelLogDir cannot change it
  // under the caller.
  std::lock_guard<std::mutex> lock(Panel().mu);
  return Panel().dir;
}

// The ordered type keeps the keys in this order. Dir and Rel stay out of the answer; only the
// joined path is shown.
void to_json(nlohmann::ordered_json& j, const LogFile& f) {
  j = nlohmann::ordered_json::object();
  j["id"] = f.ID;
  j["name"] = f.Name;
  j["path"] = f.Path;
  j["group"] = f.Group;
  j["size"] = f.Size;
  j["exists"] = f.Exists;
}

void to_json(nlohmann::ordered_json& j, const TailResult& r) {
  j = nlohmann::ordered_json::object();
  j["lines"] = r.Lines;
  j["size"] = r.Size;
  j["truncated"] = r.Truncated;
  // Left out at zero, so a search without a hit has the same keys as a plain tail.
  if (r.Matched != 0) j["matched"] = r.Matched;
}

// Rows whose file is absent stay in the list with Exists false. The cache lives for this one call,
// so each call sees the directories as they are now.
std::vector<LogFile> LogCatalog(const LogDirs& dirs) {
  DirCache cache(dirs);
  std::vector<LogFile> out;
  for (const FixedRow& row : kRows) {
    // This is the first row after the "Web" group and marks the place for the domain rows; moving
    // it in kRows moves them too.
    if (row.group == "Mail" && row.id == "exim-main") {
      int httpd = cache.Get("httpd");
      for (const std::string& name : DomainLogNames(httpd)) {
        LogFile f = DomainRow(dirs, name);
        CheckPresent(f, httpd);
        out.push_back(std::move(f));
      }
    }
    LogFile f = RowOf(dirs, row);
    CheckPresent(f, cache.Get(row.dir));
    out.push_back(std::move(f));
  }
  return out;
}

// The id only selects a row or names a domain; it is never used as a path. A malformed id gets its
// own error, while an unknown one and an absent file both give kNotFound.
Result<LogFile> FindLog(const LogDirs& dirs, std::string_view id) {
  if (!RE2::FullMatch(id, da::Pattern(da::PatternId::kLogFileName))) {
    return Fail(Error("invalid log id"));
  }
  std::optional<LogFile> f;
  std::string dir_key;
  for (const FixedRow& row : kRows) {
    if (row.id == id) {
      f = RowOf(dirs, row);
      dir_key = row.dir;
    }
  }
  if (!f && id.starts_with(kDomainPrefix)) {
    std::string file = std::string(id.substr(kDomainPrefix.size())) + std::string(kErrorLogSuffix);
    // This check rejects ids whose rest is not a domain and also meets what DomainRow requires of
    // its argument.
    if (IsDomainLogName(file)) {
      f = DomainRow(dirs, file);
      dir_key = "httpd";
    }
  }
  if (!f) return Fail(kNotFound);
  DirCache cache(dirs);
  CheckPresent(*f, cache.Get(dir_key));
  if (!f->Exists) return Fail(kNotFound);
  return std::move(*f);
}

// Relies only on Dir, Rel and Path, not on Exists, because the file may have gone or been replaced
// since the row was filled. The caller owns the returned descriptor.
Result<UniqueFd> OpenLog(const LogFile& f) {
  Result<UniqueFd> dir = platform::OpenDirPath(f.Dir);
  if (!dir) {
    if (MeansAbsent(dir.error().Errno())) return Fail(dir.error().WithId(kNotFound));
    return Fail(dir.error());
  }
  Result<UniqueFd> fd = OpenInside(dir->get(), f.Rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    // OpenInside knows only the relative path, so the error is built again with the full one.
    Error e = Error::FromErrno("open", f.Path, fd.error().Errno());
    if (MeansAbsent(fd.error().Errno())) return Fail(e.WithId(kNotFound));
    return Fail(e);
  }
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return Fail(PathError("stat", f.Path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error(kNotFound).Wrap(f.Path + ": not a regular file"));
  return std::move(*fd);
}

// Reads the last window in one go and cuts lines from its end until enough are found.
Result<TailResult> TailLog(int fd, int64_t lines) {
  TailResult res;
  res.Size = TRY(SizeOf(fd));
  const int64_t start = std::max<int64_t>(0, res.Size - kTailWindow);
  std::string buf(static_cast<size_t>(res.Size - start), '\0');
  size_t got = TRY(ReadAt(fd, buf.data(), buf.size(), start));
  std::string_view text(buf.data(), got);
  // The window usually begins inside a line, so everything up to the first line feed is dropped.
  // For a 5 MiB file `start` is 1 MiB. If the window holds no line feed at all, no lines are
  // returned but Truncated is still set.
  if (start > 0) {
    size_t nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Zero and negative numbers mean 200; 9000 is lowered to 5000.
  int64_t count = lines <= 0 ? 200 : std::min(lines, kMaxLines);
  // Backwards from the end: at most `count` lines are ever cut out.
  std::vector<std::string_view> kept;
  size_t end = text.size();
  bool more = false;
  if (!text.empty()) {
    while (true) {
      // An `end` of 0 means the text starts with a line feed and its empty first line is next;
      // `end - 1` would wrap around and search the whole text again.
      size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
      size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
      // Tested after another line was found but before it is kept, so `more` is set only if a line
      // is really left over. With "a\nb\nc" and a count of 2, "c" and "b" are kept and finding "a"
      // sets it; with "b\nc" the loop ends at the break below.
      if (static_cast<int64_t>(kept.size()) == count) {
        more = true;
        break;
      }
      kept.push_back(text.substr(begin, end - begin));
      if (nl == std::string_view::npos) break;
      end = nl;
    }
  }
  res.Lines.reserve(kept.size());
  // The lines were collected last to first. They are copied here because the views point into
  // `buf`, which ends with this function.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) res.Lines.emplace_back(*it);
  res.Truncated = more || start > 0;
  return res;
}

Result<TailResult> TailLog(std::string_view path, int64_t lines) {
  UniqueFd fd = TRY(OpenRegular(path));
  return TailLog(fd.get(), lines);
}

Result<TailResult> GrepLog(int fd, std::string_view query, int64_t lines) {
  query = TrimSpace(query);
  // Unlike in TailLog, a number above the limit is not lowered to it but replaced by the default:
  // 6000 gives 1000.
  const int64_t count = (lines >= 1 && lines <= kMaxLines) ? lines : 1000;
  if (query.empty()) return TailLog(fd, count);
  Matcher matcher = TRY(Matcher::Make(query));

  TailResult res;
  res.Size = TRY(SizeOf(fd));
  const int64_t start = res.Size > kGrepWindow ? res.Size - kGrepWindow : 0;
  LastLines kept(static_cast<size_t>(count));
  auto keep = [&](std::string_view line) { kept.Add(line); };

  std::unique_ptr<char[]> buf(new char[kMaxGrepLine]);
  size_t have = 0;            // bytes in buf
  int64_t off = start;        // file offset of the next read
  bool skipping = start > 0;  // inside a line that is not searched
  bool long_line = false;
  // Each round starts with `buf` holding only the beginning of one unfinished line, never a full
  // buffer, so there is room to read. The size was taken once, so lines appended during the search
  // are not looked at.
  while (off < res.Size) {
    size_t want = std::min<int64_t>(kMaxGrepLine - have, res.Size - off);
    size_t got = TRY(ReadAt(fd, buf.get() + have, want, off));
    if (got == 0) break;  // the file shrank
    off += static_cast<int64_t>(got);
    size_t from = have;
    have += got;
    std::string_view data(buf.get(), have);
    size_t begin = 0;
    if (skipping) {
      size_t nl = data.find('\n', from);
      if (nl == std::string_view::npos) {
        have = 0;  // still inside the skipped line
        continue;
      }
      skipping = false;
      begin = nl + 1;
    }
    size_t last_nl = data.rfind('\n');
    // The second test covers a buffer whose only line feed is the one that ended a skipped line;
    // what follows it is still incomplete.
    if (last_nl == std::string_view::npos || last_nl < begin) {
      // The line feed has to fit in the buffer too: a line of 1048575 bytes is searched, one of
      // 1048576 is skipped.
      if (have - begin == kMaxGrepLine) {
        // A whole buffer without a line feed: a line over the limit.
        long_line = true;
        skipping = true;
        have = 0;
      } else if (begin > 0) {
        std::memmove(buf.get(), buf.get() + begin, have - begin);
        have -= begin;
      }
      continue;
    }
    // Only complete lines go to the matcher; the rest moves to the front and is completed by the
    // next read.
    matcher.Scan(data.substr(begin, last_nl + 1 - begin), keep);
    size_t rest = have - (last_nl + 1);
    std::memmove(buf.get(), buf.get() + last_nl + 1, rest);
    have = rest;
    if (have == kMaxGrepLine) {
      long_line = true;
      skipping = true;
      have = 0;
    }
  }
  // The last line of the window, without a final line feed.
  if (!skipping && have > 0) matcher.Scan(std::string_view(buf.get(), have), keep);

  res.Matched = kept.count();
  // With 1500 matches and a count of 1000, Matched is 1500, Lines holds the last 1000 and this is
  // true.
  res.Truncated = start > 0 || long_line || kept.count() > count;
  res.Lines = kept.Take();
  return res;
}

// The descriptor closes on return; the result holds its own copies of the lines.
Result<TailResult> GrepLog(std::string_view path, std::string_view query, int64_t lines) {
  UniqueFd fd = TRY(OpenRegular(path));
  return GrepLog(fd.get(), query, lines);
}

}  // namespace zorvik::admin
