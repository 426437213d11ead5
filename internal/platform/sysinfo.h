// The host's load, processors, memory, uptime and filesystems, read from
// Linux's /proc and the filesystem statistics call; no command is run and no
// state is kept between calls.
//
// Every reader takes the /proc directory to read (kProcRoot unless a test
// points it at a fixture tree). All functions may run concurrently.
#ifndef ZORVIK_INTERNAL_PLATFORM_SYSINFO_H_
#define ZORVIK_INTERNAL_PLATFORM_SYSINFO_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::platform {

inline constexpr std::string_view kProcRoot = "/proc";

// Load averages and scheduling entities of /proc/loadavg.
struct Load {
  double One = 0;
  double Five = 0;
  double Fifteen = 0;
  int64_t Running = 0;
  int64_t Total = 0;
  int64_t CPUs = 0;

  bool operator==(const Load&) const = default;
};

// Memory figures of /proc/meminfo, in bytes.
struct Memory {
  uint64_t Total = 0;
  uint64_t Free = 0;
  uint64_t Available = 0;
  uint64_t Buffers = 0;
  uint64_t Cached = 0;
  uint64_t SwapTotal = 0;
  uint64_t SwapFree = 0;

  bool operator==(const Memory&) const = default;
};

// The processors of /proc/cpuinfo.
struct CPUInfo {
  std::string Model;
  int64_t Cores = 0;  // logical processors listed
  double MHz = 0;

  bool operator==(const CPUInfo&) const = default;
};

// One mounted filesystem; sizes in bytes.
struct Filesystem {
  std::string Device;
  std::string Mount;
  std::string Type;
  uint64_t Total = 0;
  uint64_t Used = 0;
  uint64_t Available = 0;
  double Percent = 0;
  uint64_t InodeTotal = 0;
  uint64_t InodeUsed = 0;

  bool operator==(const Filesystem&) const = default;
};

// /proc/loadavg: the three averages and the fourth field's "running/total"
// (each 0 when it does not parse). CPUs is CPUCount() whenever the file was
// read. An unreadable file gives a zero Load and the error.
Result<Load> ReadLoad(std::string_view proc = kProcRoot);

// The number of /proc/cpuinfo lines that begin with "processor"; 1 when there
// is none or the file cannot be read.
int64_t CPUCount(std::string_view proc = kProcRoot);

// /proc/cpuinfo: Cores counts the "processor" keys, Model is the first
// non-empty "model name", MHz the first non-zero "cpu MHz". Fails only when
// the file cannot be read.
Result<CPUInfo> ReadCPUInfo(std::string_view proc = kProcRoot);

// /proc/meminfo (kibibytes) in bytes; unknown keys ignored, values that do not
// parse read as 0. Fails only when the file cannot be read.
Result<Memory> ReadMemory(std::string_view proc = kProcRoot);

// The first field of /proc/uptime (0 when it does not parse). Fails only when
// the file cannot be read.
Result<std::chrono::nanoseconds> ReadUptime(std::string_view proc = kProcRoot);

// The real filesystems of /proc/mounts in file order: pseudo and special
// types (proc, sysfs, tmpfs, cgroup, squashfs, ...) are left out, as are
// mount points below /proc, /sys, /dev, /run and /snap (a plain prefix test),
// a device already listed (a bind mount; "overlay" may repeat), and mount
// points whose statistics cannot be read or that have no blocks. The device
// and mount point are decoded from the file's octal escapes ("\040" for a
// blank), so a mount point with a blank is listed with its real path. Fails
// only when /proc/mounts cannot be read.
Result<std::vector<Filesystem>> ReadFilesystems(std::string_view proc = kProcRoot);

// JSON objects, fields in declaration order with the API's keys:
// Load: load1, load5, load15, running, total, cpus. Memory: total, free,
// available, buffers, cached, swap_total, swap_free. CPUInfo: model, cores,
// mhz. Filesystem: device, mount, type, total, used, available, percent,
// inode_total, inode_used. Whole floating values are written without a
// fraction ("0", not "0.0").
void to_json(nlohmann::ordered_json& j, const Load& v);
void to_json(nlohmann::ordered_json& j, const Memory& v);
void to_json(nlohmann::ordered_json& j, const CPUInfo& v);
void to_json(nlohmann::ordered_json& j, const Filesystem& v);

namespace internal {
// Up to `cap` bytes of a file ("open <path>: ...", "read <path>: ...").
Result<std::string> ReadFileCapped(const std::string& path, size_t cap);
// proc + "/" + rel.
std::string ProcPath(std::string_view proc, std::string_view rel);
// The text with /proc/mounts' octal escapes (a backslash and three octal
// digits) decoded; other text is kept.
std::string UnescapeMount(std::string_view s);
// The white-space separated fields of the text.
std::vector<std::string_view> Fields(std::string_view s);
// Calls `fn` for each line-feed separated line (a last line without one
// counts).
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& fn);
// Decimal numbers of /proc files; 0 when the whole text is not one.
double ParseFloatOr0(std::string_view s);
// A JSON number as Go writes a float: a whole value as an integer.
void SetJSONFloat(nlohmann::ordered_json& j, double v);
}  // namespace internal

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_SYSINFO_H_
