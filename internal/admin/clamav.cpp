#include "internal/admin/clamav.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/platform/beneath.h"

namespace zorvik::admin {
namespace {

constexpr std::string_view kQuarantineName = ".zorvik-quarantine";
constexpr size_t kMaxOutputLine = 4 << 20;
// A real finding's text (a path within PATH_MAX and a signature) is far
// shorter: a finding grows no further than this.
constexpr size_t kMaxBlock = 64 << 10;
constexpr size_t kFooterTail = 4096;
constexpr size_t kMapWindow = 32 << 20;  // a multiple of the page size
constexpr std::string_view kQuarantineDir = "/.zorvik-quarantine/";

// Whether a path has the quarantine folder as one of its folders. Searched
// from its "." (a path holds few, and many "/"), a hot step for large logs.
bool InQuarantine(std::string_view path) {
  constexpr std::string_view tail = kQuarantineDir.substr(1);  // ".zorvik-quarantine/"
  for (size_t at = path.find('.'); at != std::string_view::npos; at = path.find('.', at + 1)) {
    if (at > 0 && path[at - 1] == '/' && path.substr(at).starts_with(tail)) return true;
  }
  return false;
}

std::string TargetOf(std::string_view home, std::string_view rest) {
  return fmt::format("{}/./{}", home, rest);
}

}  // namespace

ClamBins ClamBinariesIn(std::string_view clamdscan_setting, std::string_view clamscan_setting,
                        const std::vector<std::string>& dirs) {
  auto find = [&](std::string_view setting, std::string_view name) -> std::string {
    if (!setting.empty()) return std::string(setting);
    for (const std::string& d : dirs) {
      std::string path = fmt::format("{}/{}", d, name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) return path;
    }
    return "";
  };
  return {find(clamdscan_setting, "clamdscan"), find(clamscan_setting, "clamscan")};
}

ClamBins ClamBinaries() {
  return ClamBinariesIn(da::ClamdscanBin(), da::ClamscanBin(),
                        {"/usr/bin", "/usr/local/bin", "/usr/local/sbin"});
}

Result<ClamCommand> ClamScanArgsWith(const ClamBins& bins,
                                     const std::vector<std::string>& targets) {
  ClamCommand c;
  if (!bins.clamdscan.empty()) {
    c.args = {bins.clamdscan, "--fdpass", "--infected", "--multiscan", "--"};
    c.engine = "clamdscan";
  } else if (!bins.clamscan.empty()) {
    c.args = {bins.clamscan, "--recursive", "--infected", "--cross-fs=no", "--"};
    c.engine = "clamscan";
  } else {
    return Fail(Error(std::string(kClamNotInstalled)));
  }
  c.args.insert(c.args.end(), targets.begin(), targets.end());
  return c;
}

Result<ClamCommand> ClamScanArgs(const std::vector<std::string>& targets) {
  return ClamScanArgsWith(ClamBinaries(), targets);
}

Result<std::string> ScanPath(std::string_view home, std::string_view requested,
                             std::string_view example_domain) {
  const std::string h(home);
  std::string_view text = TrimSpace(requested);
  if (text.empty() || text == "/" || text == "~") return h;
  if (text.front() == '/' || fmt::format("/{}/", text).find("/../") != std::string::npos ||
      HasControlByte(text)) {
    return Fail(Errorf("give a folder inside your home directory, e.g. domains/{}/public_html",
                       example_domain.empty() ? "example.com" : example_domain));
  }
  std::string folder = da::CleanPath(fmt::format("{}/{}", h, text));
  if (folder != h && !folder.starts_with(h + "/")) return Fail(Error(std::string(kClamOutsideHome)));
  if (folder == h) return folder;
  // The scanner would follow a link on the way; the kernel resolves the
  // folder beneath the home without following any. A folder that is not
  // there is the scanner's to report.
  auto dir = platform::OpenDirPath(h);
  if (dir) {
    auto opened = platform::OpenBeneath(dir->get(), folder.substr(h.size() + 1), O_PATH);
    if (!opened && platform::IsBeneathRefusal(opened.error())) {
      return Fail(Error(std::string(kClamOutsideHome)));
    }
  }
  return folder;
}

std::vector<std::string> ScanTargets(std::string_view home, std::string_view folder) {
  if (folder != home) return {TargetOf(home, folder.substr(home.size() + 1))};
  const std::string h(home);
  DIR* d = ::opendir(h.c_str());
  if (d == nullptr) return {TargetOf(home, "")};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == kQuarantineName) continue;
    bool link = e->d_type == DT_LNK;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      link = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
    if (!link) names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(TargetOf(home, n));
  return out;
}

ClamOutputParser::ClamOutputParser(std::string_view home) : prefix_(TargetOf(home, "")) {}

void ClamOutputParser::Reserve(size_t total_bytes) {
  // A finding's line is longer than this; logs hold little else.
  const size_t n = std::min<size_t>(total_bytes / 64, 1 << 22);
  out_.reserve(n);
  hashes_.reserve(n);
}

void ClamOutputParser::Feed(std::string_view chunk) {
  while (!stopped_ && !chunk.empty()) {
    size_t nl = chunk.find('\n');
    std::string_view piece = chunk.substr(0, nl);
    if (line_.size() + piece.size() > kMaxOutputLine) {
      stopped_ = true;
      break;
    }
    if (nl == std::string_view::npos) {
      line_.append(piece);
      break;
    }
    if (line_.empty()) {
      Line(piece, true);
    } else {
      line_.append(piece);
      Line(line_, false);
      line_.clear();
    }
    chunk.remove_prefix(nl + 1);
  }
  // The piece's bytes go away with this call.
  if (open_) Own();
}

void ClamOutputParser::Own() {
  if (owned_) return;
  block_.assign(view_);
  owned_ = true;
}

std::vector<ClamInfection> ClamOutputParser::Finish() {
  if (!stopped_ && !line_.empty()) Line(line_, false);
  line_.clear();
  Close();
  // Each path once, with its first signature: an open-addressing table of
  // indices, at most half full, compares the paths of equal hashes.
  const size_t n = out_.size();
  size_t slots = 1;
  while (slots < n * 2) slots <<= 1;
  std::vector<uint32_t> table(slots, 0);  // 1 + index, 0 free
  const size_t mask = slots - 1;
  std::vector<bool> dropped;
  for (size_t i = 0; i < n; ++i) {
    // The slots are visited in random order: ask for one a few steps ahead.
    if (i + 16 < n) __builtin_prefetch(&table[hashes_[i + 16] & mask]);
    for (size_t at = hashes_[i] & mask;; at = (at + 1) & mask) {
      uint32_t slot = table[at];
      if (slot == 0) {
        table[at] = uint32_t(i + 1);
        break;
      }
      if (hashes_[slot - 1] == hashes_[i] && out_[slot - 1].Path == out_[i].Path) {
        if (dropped.empty()) dropped.assign(n, false);
        dropped[i] = true;
        break;
      }
    }
  }
  if (!dropped.empty()) {
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
      if (dropped[i]) continue;
      if (w != i) out_[w] = std::move(out_[i]);
      ++w;
    }
    out_.resize(w);
  }
  hashes_ = {};
  return std::move(out_);
}

void ClamOutputParser::Line(std::string_view line, bool in_chunk) {
  if (line.starts_with(prefix_)) {
    Close();
    open_ = true;
    full_ = line.size() > kMaxBlock;
    found_len_ = std::string::npos;
    line = line.substr(0, kMaxBlock);
    if (in_chunk) {
      view_ = line;
      owned_ = false;
    } else {
      block_.assign(line);
      owned_ = true;
    }
  } else if (open_ && !full_) {
    const size_t size = Block().size();
    if (size + 1 + line.size() > kMaxBlock) {
      full_ = true;
    } else if (!owned_ && in_chunk && view_.data() + view_.size() + 1 == line.data()) {
      // The next line of the same piece: the view grows over its line feed.
      view_ = std::string_view(view_.data(), view_.size() + 1 + line.size());
    } else {
      Own();
      block_ += '\n';
      block_.append(line);
    }
  }
  if (open_ && !full_ && line.ends_with(" FOUND")) found_len_ = Block().size();
}

void ClamOutputParser::Close() {
  if (!open_) return;
  open_ = false;
  if (found_len_ == std::string::npos) return;
  std::string_view body = Block().substr(0, found_len_ - 6);  // " FOUND"
  size_t colon = body.rfind(": ");
  if (colon == std::string_view::npos || colon <= prefix_.size()) return;
  // <home>/./<rest> is reported as <home>/<rest>.
  std::string path;
  path.reserve(colon - 2);
  path.append(prefix_, 0, prefix_.size() - 2);
  path.append(body.substr(prefix_.size(), colon - prefix_.size()));
  if (InQuarantine(path)) return;
  hashes_.push_back(std::hash<std::string_view>()(path));
  out_.push_back({std::move(path), std::string(body.substr(colon + 2))});
}

std::vector<ClamInfection> ParseClamOutput(std::string_view text, std::string_view home) {
  ClamOutputParser p(home);
  p.Feed(text);
  return p.Finish();
}

ClamLog ReadClamLog(const std::string& path, std::string_view home) {
  ClamLog log;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    log.exists = errno != ENOENT && errno != ENOTDIR;
    return log;
  }
  log.exists = true;
  ClamOutputParser parser(home);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string tail;  // the newest bytes, for the footer
  // The job runner's own log file (never an account's) is mapped a window
  // at a time: the findings are cut from it without copying it first, and
  // memory stays bounded by the window whatever the log's size.
  bool mapped = regular && st.st_size > 0;
  if (mapped) {
    const size_t size = size_t(st.st_size);
    parser.Reserve(size);
    for (size_t off = 0; off < size && mapped; off += kMapWindow) {
      const size_t len = std::min(kMapWindow, size - off);
      void* map = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, off_t(off));
      if (map == MAP_FAILED) {
        // Only the first window may fail over to reading.
        if (off == 0) mapped = false;
        break;
      }
      std::string_view text(static_cast<const char*>(map), len);
      parser.Feed(text);
      if (off + len == size) tail.assign(text.substr(len - std::min(len, kFooterTail)));
      ::munmap(map, len);
    }
  }
  if (!mapped) {
    std::string buf(1 << 20, '\0');
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string_view got(buf.data(), size_t(n));
      parser.Feed(got);
      tail.append(got);
      if (tail.size() > kFooterTail) tail.erase(0, tail.size() - kFooterTail);
    }
  }
  ::close(fd);
  log.found = parser.Finish();
  log.footer = ClamLogFooter(tail, &log.exit_code);
  return log;
}

bool ClamLogFooter(std::string_view tail, int* exit_code) {
  if (!tail.ends_with('\n')) return false;
  tail.remove_suffix(1);
  size_t nl = tail.rfind('\n');
  if (nl == std::string_view::npos) return false;
  std::string_view last = tail.substr(nl + 1);
  if (!last.starts_with("# finished ")) return false;
  size_t at = last.rfind(" exit=");
  if (at == std::string_view::npos) return false;
  std::string_view num = last.substr(at + 6);
  int n = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), n);
  if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return false;
  *exit_code = n;
  return true;
}

std::string QuarantineRoot(std::string_view home) { return fmt::format("{}/{}", home, kQuarantineName); }

std::string QuarantineFolder(std::string_view home, int64_t unix_seconds) {
  std::time_t t = unix_seconds;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}/{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}", QuarantineRoot(home),
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

// The parent folder comes from the destination's text, not from dirname
// (command substitution would eat line feeds ending a name).
const std::string_view kQuarantineScript = R"sh(set -u
action=$1
folder=$2
shift 2
umask 077
for p in "$@"; do
  if [ ! -e "$p" ] && [ ! -L "$p" ]; then
    printf 'gone: %s\n' "$p"
    continue
  fi
  if [ "$action" = delete ]; then
    rm -f -- "$p" && printf 'deleted: %s\n' "$p"
  else
    dest=$folder/${p#"$HOME/"}
    mkdir -p -- "${dest%/*}" && mv -f -- "$p" "$dest" && chmod 000 -- "$dest" &&
      printf 'quarantined: %s -> %s\n' "$p" "$dest"
  fi
done
)sh";

std::map<std::string, std::string> ActionMarks(std::string_view output, std::string_view home,
                                               std::string_view folder,
                                               const std::vector<std::string>& paths) {
  // The output reaches the panel trimmed: its last line lost its line feed.
  std::string text = fmt::format("{}\n", output);
  const std::string home_slash = fmt::format("{}/", home);
  // The last position of a whole line equal to `line`.
  auto last_line = [&](const std::string& line) -> size_t {
    std::string want = line + "\n";
    size_t best = std::string::npos;
    for (size_t at = text.find(want); at != std::string::npos; at = text.find(want, at + 1)) {
      if (at == 0 || text[at - 1] == '\n') best = at;
    }
    return best;
  };
  std::map<std::string, std::string> marks;
  for (const std::string& p : paths) {
    std::string_view rel = p;
    if (rel.starts_with(home_slash)) rel.remove_prefix(home_slash.size());
    struct {
      std::string word, line;
    } candidates[] = {
        {"quarantined", fmt::format("quarantined: {} -> {}/{}", p, folder, rel)},
        {"deleted", "deleted: " + p},
        {"gone", "gone: " + p},
    };
    size_t best = std::string::npos;
    for (const auto& c : candidates) {
      size_t at = last_line(c.line);
      if (at != std::string::npos && (best == std::string::npos || at > best)) {
        best = at;
        marks[p] = c.word;
      }
    }
  }
  return marks;
}

}  // namespace zorvik::admin
