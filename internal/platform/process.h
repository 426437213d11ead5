// The one way this system runs programs.
//
// Every command is started with posix_spawn from an argument vector (never a
// shell string built from input) in a process group of its own. Its exit, its
// output and its stdin are served by one poll loop over a pidfd and the pipes.
// A time limit or a cancel ends the whole group: SIGTERM to the group, then
// SIGKILL to the group after a short grace. The main process stays a zombie
// until the run is over, so its pid (the group's id) cannot be reused while
// the group is being signalled.
//
// Code that runs commands takes them through a `Runner` (DefaultRunner() in
// production); tests swap in a FakeRunner with SetRunnerForTesting.
//
// Executables: every path comes from a `_bin` setting of the configuration
// (an absolute path, read at the moment of use from internal/da/paths.h, e.g.
// da::SystemctlBin()). This library does not read the settings itself: the
// caller passes the path, so tests point it at a fake script.
#ifndef ZORVIK_INTERNAL_PLATFORM_PROCESS_H_
#define ZORVIK_INTERNAL_PLATFORM_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::platform {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// Identities of the run errors that are not an exit status.
inline constexpr ErrorId kTimedOut{"time limit exceeded"};
inline constexpr ErrorId kCanceled{"canceled"};

// ---------------------------------------------------------------------------
// CancelToken: the caller's cancellation (a request that went away, a job that
// was cancelled) and optionally a deadline, in the manner of a Go context.
// A token is a cheap handle to shared state; copies observe the same state.
// A default-constructed token is never cancelled and has no deadline.
class CancelToken {
 public:
  struct State;  // shared by the copies of one token

  CancelToken();

  // A fresh, independent token that can be cancelled.
  static CancelToken Make();
  // A token cancelled when this one is (or by its own Cancel), whose deadline
  // is the earlier of this token's and now + `timeout`.
  CancelToken WithTimeout(Duration timeout) const;
  // A token cancelled when this one is (or by its own Cancel), same deadline.
  CancelToken Child() const;

  // Cancels the token and every token derived from it. Idempotent; safe from
  // any thread. Cancelling a default-constructed token does nothing.
  void Cancel() const;
  // True after Cancel (here or on an ancestor). A passed deadline does not
  // count here; see Err.
  bool Canceled() const;
  // The deadline, if any.
  std::optional<Clock::time_point> Deadline() const;
  // kCanceled after a cancel, kTimedOut once the deadline has passed, else
  // nothing.
  std::optional<Error> Err() const;

  // Runs `fn` once when the token is cancelled (at once, on this thread, when
  // it already is). `fn` runs under the token's lock: it must be short and
  // must not touch this token. Dropping the Subscription unregisters `fn`;
  // after its destructor returns `fn` is not running and never runs.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

   private:
    friend class CancelToken;
    void Reset();
    std::shared_ptr<State> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Subscription OnCancel(std::function<void()> fn) const;

 private:
  explicit CancelToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;  // null: never cancelled, no deadline
};

// The bytes of a captured stream kept by default. The outputs that are read
// whole (statuses, versions, package lists, crontabs, key files, git refs)
// stay far below it; a chatty or hostile program pins no more than this per
// run. Output that may legitimately be larger streams (on_output, output_fd)
// or sets its own cap.
inline constexpr size_t kDefaultOutputCap = 4 << 20;

// ---------------------------------------------------------------------------
// Cmd: one command to run.
struct Cmd {
  // The executable: an absolute path (the value of a `_bin` setting). A path
  // without "/" is looked up in the panel's PATH.
  std::string path;
  // The arguments, without argv[0] (which is `path`).
  std::vector<std::string> args;
  // Working directory; "" keeps the panel's.
  std::string dir;
  // The environment: nullopt inherits the panel's; otherwise exactly these
  // "NAME=value" entries. `extra_env` entries are appended in both cases;
  // when a name occurs twice the later entry wins.
  std::optional<std::vector<std::string>> env;
  std::vector<std::string> extra_env;
  // Standard input: nullopt is /dev/null; a value (even empty) is fed through
  // a pipe, which is closed after the last byte.
  std::optional<std::string> stdin_data;
  // Or: when >= 0 (and stdin_data is nullopt), the child's standard input is
  // this descriptor, typically the read end of a pipe that another thread of
  // the caller feeds while the run's poll loop drains the output. The caller
  // keeps ownership and closes its copy after Start; the write end must be
  // close-on-exec so it does not reach the child.
  int stdin_fd = -1;

  // Output. By default standard output and standard error go together into
  // RunResult::output. With `separate_stderr` standard error goes into
  // RunResult::error_output instead.
  bool separate_stderr = false;
  // Bytes kept per captured stream; the rest is read and dropped
  // (RunResult::truncated). 0 means no cap.
  size_t output_cap = kDefaultOutputCap;
  // Streaming instead of capture: when set, standard output (with standard
  // error unless separated) is handed to `on_output` in chunks of at most
  // 4096 bytes as it arrives, on the thread that waits, and not captured.
  std::function<void(std::string_view chunk)> on_output;
  // Or: when >= 0, the child's standard output (and standard error unless
  // separated) is this descriptor itself (for example a log file); nothing is
  // captured. The caller keeps ownership of the descriptor.
  int output_fd = -1;

  // Time limit counted from the start; zero means none. The run also ends at
  // the token's deadline and on its cancel.
  Duration timeout{0};
  CancelToken cancel;
  // Time between SIGTERM and SIGKILL to the group on time-out or cancel.
  Duration kill_grace = std::chrono::seconds(2);
  // After the main process has exited normally, output is still read for at
  // most this long; a grandchild (a daemon it started) that keeps the pipe
  // open does not hold the run. The leftover processes are not signalled.
  Duration output_grace = std::chrono::seconds(2);
};

// The command line as previews, logs and errors show it: path, then each
// argument, joined by single blanks, not quoted.
std::string CommandLine(const Cmd& cmd);
std::string CommandLine(std::string_view path, const std::vector<std::string>& args);

// The environment a command starts with: `env` (or the panel's own) with
// `extra_env` after it, a later entry of a name replacing earlier ones; each
// name keeps the position of its last entry.
std::vector<std::string> CommandEnv(const Cmd& cmd);

// RunResult: how a run ended.
struct RunResult {
  std::string output;        // captured standard output (+ standard error)
  std::string error_output;  // captured standard error with separate_stderr
  bool truncated = false;    // a captured stream passed output_cap

  bool started = false;    // false: the program could not be started
  pid_t pid = 0;           // the main process (also the group's id)
  bool exited = false;     // the main process exited (exit_code is valid)
  int exit_code = -1;      // its exit status; -1 when it did not exit
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // the time limit or the token's deadline ended it
  bool canceled = false;   // the token's cancel ended it

  // Nothing when the main process exited with status 0 and the run was not
  // ended by time-out or cancel. Otherwise, in this order of precedence:
  // the start failure ("fork/exec /bin/x: no such file or directory"),
  // kCanceled ("canceled"), kTimedOut ("time limit exceeded"), the signal
  // ("signal: killed"), the exit status ("exit status 3"). The last three
  // are tagged kFault: a program that failed is not the caller's mistake.
  std::optional<Error> err;

  bool ok() const { return !err.has_value(); }
};

// A started process. Wait() must be called once; a Process destroyed before
// that kills its group with SIGKILL and reaps it.
class Process {
 public:
  virtual ~Process() = default;
  // The main process's pid, also its process group id.
  virtual pid_t Pid() const = 0;
  // Serves stdin and output, enforces the time limit and cancel, and returns
  // when the main process has ended and its output is read (see
  // Cmd::output_grace). Returns no earlier than the group's kill on time-out
  // or cancel, so a reported end never leaves the command running.
  virtual RunResult Wait() = 0;
};

// The seam: everything that runs commands takes them through a Runner.
class Runner {
 public:
  virtual ~Runner() = default;
  // Starts the command; the error is the start failure
  // ("fork/exec /bin/x: no such file or directory").
  virtual Result<std::unique_ptr<Process>> Start(const Cmd& cmd) = 0;
  // Whether Start could start the program at `path` (an absolute path): it
  // exists as a regular file the caller may execute. Errors: "fork/exec
  // <path>: <reason>", the text Start fails with. Lets a caller refuse a
  // batch of commands before the first runs.
  virtual Result<void> CanStart(const std::string& path) const;
  // Start and Wait. A start failure comes back as a result with started
  // false and err set.
  RunResult Run(const Cmd& cmd);
};

// The real runner (posix_spawn, process groups, pidfd). Stateless and
// thread-safe.
class PosixRunner : public Runner {
 public:
  Result<std::unique_ptr<Process>> Start(const Cmd& cmd) override;
};

// The process-wide runner: a PosixRunner unless a test replaced it.
Runner& DefaultRunner();
// Replaces the process-wide runner (nullptr restores the real one) and
// returns the previous replacement. Tests only; the runner must outlive its
// use.
Runner* SetRunnerForTesting(Runner* runner);

// A fake runner for tests: records every command and answers each with
// `handler` (default: exit status 0, no output). A handler result with
// `started` false and `err` set is a start failure (Start returns the error);
// any other result is what Wait returns. When the command streams, the fake
// process hands the result's output to on_output in chunks of at most 4096
// bytes instead. Thread-safe.
class FakeRunner : public Runner {
 public:
  using Handler = std::function<RunResult(const Cmd&)>;
  explicit FakeRunner(Handler handler = nullptr);
  Result<std::unique_ptr<Process>> Start(const Cmd& cmd) override;
  // Every program can start (the handler answers for it).
  Result<void> CanStart(const std::string& path) const override;

  // Copies of the commands started so far, in order.
  std::vector<Cmd> Commands() const;

  // Results for handlers: exit status `code` with `output`.
  static RunResult Exit(int code, std::string output = "");

 private:
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<Cmd> commands_;
};

// Installs a runner for the life of a test scope.
class ScopedRunner {
 public:
  explicit ScopedRunner(Runner* runner) : prev_(SetRunnerForTesting(runner)) {}
  ~ScopedRunner() { SetRunnerForTesting(prev_); }
  ScopedRunner(const ScopedRunner&) = delete;
  ScopedRunner& operator=(const ScopedRunner&) = delete;

 private:
  Runner* prev_;
};

// Output text together with the run error, the shape of the short-command
// helpers (Systemctl, RunAsUser).
struct CommandOutput {
  std::string output;
  std::optional<Error> err;
  bool ok() const { return !err.has_value(); }
};

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_PROCESS_H_
