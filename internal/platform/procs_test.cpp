/*
 * Exercises the process listing, the owner lookup, signalling, the ancestry walk and the JSON
 * form. Most cases build a small imitation of /proc in a temporary directory and pass its path as
 * the `proc` argument, so times, memory and parents are known numbers. The listing cases hand
 * ListProcessesWith a callback in place of the sleep, and one of them rewrites the files there,
 * between the two samples. The live cases read the real /proc and signal `sleep` children that the
 * tests start and reap themselves.
 */
#include "internal/platform/procs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/tempdir.h"

// Handed to posix_spawn below, so the children inherit the test's environment.
extern char** environ;

namespace zorvik::platform::procs {
namespace {

using namespace std::chrono_literals;
using zorvik::testing::TempDir;

// A stat line with the fields the list reads; the others are filler.
std::string StatLine(int64_t pid, std::string_view name, std::string_view state, int64_t ppid,
                     uint64_t utime, uint64_t stime, uint64_t start) {
  // After ")": state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime cutime cstime priority nice threads itreal start ...
  return fmt::format("{} ({}) {} {} 1 1 0 -1 4194560 10 0 0 0 {} {} 0 0 20 0 1 0 {} 1000 200\n",
                     pid, name, state, ppid, utime, stime, start);
}

TEST(ProcsStat, Parse) {
  // The name itself holds ") (", so a parser that stopped at the first ")" would return "a" and
  // shift every later field.
  auto s = internal::parseStat(StatLine(42, "a) (b c", "R", 7, 11, 12, 1300));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Name, "a) (b c");
  EXPECT_EQ(s->State, "R");
  EXPECT_EQ(s->PPID, 7);
  EXPECT_EQ(s->UTime, 11u);
  EXPECT_EQ(s->STime, 12u);
  EXPECT_EQ(s->Start, 1300u);

  // Fields that do not parse read as 0.
  s = internal::parseStat("1 (x) S y 1 1 0 -1 4 10 0 0 0 u v 0 0 20 0 1 0 w");
  // This line has exactly 20 fields after the ")", the fewest that parse; the start time is the
  // last of them.
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->PPID, 0);
  EXPECT_EQ(s->UTime, 0u);
  EXPECT_EQ(s->Start, 0u);

  // The second and third texts carry enough fields, so they can fail only for their parentheses:
  // none at all, or in the wrong order.
  for (std::string_view bad : {
           std::string_view("1 (x) S 1 1 1 0 -1 4 10 0 0 0 1 1 0 0 20 0 1 0"),  // 19 fields
           std::string_view("1 x S 1 1 1 0 -1 4 10 0 0 0 1 1 0 0 20 0 1 0 5 6"),
           std::string_view("1 )x( S 1 1 1 0 -1 4 10 0 0 0 1 1 0 0 20 0 1 0 5 6"),
           std::string_view(""),
       }) {
    EXPECT_FALSE(internal::parseStat(bad).has_value()) << bad;
  }
}

// A /proc fixture: meminfo, uptime and one directory per process.
struct FakeProc {
  // Open to the tests, so that one can delete a process directory in mid-listing.
  TempDir dir;

  // The totals make for easy sums: 1000 kB is 1024000 bytes, and with an uptime of 1000 s a start
  // at tick 50000 lies 500 s back.
  FakeProc() {
    dir.WriteFile("meminfo", "MemTotal: 1000 kB\n");
    dir.WriteFile("uptime", "1000.00 50.00\n");
  }
  const std::string& path() const { return dir.path(); }
  // Writes the three files of one sleeping child of pid 1. Calling it for a pid that is already
  // there overwrites them.
  void Add(int64_t pid, std::string_view name, uint64_t utime, uint64_t start,
           std::string_view cmdline, uint64_t rss_pages) {
    std::string p = std::to_string(pid);
    dir.WriteFile(p + "/stat", StatLine(pid, name, "S", 1, utime, 0, start));
    dir.WriteFile(p + "/cmdline", cmdline);
    // The second number is the resident size in pages, so the expected bytes depend on the
    // machine's page size.
    dir.WriteFile(p + "/statm", fmt::format("900 {} 10 1 0 5 0\n", rss_pages));
  }
  // Replaces the stat file alone; cmdline and statm stay, so the command and memory hold while the
  // times move. Name, state and start change too, which lets a test tell the second sample from
  // the first.
  void SetTimes(int64_t pid, uint64_t utime) {
    std::string p = std::to_string(pid);
    dir.WriteFile(p + "/stat", StatLine(pid, "x", "R", 1, utime, 0, 0));
  }
};

// The pointer leads into `list` and is good only as long as the vector is alive and unchanged.
const Process* Find(const std::vector<Process>& list, int64_t pid) {
  for (const auto& p : list) {
    if (p.PID == pid) return &p;
  }
  return nullptr;
}

// Apart from 12 and 3, each entry breaks one condition: 0 is not above 0, "self" and "4x" are not
// whole numbers, and 77 is a plain file.
TEST(ProcsList, PIDsAreNumericDirectories) {
  TempDir dir;
  dir.MkdirAll("12");
  dir.MkdirAll("3");
  dir.MkdirAll("0");
  dir.MkdirAll("self");
  dir.MkdirAll("4x");
  dir.WriteFile("77", "not a directory");
  auto pids = internal::listPIDs(dir.path());
  ASSERT_TRUE(pids.has_value());
  // Directory order is up to the filesystem, so the result is sorted before the comparison.
  std::sort(pids->begin(), pids->end());
  EXPECT_EQ(*pids, (std::vector<int64_t>{3, 12}));

  EXPECT_FALSE(internal::listPIDs(dir.Path("missing")).has_value());
  EXPECT_FALSE(ListProcesses(1ms, dir.Path("missing")).has_value());
}

TEST(ProcsList, Fixture) {
  FakeProc proc;
  long page = sysconf(_SC_PAGESIZE);
  std::string long_cmd(301, 'x');
  proc.Add(10, "kworker/0:1 (odd) name", 0, 100, "", 0);  // kernel thread
  // The length is spelled out because a plain C string would end at the first zero byte. 17 counts
  // the 16 written bytes and the literal's own terminator, so three zeros trail the text, and none
  // may show up as a blank in the command.
  proc.Add(20, "sh", 0, 50000, std::string("sh\0-c\0echo  hi\0\0", 17), 25);
  proc.Add(30, "long", 0, 100, long_cmd, 50);
  proc.Add(40, "busy", 100, 100, "busy", 1);
  // Starts with 1000 ticks so that the later 10 is a drop, which no single process can produce.
  proc.Add(50, "reused", 1000, 100, "reused", 2);
  proc.Add(70, "gone", 0, 100, "gone", 1);
  std::chrono::nanoseconds slept{};
  // The lambda runs exactly where the real function would sleep: after the first reading of the
  // times and before the second.
  auto list = internal::ListProcessesWith(500ms, proc.path(), [&](std::chrono::nanoseconds d) {
    slept = d;
    proc.SetTimes(40, 150);  // 50 ticks in 0.5 s: one whole processor
    proc.SetTimes(50, 10);   // lower than before: another process now
    // Pid 60 exists only from here on, so it has no earlier time to compare with; it must still be
    // listed, with a CPU of 0.
    proc.Add(60, "new", 0, 100, "new", 3);
    std::filesystem::remove_all(proc.dir.Path("70"));
  });
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(slept, 500ms);

  // Only 40 used processor time. The others tie at 0 and fall back on their pages: 50 for pid 30,
  // 25 for 20, 3 for 60, 2 for 50 and 0 for 10.
  std::vector<int64_t> order;
  for (const auto& p : *list) order.push_back(p.PID);
  // CPU first, then resident memory, highest first; 70 vanished.
  EXPECT_EQ(order, (std::vector<int64_t>{40, 30, 20, 60, 50, 10}));

  const Process* busy = Find(*list, 40);
  EXPECT_DOUBLE_EQ(busy->CPU, 100);
  // The fixture began with S; the R comes from the second reading, so the listing reports the
  // later state.
  EXPECT_EQ(busy->State, "R");
  EXPECT_EQ(Find(*list, 50)->CPU, 0);
  EXPECT_EQ(Find(*list, 60)->CPU, 0);

  const Process* kthread = Find(*list, 10);
  // An empty cmdline falls back to the name from stat, with its inner parentheses kept.
  EXPECT_EQ(kthread->Command, "[kworker/0:1 (odd) name]");
  EXPECT_EQ(kthread->PPID, 1);
  EXPECT_EQ(kthread->State, "S");

  const Process* sh = Find(*list, 20);
  EXPECT_EQ(sh->Command, "sh -c echo  hi");
  EXPECT_EQ(sh->MemRSS, 25u * page);
  // With pages of 4096 bytes this is 102400 of 1024000 bytes, or 10 percent.
  EXPECT_DOUBLE_EQ(sh->MemPct, 25.0 * page / (1000 * 1024) * 100);
  EXPECT_EQ(sh->UID, getuid());
  EXPECT_EQ(sh->User, internal::userName(getuid()));
  // Booted 1000 s ago, started 500 s after boot.
  EXPECT_NEAR(sh->Elapsed, 500, 2);
  // The time itself depends on the clock and the time zone, so just the length and some separators
  // are compared.
  ASSERT_EQ(sh->Started.size(), 19u);
  EXPECT_EQ(sh->Started[4], '-');
  EXPECT_EQ(sh->Started[10], ' ');
  EXPECT_EQ(sh->Started[13], ':');

  // 301 bytes are one over the limit, the smallest input that is cut.
  EXPECT_EQ(Find(*list, 30)->Command, std::string(300, 'x') + "\u2026");
}

TEST(ProcsList, ZeroIntervalSamplesFor500ms) {
  FakeProc proc;
  proc.Add(5, "a", 0, 0, "a", 1);
  // A negative interval must take the same path as zero and not reach the sleep as it is.
  for (auto interval : {0ns, -3ns}) {
    std::chrono::nanoseconds slept{};
    auto list = internal::ListProcessesWith(interval, proc.path(),
                                            [&](std::chrono::nanoseconds d) { slept = d; });
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(slept, 500ms);
  }
}

TEST(ProcsList, MissingSideFilesKeepTheBasics) {
  TempDir dir;  // no meminfo, no uptime
  // Stat alone is enough for a process to be listed; the command falls back to the bracketed name
  // and the memory to 0.
  dir.WriteFile("9/stat", StatLine(9, "zombie", "Z", 4, 0, 0, 0));
  auto list = internal::ListProcessesWith(1ms, dir.path(), [](auto) {});
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Command, "[zombie]");
  EXPECT_EQ((*list)[0].MemRSS, 0u);
  // With no memory total the share must come out as 0, not as the NaN of 0 divided by 0, which
  // would fail this comparison.
  EXPECT_EQ((*list)[0].MemPct, 0);
}

TEST(ProcsUser, NamesAndUnknownIDs) {
  EXPECT_EQ(internal::userName(0), "root");
  // An id without an entry reads as its decimal text (and stays cached).
  EXPECT_EQ(internal::userName(3999999999u), "3999999999");
  // The second call asks for an id looked up just before, so the cached text must equal the fresh
  // one.
  EXPECT_EQ(internal::userName(3999999999u), "3999999999");
}

TEST(ProcsLive, ListsThisProcess) {
  auto list = ListProcesses(20ms);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  const Process* self = Find(*list, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->PPID, getppid());
  EXPECT_EQ(self->UID, getuid());
  EXPECT_FALSE(self->User.empty());
  // Ties the test to the name of its binary: renaming the test program breaks this line and the
  // owner test's comm check.
  EXPECT_NE(self->Command.find("zorvik_platform_test"), std::string::npos) << self->Command;
  EXPECT_GT(self->MemRSS, 0u);
  EXPECT_GE(self->Elapsed, 0);
  // Compares neighbours only, which is enough to prove the whole list is in falling order.
  for (size_t i = 1; i < list->size(); ++i) {
    EXPECT_GE((*list)[i - 1].CPU, (*list)[i].CPU);
  }
}

TEST(ProcsOwner, LiveAndMissing) {
  auto own = ProcessOwner(getpid());
  ASSERT_TRUE(own.has_value()) << own.error().message();
  EXPECT_EQ(own->UID, getuid());
  EXPECT_EQ(own->Name, "zorvik_platform");  // comm holds 15 bytes of the name

  // An empty directory stands for a /proc in which the pid does not exist.
  TempDir dir;
  auto missing = ProcessOwner(123, dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "stat " + dir.Path("123") + ": no such file or directory");

  // Writing this file creates directory 124 without a comm, which shows that the owner needs just
  // the directory and that a missing name is no error.
  dir.WriteFile("124/stat", "");
  auto no_comm = ProcessOwner(124, dir.path());
  ASSERT_TRUE(no_comm.has_value());
  EXPECT_EQ(no_comm->Name, "");
  dir.WriteFile("124/comm", "  nginx\n");
  EXPECT_EQ(ProcessOwner(124, dir.path())->Name, "nginx");
}

// To kill(2), 0 and negative numbers mean process groups or every process that may be signalled,
// and 1 is init, so none of them may get through.
TEST(ProcsKill, RefusesLowPIDs) {
  // Signal 0 sends nothing even if the check were missing.
  for (int64_t pid : {1, 0, -1, -5}) {
    auto r = KillProcess(pid, 0);
    ASSERT_FALSE(r.has_value()) << pid;
    EXPECT_EQ(r.error().message(), fmt::format("refusing to signal pid {}", pid));
  }
}

TEST(ProcsKill, SignalsAChildOfTheTest) {
  pid_t child;
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  ASSERT_TRUE(KillProcess(child, SIGTERM).has_value());
  int status = 0;
  // Reaping has to come before the probe below: an unreaped child is a zombie that still holds its
  // pid, and signal 0 to it would succeed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);

  // Reaped: the pid is gone (signal 0 only probes).
  auto r = KillProcess(child, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Errno(), ESRCH);
  EXPECT_EQ(r.error().message(), fmt::format("kill {}: no such process", child));
}

TEST(ProcsAncestry, FollowsParentsUpToPIDOne) {
  // 1 <- 10 <- 20 <- 30; 40's parent 50 has no stat; 60 is its own parent.
  TempDir dir;
  for (auto [pid, ppid] : {std::pair{1, 0}, {10, 1}, {20, 10}, {30, 20}, {40, 50}, {60, 60}}) {
    dir.WriteFile(std::to_string(pid) + "/stat", StatLine(pid, "x", "S", ppid, 0, 0, 0));
  }
  // The less obvious rows: 30 from 1 is true because the ancestor is compared before the walk
  // stops at pid 1; 10 from 10 is false because a process is not its own ancestor; 1 from 0 is
  // false although pid 1 names 0 as its parent; 99 has no stat at all; 60 loops on itself, so only
  // the step limit ends that walk.
  struct Case {
    int64_t pid, ancestor;
    bool want;
  } cases[] = {
      {30, 20, true}, {30, 10, true},  {30, 1, true},   {20, 30, false}, {10, 10, false},
      {1, 0, false},  {40, 10, false}, {99, 10, false}, {60, 10, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescendsFrom(c.pid, c.ancestor, dir.path()), c.want)
        << c.pid << " from " << c.ancestor;
  }

  pid_t child;
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  // The same walk on the real /proc, in both directions, between this test and a child it has just
  // started.
  EXPECT_TRUE(DescendsFrom(child, ::getpid()));
  EXPECT_FALSE(DescendsFrom(::getpid(), child));
  ASSERT_TRUE(KillProcess(child, SIGKILL).has_value());
  // Reaps the killed child so that no zombie outlives the test.
  waitpid(child, nullptr, 0);
}

TEST(ProcsJSON, KeysInOrder) {
  // The values are given in declaration order. The CPU of 0 must print as "0" and not "0.0", while
  // 0.5 keeps its fraction.
  Process p{12, 1, "root", 0, "S", 0, 4096, 0.5, "2024-01-02 03:04:05", 60, "init"};
  nlohmann::ordered_json j = p;
  EXPECT_EQ(j.dump(),
            R"({"pid":12,"ppid":1,"user":"root","uid":0,"state":"S","cpu":0,"rss":4096,)"
            R"("mem":0.5,"started":"2024-01-02 03:04:05","elapsed":60,"command":"init"})");
}

}  // namespace
}  // namespace zorvik::platform::procs
