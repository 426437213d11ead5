/*
 * Reads the process table from a proc directory and signals single processes. A listing takes two
 * passes: the first notes each process's CPU ticks, and after a pause the second reads them again
 * and turns the difference into a percentage, adding owner, memory, command and start time.
 * Processes come and go meanwhile, so one whose stat file cannot be read is skipped, and other
 * unreadable details leave their field at its default. User names are kept in a cache shared by
 * all threads under user_mu.
 */
#include "internal/platform/procs.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "internal/base/strings.h"

namespace zorvik::platform::procs {
namespace {

using platform::internal::Fields;
using platform::internal::ProcPath;
using platform::internal::ReadFileCapped;
using platform::internal::SetJSONFloat;

constexpr size_t kStatCap = 64 * 1024;
// Enough of a command line to know whether it needs cutting.
constexpr size_t kCmdlineCap = 64 * 1024;

// An empty `file` gives the process's directory itself, without a trailing slash.
std::string PidPath(std::string_view proc, int64_t pid, std::string_view file) {
  std::string rel = std::to_string(pid);
  if (!file.empty()) {
    rel += '/';
    rel += file;
  }
  return ProcPath(proc, rel);
}

// Picks the process entries out of a proc directory, where names such as "self" also occur.
// Checking the digits first rules out signs and blanks, and a number too large to parse becomes 0
// and is refused. `out` is written only on success.
bool PositiveDecimal(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  int64_t v = ParseInt64(s).value_or(0);
  if (v <= 0) return false;
  *out = v;
  return true;
}

// "2006-01-02 15:04:05" in the local zone.
std::string FormatLocal(std::chrono::system_clock::time_point t) {
  // Rounded down first, because the standard lets to_time_t either round or truncate a finer time
  // point.
  std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The command of /proc/PID/cmdline: zero bytes as blanks, trailing blanks
// removed, cut to kMaxCommand bytes plus an ellipsis; "" when unreadable or
// empty.
std::string ReadCommand(std::string_view proc, int64_t pid) {
  auto raw = ReadFileCapped(PidPath(proc, pid, "cmdline"), kCmdlineCap);
  if (!raw) return "";
  std::string cmd = std::move(*raw);
  // Each argument normally ends in a zero byte, so "ls", "-l" is read with one at the end too; it
  // becomes a blank and is stripped by the loop below, leaving "ls -l".
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
  if (cmd.size() > kMaxCommand) {
    cmd.resize(kMaxCommand);
    cmd += "\u2026";
  }
  return cmd;
}

std::mutex user_mu;
std::unordered_map<uint32_t, std::string>& UserCache() {
  // Allocated once and never destroyed, so threads still running during program exit can use it.
  // Callers must hold user_mu for as long as they use the map.
  static auto* cache = new std::unordered_map<uint32_t, std::string>();
  return *cache;
}

std::optional<std::string> LookupUser(uint32_t uid) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when there is no fixed limit; 4096 is then the first guess.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd pw;
    struct passwd* res = nullptr;
    int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &res);
    // ERANGE means the entry did not fit. The buffer doubles and the look-up repeats until the
    // size reaches 1 MiB; after that the user counts as unknown.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A zero return code with a null result means that no such user exists.
    if (rc != 0 || res == nullptr) return std::nullopt;
    // The name points into `buf`, so it has to be copied before the buffer goes.
    return std::string(pw.pw_name);
  }
}

}  // namespace

namespace internal {

Result<std::vector<int64_t>> listPIDs(std::string_view proc) {
  std::string dir(proc);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(PathError("open", dir, errno));
  std::vector<int64_t> pids;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    int64_t pid;
    if (!PositiveDecimal(e->d_name, &pid)) continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report the entry type, so the directory has to be examined with
    // stat.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::stat(PidPath(proc, pid, "").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) pids.push_back(pid);
  }
  ::closedir(d);
  return pids;
}

// The name may hold blanks and parentheses, so it runs from the first "(" to the last ")". For "7
// (a b) c) S 1" it is "a b) c", and the fields are counted from the "S".
std::optional<Stat> parseStat(std::string_view text) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  auto f = Fields(text.substr(close + 1));
  // The list begins at the third field of the stat line, so index 11 is field 14 (user time), 12
  // is field 15 (system time) and 19 is field 22 (start time). Index 19 needs at least 20 entries.
  if (f.size() < 20) return std::nullopt;
  Stat s;
  s.Name = std::string(text.substr(open + 1, close - open - 1));
  s.State = std::string(f[0]);
  s.PPID = ParseInt64(f[1]).value_or(0);
  s.UTime = ParseUint64(f[11]).value_or(0);
  s.STime = ParseUint64(f[12]).value_or(0);
  s.Start = ParseUint64(f[19]).value_or(0);
  return s;
}

std::optional<Stat> readStat(std::string_view proc, int64_t pid) {
  auto text = ReadFileCapped(PidPath(proc, pid, "stat"), kStatCap);
  if (!text) return std::nullopt;
  return parseStat(*text);
}

std::string userName(uint32_t uid) {
  {
    std::lock_guard lock(user_mu);
    auto it = UserCache().find(uid);
    if (it != UserCache().end()) return it->second;
  }
  // The look-up runs outside the lock; a concurrent look-up of the same id
  // stores the same text.
  std::string name = LookupUser(uid).value_or(std::to_string(uid));
  std::lock_guard lock(user_mu);
  UserCache().emplace(uid, name);
  return name;
}

Result<std::vector<Process>> ListProcessesWith(
    std::chrono::nanoseconds interval, std::string_view proc,
    const std::function<void(std::chrono::nanoseconds)>& sleep) {
  // The interval is also the divisor of the CPU share below, so a zero must not get through.
  if (interval <= std::chrono::nanoseconds::zero()) interval = kDefaultSample;

  std::unordered_map<int64_t, uint64_t> sampled;
  for (int64_t pid : TRY(listPIDs(proc))) {
    if (auto st = readStat(proc, pid)) sampled[pid] = st->UTime + st->STime;
  }

  sleep(interval);

  Memory mem = ReadMemory(proc).value_or(Memory{});
  auto uptime = ReadUptime(proc).value_or(std::chrono::nanoseconds(0));
  // Read once after the pause, so that the boot time and each row's elapsed time refer to the same
  // moment.
  auto now = std::chrono::system_clock::now();
  auto boot = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(uptime);
  long page_size = sysconf(_SC_PAGESIZE);
  uint64_t page = page_size > 0 ? static_cast<uint64_t>(page_size) : 4096;
  double interval_secs = std::chrono::duration<double>(interval).count();

  std::vector<Process> out;
  for (int64_t pid : listPIDs(proc).value_or(std::vector<int64_t>{})) {
    auto st = readStat(proc, pid);
    if (!st) continue;
    Process p;
    p.PID = pid;
    p.PPID = st->PPID;
    p.State = st->State;
    // Kernel threads have an empty command line; the bracketed name stays in place for them and
    // for processes whose command line cannot be read.
    p.Command = "[" + st->Name + "]";

    uint64_t ticks = st->UTime + st->STime;
    // A process that appeared during the pause has no first sample. A count below the first one
    // points to a reused pid, and subtracting would wrap around to a huge number. Otherwise, with
    // kClockTicks at 100, 50 more ticks in half a second give 50 / 100 / 0.5 * 100 = 100 percent,
    // one full core.
    if (auto it = sampled.find(pid); it != sampled.end() && ticks >= it->second) {
      p.CPU = static_cast<double>(ticks - it->second) / kClockTicks / interval_secs * 100;
    }

    struct stat dir_st;
    if (::stat(PidPath(proc, pid, "").c_str(), &dir_st) == 0) {
      p.UID = dir_st.st_uid;
      p.User = userName(dir_st.st_uid);
    }

    if (auto statm = ReadFileCapped(PidPath(proc, pid, "statm"), kStatCap)) {
      auto f = Fields(*statm);
      if (f.size() >= 2) {
        // The second field counts resident pages: 300 pages of 4096 bytes are 1228800 bytes.
        p.MemRSS = ParseUint64(f[1]).value_or(0) * page;
        if (mem.Total > 0) {
          p.MemPct = static_cast<double>(p.MemRSS) / static_cast<double>(mem.Total) * 100;
        }
      }
    }

    if (std::string cmd = ReadCommand(proc, pid); !cmd.empty()) p.Command = std::move(cmd);

    // Start counts ticks since boot, and the integer division drops the fraction: 12345 ticks at
    // 100 a second become 123 seconds.
    auto started = boot + std::chrono::seconds(st->Start / kClockTicks);
    p.Started = FormatLocal(started);
    // Rounded down like the printed start time, so that the two fields agree.
    p.Elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                    now - std::chrono::floor<std::chrono::seconds>(started))
                    .count();
    out.push_back(std::move(p));
  }

  // The busiest come first and memory decides between equal CPU shares; rows equal in both have no
  // fixed order.
  std::sort(out.begin(), out.end(), [](const Process& a, const Process& b) {
    if (a.CPU != b.CPU) return a.CPU > b.CPU;
    return a.MemRSS > b.MemRSS;
  });
  return out;
}

}  // namespace internal

Result<std::vector<Process>> ListProcesses(std::chrono::nanoseconds interval,
                                           std::string_view proc) {
  return internal::ListProcessesWith(
      interval, proc, [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
}

Result<ProcessOwnerInfo> ProcessOwner(int64_t pid, std::string_view proc) {
  std::string dir = PidPath(proc, pid, "");
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Fail(PathError("stat", dir, errno));
  ProcessOwnerInfo info;
  info.UID = st.st_uid;
  // A process that ends after the stat call, or an unreadable file, still yields the owner, with
  // the name left empty.
  if (auto comm = ReadFileCapped(PidPath(proc, pid, "comm"), kStatCap)) {
    info.Name = TrimSpaceCopy(*comm);
  }
  return info;
}

bool DescendsFrom(int64_t pid, int64_t ancestor, std::string_view proc) {
  // Climbs one parent at a time, so a process is not its own descendant. The parents are read one
  // after another while the table changes, and the step limit guarantees an end even if reused
  // pids were to form a loop.
  for (int steps = 0; pid > 1 && steps < 4096; steps++) {
    std::optional<internal::Stat> st = internal::readStat(proc, pid);
    if (!st) return false;
    if (st->PPID == ancestor) return true;
    pid = st->PPID;
  }
  return false;
}

Result<void> KillProcess(int64_t pid, int signal) {
  // To kill, 0 means the caller's own group, -1 every process it may signal, and other negative
  // numbers a group; 1 is init.
  if (pid <= 1) return Fail(Errorf("refusing to signal pid {}", pid));
  // The cast below would cut a larger number down to another process's pid: 4294967298 would
  // become 2. Such a pid cannot exist, so the answer is the one kill gives for a missing process.
  if (pid > INT32_MAX) return Fail(PathError("kill", std::to_string(pid), ESRCH));
  if (::kill(static_cast<pid_t>(pid), signal) != 0) {
    return Fail(PathError("kill", std::to_string(pid), errno));
  }
  return Ok();
}

void to_json(nlohmann::ordered_json& j, const Process& p) {
  // Starts from an empty object; ordered_json keeps the keys in the order in which they are
  // assigned below.
  j = nlohmann::ordered_json::object();
  j["pid"] = p.PID;
  j["ppid"] = p.PPID;
  j["user"] = p.User;
  j["uid"] = p.UID;
  j["state"] = p.State;
  SetJSONFloat(j["cpu"], p.CPU);
  j["rss"] = p.MemRSS;
  SetJSONFloat(j["mem"], p.MemPct);
  j["started"] = p.Started;
  j["elapsed"] = p.Elapsed;
  j["command"] = p.Command;
}

}  // namespace zorvik::platform::procs
