/*
 * Runs real programs through DefaultRunner() and checks the RunResult, the streamed output and the
 * processes left behind. Small shell scripts stand for most commands, and the /proc helpers tell
 * whether a background grandchild outlived its run. Where a test must act during a run, a second
 * thread cancels a token or feeds a pipe while the test thread sits in Wait. Timing checks use
 * wide bounds, such as 5 seconds against a 30 second sleep. The last tests exercise CancelToken
 * alone and the fake runner installed in place of the real one.
 */
#include "internal/platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/tempdir.h"

namespace zorvik::platform {
namespace {

using namespace std::chrono_literals;
using zorvik::testing::ReadFileOrEmpty;
using zorvik::testing::TempDir;

Cmd Sh(std::string script) {
  Cmd c;
  c.path = "/bin/sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// An empty text stands for "no error", so a table row can name success and failure in one field.
std::string ErrText(const RunResult& r) { return r.err ? r.err->message() : ""; }

// True while `pid` names a live process. A process that died but waits for a
// parent that never reaps it (a zombie) counts as gone.
bool Alive(pid_t pid) {
  // A missing stat file means the process has ended and been reaped.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  if (!f) return false;
  std::string line;
  std::getline(f, line);
  // The program name sits in parentheses and may itself hold ")", so the last one is searched for.
  // In "12 (a) b) S 1" that is the one after "b", and the state letter follows two characters
  // later.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// Polls because a signalled grandchild dies and is reaped on its own schedule, not at the moment
// Wait returns. The final look after the loop still counts a process that ended during the last
// sleep.
bool WaitGone(pid_t pid, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (!Alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return !Alive(pid);
}

// Waits until `path` holds a line and returns it as a pid.
pid_t WaitPidFile(const std::string& path) {
  // Waits about 5 seconds at most (500 times 10 ms). The shell creates the file before echo writes
  // to it, so the closing newline is what shows that the number is complete. On giving up the
  // result is 0, which no child process can have as its pid.
  for (int i = 0; i < 500; ++i) {
    std::string s = ReadFileOrEmpty(path);
    if (!s.empty() && s.back() == '\n') return static_cast<pid_t>(std::stol(s));
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST(ProcessRun, ExitStatusAndStartFailure) {
  struct Case {
    std::string path;
    std::vector<std::string> args;
    bool started;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"/bin/true", {}, true, 0, ""},
      {"/bin/false", {}, true, 1, "exit status 1"},
      {"/bin/sh", {"-c", "exit 3"}, true, 3, "exit status 3"},
      {"/nonexistent/tool",
       {},
       false,
       -1,
       "fork/exec /nonexistent/tool: no such file or directory"},
      {"true", {}, true, 0, ""},  // no "/": looked up in PATH
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Cmd cmd;
    cmd.path = c.path;
    cmd.args = c.args;
    RunResult r = DefaultRunner().Run(cmd);
    EXPECT_EQ(r.started, c.started);
    // A program that never started keeps the -1 that RunResult begins with, so it cannot be
    // mistaken for exit status 0.
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(ErrText(r), c.err);
    EXPECT_EQ(r.ok(), c.err.empty());
    // A program that failed is a fault; a start failure carries its errno.
    if (r.err) EXPECT_EQ(r.err->Is(kFault), c.started);
    if (r.err) EXPECT_EQ(r.err->Errno() != 0, !c.started);
  }
}

TEST(ProcessRun, KilledBySignal) {
  // "$$" is the shell's own pid, so the main process itself dies by the signal and there is no
  // exit status to report.
  RunResult r = DefaultRunner().Run(Sh("kill -9 $$"));
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(ErrText(r), "signal: killed");
  EXPECT_TRUE(r.err->Is(kFault));
  EXPECT_FALSE(r.timed_out);
}

TEST(ProcessRun, CombinedAndSeparateOutput) {
  // In the first run both streams go to one place, so the lines must keep the order in which they
  // were written. Once separated, each stream keeps its own order but "err" no longer has a
  // position between the other two.
  Cmd cmd = Sh("echo out; echo err >&2; echo out2");
  RunResult r = DefaultRunner().Run(cmd);
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.output, "out\nerr\nout2\n");
  EXPECT_EQ(r.error_output, "");

  cmd.separate_stderr = true;
  r = DefaultRunner().Run(cmd);
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.output, "out\nout2\n");
  EXPECT_EQ(r.error_output, "err\n");
}

TEST(ProcessRun, Stdin) {
  Cmd cmd;
  cmd.path = "/bin/cat";
  // No stdin: the null device, so cat ends at once.
  RunResult r = DefaultRunner().Run(cmd);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "");

  // The explicit length 11 keeps the zero byte and what follows it; built from the bare literal
  // the string would end after "hello".
  cmd.stdin_data = std::string("hello\0world", 11);
  r = DefaultRunner().Run(cmd);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, std::string("hello\0world", 11));

  // More than any pipe buffer in both directions at once: no deadlock.
  std::string big(3 << 20, 'x');
  // Marks every 1000th byte so that lost or shifted blocks show up, which a run of equal bytes
  // would hide. At index 1000 the letter is 'm', since 1000 % 26 is 12.
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
  cmd.stdin_data = big;
  r = DefaultRunner().Run(cmd);
  EXPECT_TRUE(r.ok());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB.
  EXPECT_TRUE(r.output == big);

  // A command that never reads its input: the unread rest is dropped and the
  // panel gets no SIGPIPE.
  Cmd t;
  t.path = "/bin/true";
  t.stdin_data = big;
  r = DefaultRunner().Run(t);
  EXPECT_TRUE(r.ok()) << ErrText(r);
}

// A descriptor as standard input, fed by the caller's own thread while the
// poll loop drains the output: more than a pipe holds in both directions, and
// a cancel while the feeder still waits to write ends the run (the feeder then sees
// its pipe closed, not a hang).
TEST(ProcessRun, StreamedStdinDescriptor) {
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);

  // Takes the command by value; the copy's token still shares its state with the caller's. The
  // flag is written by the feeder thread and may be read by the caller because the feeder is
  // joined before the return.
  auto run = [&](Cmd cmd, bool cancel_midway, bool* feeder_failed) {
    int p[2];
    // Close-on-exec matters for the write end: if the child held a copy of it, cat would never see
    // the end of its input.
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    cmd.stdin_fd = p[0];
    auto proc = DefaultRunner().Start(cmd);
    EXPECT_TRUE(proc.has_value());
    // With this copy of the read end gone, the child holds the remaining one. When the child dies,
    // a blocked write then fails instead of waiting forever on a pipe that still has a reader.
    close(p[0]);
    std::thread feeder([&, w = p[1]] {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      // A write to a pipe without readers raises SIGPIPE in the writing thread, which by default
      // ends the whole test program. With the signal blocked here, write returns -1 and the loop
      // records the failure.
      pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
      size_t off = 0;
      while (off < big.size()) {
        ssize_t n = write(w, big.data() + off, std::min<size_t>(65536, big.size() - off));
        if (n <= 0) {
          *feeder_failed = true;
          break;
        }
        off += static_cast<size_t>(n);
      }
      // Closing the write end is what tells cat that the input is over; without it the run, which
      // has no time limit, would not finish.
      close(w);
    });
    std::thread canceler;
    if (cancel_midway) {
      canceler = std::thread([&] {
        // The delay gives the feeder time to fill the pipe and block in write, the state this case
        // is about.
        std::this_thread::sleep_for(200ms);
        cmd.cancel.Cancel();
      });
    }
    // Wait has to come before the join, because it drains the output. Joining first would
    // deadlock: cat would block on its full output pipe, stop reading, and leave the feeder stuck.
    RunResult r = (*proc)->Wait();
    feeder.join();
    if (canceler.joinable()) canceler.join();
    return r;
  };

  Cmd cat;
  cat.path = "/bin/cat";
  std::string got;
  // The callback runs on the thread that calls Wait, here the test's own, so the string needs no
  // lock.
  cat.on_output = [&](std::string_view c) { got.append(c); };
  bool failed = false;
  RunResult r = run(cat, false, &failed);
  EXPECT_TRUE(r.ok()) << ErrText(r);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(got == big);

  // A command that never reads, cancelled while the feeder waits on the full
  // pipe.
  Cmd slow;
  slow.path = "/bin/sleep";
  slow.args = {"30"};
  slow.cancel = CancelToken::Make();
  slow.kill_grace = 100ms;
  failed = false;
  r = run(slow, true, &failed);
  EXPECT_TRUE(r.canceled);
  EXPECT_TRUE(failed);
}

TEST(ProcessRun, EnvironmentAndDirectory) {
  TempDir tmp;
  Cmd cmd;
  cmd.path = "/usr/bin/env";
  // The name A occurs twice: the later value wins and keeps its later position, hence "B=2" comes
  // before "A=3" in the expected output.
  cmd.env = std::vector<std::string>{"A=1", "B=2", "A=3"};
  cmd.extra_env = {"C=4"};
  RunResult r = DefaultRunner().Run(cmd);
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.output, "B=2\nA=3\nC=4\n");

  // Inherited environment, an extra entry replacing an inherited one.
  setenv("ZORVIK_PROCESS_TEST", "old", 1);
  cmd = Sh("echo \"$ZORVIK_PROCESS_TEST\"; pwd");
  cmd.extra_env = {"ZORVIK_PROCESS_TEST=new"};
  // Symbolic links are resolved first, so that the directory printed by pwd can be compared as
  // text. realpath allocates its result, which is freed once cmd.dir holds a copy.
  char* real = realpath(tmp.path().c_str(), nullptr);
  cmd.dir = real;
  free(real);
  r = DefaultRunner().Run(cmd);
  // Removed before the first ASSERT, which would leave the function on failure and let the
  // variable leak into later tests.
  unsetenv("ZORVIK_PROCESS_TEST");
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.output, "new\n" + cmd.dir + "\n");

  // A directory that cannot be entered counts as a start failure, and the error names the
  // directory rather than the program.
  cmd.dir = tmp.Path("missing");
  r = DefaultRunner().Run(cmd);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(ErrText(r), "chdir " + cmd.dir + ": no such file or directory");
}

TEST(ProcessRun, OutputCap) {
  Cmd cmd =
      Sh("i=0; while [ $i -lt 200 ]; do echo 0123456789012345678901234567890123456789; "
         "i=$((i+1)); done");
  // The script prints 200 lines of 41 bytes (40 digits and a newline), 8200 in all. The first 100
  // are kept, and the run still succeeds because the rest is read and dropped.
  cmd.output_cap = 100;
  RunResult r = DefaultRunner().Run(cmd);
  EXPECT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.output.size(), 100u);
  EXPECT_TRUE(r.truncated);

  cmd.output_cap = 0;
  r = DefaultRunner().Run(cmd);
  EXPECT_EQ(r.output.size(), 200u * 41);
  EXPECT_FALSE(r.truncated);

  // By default a program printing four times the cap pins only the cap: the
  // rest is read and dropped, and the kept text grows no further.
  cmd = Sh("head -c " + std::to_string(4 * kDefaultOutputCap) + " /dev/zero");
  r = DefaultRunner().Run(cmd);
  EXPECT_TRUE(r.ok()) << ErrText(r);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.output.size(), kDefaultOutputCap);
  // The size alone would not show memory reserved beyond the cap; twice the cap leaves room for a
  // string that grows by doubling.
  EXPECT_LE(r.output.capacity(), 2 * kDefaultOutputCap);
}

TEST(ProcessRun, StreamToCallbackAndFd) {
  Cmd cmd = Sh("head -c 20000 /dev/zero | tr '\\0' y; echo; echo err >&2");
  std::string got;
  size_t biggest = 0;
  int chunks = 0;
  cmd.on_output = [&](std::string_view c) {
    got.append(c);
    biggest = std::max(biggest, c.size());
    ++chunks;
  };
  RunResult r = DefaultRunner().Run(cmd);
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(got, std::string(20000, 'y') + "\nerr\n");
  EXPECT_LE(biggest, 4096u);
  // The output has 20005 bytes: 20000 letters, a newline and the four bytes of "err" with its
  // newline. At 4096 bytes a chunk at most, that takes five or more calls.
  EXPECT_GE(chunks, 5);

  TempDir tmp;
  std::string log = tmp.Path("out.log");
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  Cmd f = Sh("echo to-file; echo err >&2");
  f.output_fd = fd;
  r = DefaultRunner().Run(f);
  close(fd);
  ASSERT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(ReadFileOrEmpty(log), "to-file\nerr\n");
}

TEST(ProcessRun, TimeLimitKillsTheGroup) {
  TempDir tmp;
  std::string pidfile = tmp.Path("pid");
  // The grandchild ignores SIGTERM, so only the SIGKILL after the grace ends it.
  Cmd cmd = Sh("(trap '' TERM; exec sleep 30) & echo $! > " + pidfile + "; echo started; wait");
  cmd.timeout = 300ms;
  cmd.kill_grace = 200ms;
  auto t0 = Clock::now();
  RunResult r = DefaultRunner().Run(cmd);
  auto took = Clock::now() - t0;
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.canceled);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err->Is(kTimedOut));
  // A time-out carries both identities, so callers may test for the limit itself or for a failed
  // program in general.
  EXPECT_TRUE(r.err->Is(kFault));
  EXPECT_EQ(r.err->message(), "time limit exceeded");
  EXPECT_EQ(r.output, "started\n");
  // The limit and the grace add up to half a second; 5 seconds leaves room for a slow machine yet
  // stays far below the sleep's 30.
  EXPECT_LT(took, 5s);
  pid_t grandchild = static_cast<pid_t>(std::stol(ReadFileOrEmpty(pidfile)));
  EXPECT_TRUE(WaitGone(grandchild, 1s)) << "grandchild " << grandchild << " still running";
}

TEST(ProcessRun, CancelKillsGrandchild) {
  TempDir tmp;
  std::string pidfile = tmp.Path("pid");
  Cmd cmd = Sh("sleep 30 & echo $! > " + pidfile + "; wait");
  cmd.cancel = CancelToken::Make();
  cmd.kill_grace = 200ms;
  // Uses Start and Wait separately, so that the grandchild is known to be running before the
  // cancel is sent.
  auto p = DefaultRunner().Start(cmd);
  ASSERT_TRUE(p) << p.error().message();
  pid_t grandchild = WaitPidFile(pidfile);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(Alive(grandchild));
  std::thread canceler([&] {
    std::this_thread::sleep_for(50ms);
    cmd.cancel.Cancel();
  });
  RunResult r = (*p)->Wait();
  canceler.join();
  EXPECT_TRUE(r.canceled);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err->Is(kCanceled));
  EXPECT_FALSE(r.err->Is(kFault));  // the caller's own cancel
  EXPECT_EQ(r.pid, (*p)->Pid());
  // The group was signalled before Wait returned.
  EXPECT_TRUE(WaitGone(grandchild, 1s)) << "grandchild " << grandchild << " still running";
  // The main process must have been reaped or be a zombie by now, as Alive counts both as gone.
  EXPECT_FALSE(Alive(r.pid));
}

TEST(ProcessRun, TokenStatesBeforeAndDuringRun) {
  // Already cancelled: nothing starts.
  CancelToken done = CancelToken::Make();
  done.Cancel();
  Cmd cmd;
  cmd.path = "/bin/true";
  cmd.cancel = done;
  RunResult r = DefaultRunner().Run(cmd);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(ErrText(r), "canceled");

  // The token's deadline ends a run that has no limit of its own; a parent's
  // cancel reaches a derived token.
  CancelToken parent = CancelToken::Make();
  cmd.path = "/bin/sleep";
  cmd.args = {"30"};
  // The 200 ms count from this call and not from the start of the program, since the token stores
  // a fixed point in time.
  cmd.cancel = parent.WithTimeout(200ms);
  cmd.kill_grace = 100ms;
  r = DefaultRunner().Run(cmd);
  EXPECT_TRUE(r.timed_out);
  // sleep does not catch SIGTERM, so it dies from the first signal and the SIGKILL after the grace
  // is not what ended it.
  EXPECT_EQ(r.signal, SIGTERM);

  // The deadline that passed on the earlier derived token left the parent untouched, so it can be
  // used again. Its cancel has to travel through two derived tokens, long before the 30 second
  // deadline.
  cmd.cancel = parent.Child().WithTimeout(30s);
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    parent.Cancel();
  });
  auto t0 = Clock::now();
  r = DefaultRunner().Run(cmd);
  t.join();
  EXPECT_TRUE(r.canceled);
  EXPECT_LT(Clock::now() - t0, 5s);
}

TEST(ProcessRun, DaemonHoldingThePipeDoesNotHoldTheRun) {
  TempDir tmp;
  std::string pidfile = tmp.Path("pid");
  // The background sleep inherits the write end of the output pipe, so end of file would come only
  // after 30 seconds. The run must instead end by output_grace, soon after the shell exits.
  Cmd cmd = Sh("sleep 30 & echo $! > " + pidfile + "; echo done");
  cmd.output_grace = 200ms;
  cmd.timeout = 20s;
  auto t0 = Clock::now();
  RunResult r = DefaultRunner().Run(cmd);
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_TRUE(r.ok()) << ErrText(r);
  EXPECT_EQ(r.output, "done\n");
  pid_t daemon = static_cast<pid_t>(std::stol(ReadFileOrEmpty(pidfile)));
  EXPECT_TRUE(Alive(daemon)) << "a normal end leaves what the command started alone";
  // The run leaves this process alone, so the test has to end it.
  kill(daemon, SIGKILL);
}

TEST(ProcessRun, CommandLine) {
  EXPECT_EQ(CommandLine("/usr/bin/systemctl", {"--no-pager", "status", "httpd"}),
            "/usr/bin/systemctl --no-pager status httpd");
  EXPECT_EQ(CommandLine("/bin/true", {}), "/bin/true");
}

TEST(CancelToken, Basics) {
  CancelToken none;
  none.Cancel();
  EXPECT_FALSE(none.Canceled());
  EXPECT_FALSE(none.Err());
  EXPECT_FALSE(none.Deadline());

  CancelToken root = CancelToken::Make();
  CancelToken child = root.Child();
  CancelToken timed = child.WithTimeout(1h);
  // Its deadline passes during the sleep below, while the longer one of the token it derives from
  // stays ahead.
  CancelToken shorter = timed.WithTimeout(1ms);
  EXPECT_TRUE(timed.Deadline());
  EXPECT_EQ(timed.WithTimeout(2h).Deadline(), timed.Deadline());  // keeps the earlier
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(shorter.Err());
  EXPECT_TRUE(shorter.Err()->Is(kTimedOut));
  // A passed deadline shows in Err but is not a cancel.
  EXPECT_FALSE(shorter.Canceled());

  int fired = 0;
  auto sub = timed.OnCancel([&] { ++fired; });
  int dropped = 0;
  {
    // The subscription dies with this block, so the later cancel must not reach its function.
    auto gone = timed.OnCancel([&] { ++dropped; });
  }
  // Cancelling in the middle of the chain shows the direction: tokens derived from this one
  // follow, while the root stays usable.
  child.Cancel();
  EXPECT_FALSE(root.Canceled());
  EXPECT_TRUE(child.Canceled());
  EXPECT_TRUE(timed.Canceled());
  EXPECT_TRUE(timed.Err()->Is(kCanceled));
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);
  child.Cancel();
  EXPECT_EQ(fired, 1);

  // Derived from a cancelled token, or subscribed after the cancel.
  EXPECT_TRUE(child.Child().Canceled());
  // The token is already cancelled, so the function runs inside this call and the count is 2 right
  // after it.
  auto late = child.OnCancel([&] { ++fired; });
  EXPECT_EQ(fired, 2);
}

TEST(FakeRunner, RecordsAndStreams) {
  FakeRunner fake([](const Cmd& c) {
    if (c.path == "/missing") {
      RunResult r;
      // started is left false, and together with err that makes the fake's Start fail rather than
      // Wait.
      r.err = Error("fork/exec /missing: no such file or directory");
      return r;
    }
    return FakeRunner::Exit(c.args.empty() ? 0 : 2, std::string(5000, 'z'));
  });
  // Declared after the fake, so it is destroyed first and the previous runner is back before the
  // fake goes away.
  ScopedRunner scoped(&fake);
  Cmd cmd;
  cmd.path = "/bin/x";
  RunResult r = DefaultRunner().Run(cmd);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output.size(), 5000u);

  cmd.args = {"a"};
  std::vector<size_t> sizes;
  cmd.on_output = [&](std::string_view c) { sizes.push_back(c.size()); };
  r = DefaultRunner().Run(cmd);
  EXPECT_EQ(ErrText(r), "exit status 2");
  // The 5000 bytes arrive as one full chunk of 4096 and the remaining 904.
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 904}));
  EXPECT_EQ(r.output, "");

  cmd.path = "/missing";
  r = DefaultRunner().Run(cmd);
  EXPECT_FALSE(r.started);

  auto cmds = fake.Commands();
  // The command whose start failed is recorded as well, making three.
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[1].args, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace zorvik::platform
