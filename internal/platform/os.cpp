/*
 * Detects the running system by parsing an os-release file and adding what uname and gethostname
 * report. The distribution family is derived from the ID and ID_LIKE values, and the package
 * manager, service names and named directory are then chosen from it. Those choices that look at
 * the disk go through functions taking a root prefix, so they can be run against another directory
 * tree.
 */
#include "internal/platform/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/strings.h"

namespace zorvik::platform {
namespace {

// os-release lines longer than this end the read (what was read is kept).
constexpr size_t kMaxLine = 64 * 1024;

// The root is joined as plain text: "/tmp/x" and "/usr/bin/dnf" give "/tmp/x/usr/bin/dnf", so the
// path must bring its own leading slash.
bool Exists(std::string_view root, std::string_view path) {
  return zorvik::Exists(std::string(root) + std::string(path));
}

// Strips every leading and trailing double and single quote, in any mix.
std::string_view TrimQuotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return v;
}

// Reads the key=value pairs of an os-release file; a later key wins. Reading
// stops quietly at a line over kMaxLine bytes or at a read error.
std::map<std::string, std::string, std::less<>> ParseOSRelease(int fd) {
  std::map<std::string, std::string, std::less<>> vals;
  auto take = [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') return;
    Cut kv = CutString(line, "=");
    if (!kv.found) return;
    vals[std::string(kv.before)] = std::string(TrimQuotes(kv.after));
  };
  // Holds the bytes after the last newline seen, since a line may be split between two reads.
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > kMaxLine) return vals;
      take(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
    // Bounds the memory used when no newline comes: pending never grows past kMaxLine plus one
    // buffer.
    if (pending.size() > kMaxLine) return vals;
  }
  // The last line may lack a newline. After a read error the partial tail is taken as well.
  if (!pending.empty()) take(pending);
  return vals;
}

// Searches for substrings, so a list such as "rhel centos fedora" needs no splitting. The EL names
// are tried first and win if both kinds appear; ID "ubuntu" with ID_LIKE "debian" matches none of
// them and gives Debian.
std::string FamilyOf(std::string_view id, std::string_view id_like) {
  std::string text = std::string(id) + " " + std::string(id_like);
  for (std::string_view el : {"rhel", "fedora", "centos", "almalinux", "rocky"}) {
    if (text.find(el) != std::string::npos) return std::string(kFamilyEL);
  }
  for (std::string_view deb : {"debian", "ubuntu"}) {
    if (text.find(deb) != std::string::npos) return std::string(kFamilyDebian);
  }
  return std::string(kFamilyUnknown);
}

}  // namespace

std::string OS::PackageManager() const { return internal::PackageManagerUnder(*this, ""); }

std::string OS::ServiceName(std::string_view name) const {
  return internal::ServiceNameUnder(*this, name, "");
}

std::string OS::NamedDir() const { return Family == kFamilyDebian ? "/etc/bind" : "/var/named"; }

namespace internal {

std::string PackageManagerUnder(const OS& os, std::string_view root) {
  // Only the EL family looks at the disk: yum is the answer when dnf is not installed.
  if (os.Family == kFamilyEL) return Exists(root, "/usr/bin/dnf") ? "dnf" : "yum";
  if (os.Family == kFamilyDebian) return "apt-get";
  return "";
}

std::string ServiceNameUnder(const OS& os, std::string_view name, std::string_view root) {
  // Decided before the family is looked at, because the unit files on disk tell which server is
  // installed. Either systemd directory is enough.
  if (name == "mysqld") {
    if (Exists(root, "/usr/lib/systemd/system/mariadb.service") ||
        Exists(root, "/etc/systemd/system/mariadb.service")) {
      return "mariadb";
    }
    return "mysqld";
  }
  if (os.Family == kFamilyDebian) {
    if (name == "sshd") return "ssh";
    if (name == "clamd") return "clamav-daemon";
    if (name == "crond") return "cron";
  }
  return std::string(name);
}

}  // namespace internal

// Only a failed open sets err, and it returns at once, so the kernel, architecture and host name
// stay unset too.
Detection detectFrom(const std::string& path) {
  Detection d;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    d.err = PathError("open", path, errno);
    return d;
  }
  auto vals = ParseOSRelease(fd);
  ::close(fd);

  // A missing key reads as an empty string, the same as a key with no value.
  auto get = [&](std::string_view key) -> std::string {
    auto it = vals.find(key);
    return it == vals.end() ? std::string() : it->second;
  };
  OS& os = d.os;
  os.ID = get("ID");
  os.Name = get("NAME");
  os.Version = get("VERSION");
  os.VersionID = get("VERSION_ID");
  os.PrettyName = get("PRETTY_NAME");
  // "9.4" gives 9 and "22.04" gives 22; text that is not a number gives 0.
  os.Major = ParseInt64(CutString(os.VersionID, ".").before).value_or(0);
  os.Family = FamilyOf(os.ID, get("ID_LIKE"));

  struct utsname uts;
  // A failure here or in gethostname is not reported; the fields just keep their defaults.
  if (::uname(&uts) == 0) {
    os.Kernel = std::string(uts.release, ::strnlen(uts.release, sizeof uts.release));
    os.Arch = std::string(uts.machine, ::strnlen(uts.machine, sizeof uts.machine));
  }
  char host[256];
  if (::gethostname(host, sizeof host) == 0) {
    // POSIX does not promise a terminator when the name is cut to fit, so the length is bounded by
    // the buffer.
    os.Hostname = std::string(host, ::strnlen(host, sizeof host));
  }
  return d;
}

Detection Detect() { return detectFrom("/etc/os-release"); }

// ordered_json keeps the keys in the order written here, so moving a line changes the output.
void to_json(nlohmann::ordered_json& j, const OS& os) {
  j = nlohmann::ordered_json{
      {"family", os.Family},
      {"id", os.ID},
      {"name", os.Name},
      {"version", os.Version},
      {"version_id", os.VersionID},
      {"major", os.Major},
      {"pretty_name", os.PrettyName},
      {"arch", os.Arch},
      {"kernel", os.Kernel},
      {"hostname", os.Hostname},
  };
}

}  // namespace zorvik::platform
