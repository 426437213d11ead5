#include "internal/admin/clamav.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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
constexpr std::string_view kQuarantineDir = "/.zorvik-quarantine/";

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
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
    return Fail(std::string(kClamNotInstalled));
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
      HasControl(text)) {
    return Fail(fmt::format("give a folder inside your home directory, e.g. domains/{}/public_html",
                            example_domain.empty() ? "example.com" : example_domain));
  }
  std::string folder = da::CleanPath(fmt::format("{}/{}", h, text));
  if (folder != h && !folder.starts_with(h + "/")) return Fail(std::string(kClamOutsideHome));
  if (folder == h) return folder;
  // The scanner would follow a link on the way; the kernel resolves the
  // folder beneath the home without following any. A folder that is not
  // there is the scanner's to report.
  auto dir = platform::OpenDirPath(h);
  if (dir) {
    auto opened = platform::OpenBeneath(dir->get(), folder.substr(h.size() + 1), O_PATH);
    if (!opened && platform::IsBeneathRefusal(opened.error())) {
      return Fail(std::string(kClamOutsideHome));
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
      Line(piece);
    } else {
      line_.append(piece);
      Line(line_);
      line_.clear();
    }
    chunk.remove_prefix(nl + 1);
  }
}

std::vector<ClamInfection> ClamOutputParser::Finish() {
  if (!stopped_ && !line_.empty()) Line(line_);
  line_.clear();
  Close();
  seen_.clear();
  return std::move(out_);
}

void ClamOutputParser::Line(std::string_view line) {
  if (line.starts_with(prefix_)) {
    Close();
    open_ = true;
    full_ = false;
    block_.assign(line.substr(0, kMaxBlock));
    found_len_ = std::string::npos;
    if (line.size() > kMaxBlock) full_ = true;
  } else if (open_ && !full_) {
    if (block_.size() + 1 + line.size() > kMaxBlock) {
      full_ = true;
    } else {
      block_ += '\n';
      block_.append(line);
    }
  }
  if (open_ && !full_ && line.ends_with(" FOUND")) found_len_ = block_.size();
}

void ClamOutputParser::Close() {
  if (!open_) return;
  open_ = false;
  if (found_len_ == std::string::npos) return;
  std::string_view body = std::string_view(block_).substr(0, found_len_ - 6);  // " FOUND"
  size_t colon = body.rfind(": ");
  if (colon == std::string_view::npos || colon <= prefix_.size()) return;
  // <home>/./<rest> is reported as <home>/<rest>.
  std::string path = prefix_.substr(0, prefix_.size() - 2);
  path.append(body.substr(prefix_.size(), colon - prefix_.size()));
  if (path.find(kQuarantineDir) != std::string::npos) return;
  if (!seen_.insert(path).second) return;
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
  std::string buf(64 << 10, '\0');
  std::string tail;  // the newest bytes, for the footer
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view got(buf.data(), size_t(n));
    parser.Feed(got);
    tail.append(got);
    if (tail.size() > kFooterTail) tail.erase(0, tail.size() - kFooterTail);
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
