// The host's processes, read from /proc, and signals to them. The namespace
// `procs` keeps this listing's Process apart from the runner's Process
// (process.h).
//
// Nothing runs a command. The only state kept between calls is a process-wide
// cache of user names by user id (a name that changes later keeps its cached
// text until restart). Every function may run concurrently.
#ifndef ZORVIK_INTERNAL_PLATFORM_PROCS_H_
#define ZORVIK_INTERNAL_PLATFORM_PROCS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/sysinfo.h"

namespace zorvik::platform::procs {

// One process.
struct Process {
  int64_t PID = 0;
  int64_t PPID = 0;
  // Owner's user name, the decimal uid when it has no name; "" when the owner
  // could not be read.
  std::string User;
  uint32_t UID = 0;
  std::string State;    // R, S, D, Z, ...
  double CPU = 0;       // percent of one processor over the sampling interval
  uint64_t MemRSS = 0;  // resident bytes
  double MemPct = 0;    // percent of total memory
  std::string Started;  // local time, "2006-01-02 15:04:05"
  int64_t Elapsed = 0;  // whole seconds since the start
  // The command line (zero bytes as blanks, cut at 300 bytes plus "…"), or
  // "[name]" when it has none (kernel threads, zombies).
  std::string Command;

  bool operator==(const Process&) const = default;
};

// Clock ticks per second of /proc's times (fixed, not asked of the system).
inline constexpr uint64_t kClockTicks = 100;
inline constexpr std::chrono::milliseconds kDefaultSample{500};
inline constexpr size_t kMaxCommand = 300;

// Lists every process: samples the processor times, sleeps `interval` (zero
// or less means 500 ms; no lock is held), then reads each process again. CPU
// is the share of one processor over the interval (0 for a process not seen
// in the first sample or whose pid was reused). Sorted by CPU, then resident
// memory, highest first. A process that ends meanwhile is left out. Fails only
// when /proc cannot be listed the first time.
Result<std::vector<Process>> ListProcesses(std::chrono::nanoseconds interval,
                                           std::string_view proc = kProcRoot);

// The owner of a process and its short name.
struct ProcessOwnerInfo {
  uint32_t UID = 0;  // the owner of /proc/PID
  std::string Name;  // /proc/PID/comm trimmed; "" when unreadable
};

// Fails ("stat <path>: ...") when /proc/PID cannot be examined.
Result<ProcessOwnerInfo> ProcessOwner(int64_t pid, std::string_view proc = kProcRoot);

// Whether `ancestor` is the parent, the parent's parent, ... of `pid` as the
// ppid fields of PROC/PID/stat tell: false for pid 1 or below, for a process
// whose stat cannot be read and for a chain that reaches pid 1 (or runs past
// 4096 steps) without meeting `ancestor`.
bool DescendsFrom(int64_t pid, int64_t ancestor, std::string_view proc = kProcRoot);

// Sends `signal` to `pid`. A pid of 1 or less fails with "refusing to signal
// pid <pid>" and sends nothing; a failed send gives "kill <pid>: <reason>"
// with its errno.
Result<void> KillProcess(int64_t pid, int signal);

// JSON object, fields in declaration order: pid, ppid, user, uid, state, cpu,
// rss, mem, started, elapsed, command.
void to_json(nlohmann::ordered_json& j, const Process& p);

namespace internal {

// The fields of /proc/PID/stat that the list uses.
struct Stat {
  std::string Name;  // between the first "(" and the last ")"
  std::string State;
  int64_t PPID = 0;
  uint64_t UTime = 0;  // clock ticks
  uint64_t STime = 0;
  uint64_t Start = 0;  // clock ticks since boot
};

// The directories of `proc` whose name is a decimal integer above 0, in
// directory order. Fails when `proc` cannot be listed.
Result<std::vector<int64_t>> listPIDs(std::string_view proc);
// Parses a stat file's text; nullopt when it has no "(...)" or fewer than 20
// fields after the ")". Fields that do not parse read as 0.
std::optional<Stat> parseStat(std::string_view text);
// parseStat of /proc/PID/stat; nullopt when unreadable.
std::optional<Stat> readStat(std::string_view proc, int64_t pid);
// The user name of `uid` from the system's user database, else the uid in
// decimal; cached process-wide.
std::string userName(uint32_t uid);
// ListProcesses with the pause between the samples done by `sleep` (tests
// change the fixture files there).
Result<std::vector<Process>> ListProcessesWith(
    std::chrono::nanoseconds interval, std::string_view proc,
    const std::function<void(std::chrono::nanoseconds)>& sleep);

}  // namespace internal

}  // namespace zorvik::platform::procs

#endif  // ZORVIK_INTERNAL_PLATFORM_PROCS_H_
