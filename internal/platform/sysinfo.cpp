/*
 * Reads load, processors, memory, uptime and mounted filesystems from /proc text files and turns
 * the results into JSON. Each reader loads its file whole through ReadFileCapped and then cuts it
 * up with the small helpers for lines and fields, whose views point into that text. A file that
 * cannot be read is an error, except in CPUCount, which answers 1; a number that does not parse
 * becomes 0. The directory is a parameter, so other trees can stand in for /proc, but filesystem
 * sizes come from statfs on the mount paths themselves.
 */
#include "internal/platform/sysinfo.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/strings.h"

namespace zorvik::platform {
namespace {

// /proc files read here are small; the caps only guard against surprises.
constexpr size_t kSmallFile = 64 * 1024;
constexpr size_t kBigFile = 16 * 1024 * 1024;  // cpuinfo and mounts grow with the host

// Filesystem types that hold no user data.
constexpr std::array<std::string_view, 23> kPseudoTypes = {
    "proc",       "sysfs",   "devtmpfs", "devpts",     "tmpfs",   "cgroup",
    "cgroup2",    "pstore",  "bpf",      "securityfs", "debugfs", "tracefs",
    "configfs",   "fusectl", "mqueue",   "hugetlbfs",  "autofs",  "binfmt_misc",
    "rpc_pipefs", "nsfs",    "squashfs", "efivarfs",   "ramfs",
};

constexpr std::array<std::string_view, 5> kSkippedPrefixes = {"/proc", "/sys", "/dev", "/run",
                                                              "/snap"};

// Compares the whole type name, so "tmpfs" does not also match a longer name.
bool IsPseudo(std::string_view type) {
  for (auto t : kPseudoTypes) {
    if (t == type) return true;
  }
  return false;
}

bool SkippedMount(std::string_view mount) {
  for (auto p : kSkippedPrefixes) {
    if (mount.starts_with(p)) return true;
  }
  return false;
}

}  // namespace

namespace internal {

// Reads until the end of the file, since files in /proc report a size of 0. A file longer than
// `cap` is cut there without an error, so its last line may be incomplete.
Result<std::string> ReadFileCapped(const std::string& path, size_t cap) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[8192];
  while (out.size() < cap) {
    // Asks for no more than what is left under the cap, so `out` cannot grow past it.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before the close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(PathError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string ProcPath(std::string_view proc, std::string_view rel) {
  std::string p(proc);
  p += '/';
  p += rel;
  return p;
}

// Undoes the octal escapes the kernel writes for blanks and the like in mount entries: "\040" is
// 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits after it stays as it is.
std::string UnescapeMount(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      // Three octal digits reach 511, but a byte ends at 255; larger values are copied as plain
      // text.
      if (v < 256) {
        out.push_back(static_cast<char>(v));
        // Together with the loop's own step this passes all four characters of the escape.
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Runs of white space count as one separator, so no field is empty and blank text gives none. The
// views point into `s` and must not outlive it.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Lines come without their "\n". A last line with no newline is still delivered, and a newline at
// the very end adds no empty line.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    fn(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

double ParseFloatOr0(std::string_view s) {
  // from_chars does not accept a leading plus sign.
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "1.5x" gives 0, and so do "inf" and "nan", which from_chars
  // would accept.
  return ec == std::errc() && p == s.data() + s.size() && !s.empty() && std::isfinite(v) ? v : 0;
}

// Stores whole values as integers, so 100.0 is written as 100 while 0.5 stays a fraction.
void SetJSONFloat(nlohmann::ordered_json& j, double v) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // The upper bound is exclusive because 2^63 is one more than the largest int64_t, and converting
  // it would be undefined; -2^63 still fits.
  if (std::isfinite(v) && std::trunc(v) == v && v >= -kTwo63 && v < kTwo63) {
    j = static_cast<int64_t>(v);
  } else {
    j = v;
  }
}

}  // namespace internal

using internal::Fields;
using internal::ForEachLine;
using internal::ParseFloatOr0;
using internal::ProcPath;
using internal::ReadFileCapped;

Result<Load> ReadLoad(std::string_view proc) {
  std::string text = TRY(ReadFileCapped(ProcPath(proc, "loadavg"), kSmallFile));
  Load l;
  auto f = Fields(text);
  // The fourth field has the form "2/345": 2 running of 345 in total. With fewer than four fields
  // the loads are left unset too.
  if (f.size() > 3) {
    l.One = ParseFloatOr0(f[0]);
    l.Five = ParseFloatOr0(f[1]);
    l.Fifteen = ParseFloatOr0(f[2]);
    Cut c = CutString(f[3], "/");
    if (c.found) {
      l.Running = ParseInt64(c.before).value_or(0);
      l.Total = ParseInt64(c.after).value_or(0);
    }
  }
  // Comes from a second file, cpuinfo; if that cannot be read the count is 1 and the load is still
  // returned.
  l.CPUs = CPUCount(proc);
  return l;
}

int64_t CPUCount(std::string_view proc) {
  auto text = ReadFileCapped(ProcPath(proc, "cpuinfo"), kBigFile);
  if (!text) return 1;
  int64_t n = 0;
  ForEachLine(*text, [&](std::string_view line) {
    if (line.starts_with("processor")) ++n;
  });
  // The result is at least 1, also for a cpuinfo without "processor" lines.
  return n == 0 ? 1 : n;
}

Result<CPUInfo> ReadCPUInfo(std::string_view proc) {
  std::string text = TRY(ReadFileCapped(ProcPath(proc, "cpuinfo"), kBigFile));
  CPUInfo info;
  ForEachLine(text, [&](std::string_view line) {
    Cut c = CutString(line, ":");
    if (!c.found) return;
    // The keys are padded with tabs before the colon, so they match only after trimming.
    std::string_view key = TrimSpace(c.before);
    std::string_view value = TrimSpace(c.after);
    if (key == "processor") {
      ++info.Cores;
    } else if (key == "model name") {
      // The first processor with a name decides; later ones add to the count alone.
      if (info.Model.empty()) info.Model = std::string(value);
    } else if (key == "cpu MHz" && info.MHz == 0) {
      // While this is 0, because the value was 0 or did not parse, the next processor's line gets
      // a try.
      info.MHz = ParseFloatOr0(value);
    }
  });
  return info;
}

Result<Memory> ReadMemory(std::string_view proc) {
  std::string text = TRY(ReadFileCapped(ProcPath(proc, "meminfo"), kSmallFile));
  Memory m;
  ForEachLine(text, [&](std::string_view line) {
    Cut c = CutString(line, ":");
    if (!c.found) return;
    auto f = Fields(c.after);
    // The file counts in kB of 1024 bytes: "1000 kB" becomes 1024000. The unit itself is not
    // looked at.
    uint64_t v = f.empty() ? 0 : ParseUint64(f[0]).value_or(0) * 1024;
    std::string_view key = c.before;
    // Keys are compared whole, so "SwapCached" is not taken for "Cached". Lines with other keys
    // are skipped.
    if (key == "MemTotal")
      m.Total = v;
    else if (key == "MemFree")
      m.Free = v;
    else if (key == "MemAvailable")
      m.Available = v;
    else if (key == "Buffers")
      m.Buffers = v;
    else if (key == "Cached")
      m.Cached = v;
    else if (key == "SwapTotal")
      m.SwapTotal = v;
    else if (key == "SwapFree")
      m.SwapFree = v;
  });
  return m;
}

Result<std::chrono::nanoseconds> ReadUptime(std::string_view proc) {
  std::string text = TRY(ReadFileCapped(ProcPath(proc, "uptime"), kSmallFile));
  auto f = Fields(text);
  // The first field is the time since boot in seconds: "1000.00 50.00" gives 1000 s. Empty or
  // unreadable text ends up as a zero duration, not as an error.
  double secs = f.empty() ? 0 : ParseFloatOr0(f[0]);
  if (!(secs > 0) || secs > 1e11) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<int64_t>(secs * 1e9));
}

Result<std::vector<Filesystem>> ReadFilesystems(std::string_view proc) {
  std::string text = TRY(ReadFileCapped(ProcPath(proc, "mounts"), kBigFile));
  std::vector<Filesystem> out;
  // Devices already in the result, so that a second mount of the same device, such as a bind
  // mount, is not listed again.
  std::set<std::string, std::less<>> listed;
  ForEachLine(text, [&](std::string_view line) {
    auto f = Fields(line);
    if (f.size() < 3) return;
    std::string device = internal::UnescapeMount(f[0]);
    std::string mount = internal::UnescapeMount(f[1]);
    std::string_view type = f[2];
    if (IsPseudo(type)) return;
    // Overlay mounts all carry the device name "overlay" though they are separate filesystems, so
    // they are exempt from the check for repeats.
    if (device != "overlay" && listed.contains(device)) return;
    if (SkippedMount(mount)) return;
    struct statfs st;
    // A mount that cannot be examined is left out, and the rest of the list goes on.
    if (::statfs(mount.c_str(), &st) != 0) return;
    uint64_t bsize = static_cast<uint64_t>(st.f_bsize);
    uint64_t blocks = st.f_blocks, bfree = st.f_bfree, bavail = st.f_bavail;
    // Filesystems without any blocks have no usage to report, and leaving them out keeps empty
    // totals off the list.
    if (bsize * blocks == 0) return;
    Filesystem fs;
    fs.Device = device;
    fs.Mount = mount;
    fs.Type = std::string(type);
    fs.Total = bsize * blocks;
    fs.Used = bsize * (blocks - bfree);
    fs.Available = bsize * bavail;
    // Leaves out the blocks reserved for root, which are free but not available. With 100 blocks,
    // 20 free and 10 available, 80 are used and the share is 80 of 90, about 88.9 percent, not 80.
    uint64_t divisor = bsize * (blocks - bfree + bavail);
    fs.Percent =
        divisor > 0 ? static_cast<double>(fs.Used) / static_cast<double>(divisor) * 100 : 0;
    fs.InodeTotal = st.f_files;
    fs.InodeUsed = st.f_files - st.f_ffree;
    // Noted only once the mount has passed every check, so a device whose first mount was skipped
    // can still appear through a later one.
    listed.insert(device);
    out.push_back(std::move(fs));
  });
  return out;
}

void to_json(nlohmann::ordered_json& j, const Load& v) {
  // An ordered object keeps the order of insertion, so the order of these statements is the order
  // of the keys in the output.
  j = nlohmann::ordered_json::object();
  internal::SetJSONFloat(j["load1"], v.One);
  internal::SetJSONFloat(j["load5"], v.Five);
  internal::SetJSONFloat(j["load15"], v.Fifteen);
  j["running"] = v.Running;
  j["total"] = v.Total;
  j["cpus"] = v.CPUs;
}

void to_json(nlohmann::ordered_json& j, const Memory& v) {
  // A list made up of pairs with text keys becomes an object, in the order written. The sizes are
  // whole bytes and need no float handling.
  j = nlohmann::ordered_json{
      {"total", v.Total},        {"free", v.Free},     {"available", v.Available},
      {"buffers", v.Buffers},    {"cached", v.Cached}, {"swap_total", v.SwapTotal},
      {"swap_free", v.SwapFree},
  };
}

void to_json(nlohmann::ordered_json& j, const CPUInfo& v) {
  j = nlohmann::ordered_json::object();
  j["model"] = v.Model;
  j["cores"] = v.Cores;
  internal::SetJSONFloat(j["mhz"], v.MHz);
}

void to_json(nlohmann::ordered_json& j, const Filesystem& v) {
  j = nlohmann::ordered_json::object();
  j["device"] = v.Device;
  j["mount"] = v.Mount;
  j["type"] = v.Type;
  j["total"] = v.Total;
  j["used"] = v.Used;
  j["available"] = v.Available;
  // A share that is exactly 0 or 100 is written without a decimal point.
  internal::SetJSONFloat(j["percent"], v.Percent);
  j["inode_total"] = v.InodeTotal;
  j["inode_used"] = v.InodeUsed;
}

}  // namespace zorvik::platform
