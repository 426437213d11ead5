/*
 * Starts external commands in their own process group, feeds and collects their standard streams,
 * and ends them on cancellation or timeout. PosixRunner::Start turns a Cmd into a spawned child
 * and hands the pipe ends to a PosixProcess, whose Wait runs one poll loop over the pipes, the
 * child's exit and the cancel signal until it can build a RunResult. A CancelToken is a shared
 * state in a tree: cancelling it runs its callbacks and then cancels its descendants, whereas
 * deadlines fire nothing and have to be looked at by whoever waits. DefaultRunner picks the real
 * runner or one set for testing, such as FakeRunner, which records commands and answers from a
 * handler.
 */
#include "internal/platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <string_view>
#include <utility>

#include "internal/platform/workers.h"

extern char** environ;

namespace zorvik::platform {

// ---------------------------------------------------------------------------
// CancelToken

struct CancelToken::State {
  std::mutex mu;
  bool canceled = false;
  std::optional<Clock::time_point> deadline;
  uint64_t next_id = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  std::vector<std::weak_ptr<State>> children;
  // Keeps the chain up to the root alive while this token lives, so that a
  // dropped intermediate token does not cut a descendant off its ancestors.
  std::shared_ptr<State> parent;
};

namespace {

// Only the first call does anything; later ones return at the flag. Callbacks run on the
// cancelling thread with the mutex held, so they must be short and must not touch the same token,
// which would lock the mutex twice.
void CancelState(const std::shared_ptr<CancelToken::State>& s) {
  std::vector<std::weak_ptr<CancelToken::State>> children;
  {
    std::lock_guard lock(s->mu);
    if (s->canceled) return;
    s->canceled = true;
    // Callbacks run under the lock so that a Subscription being dropped
    // waits for a running callback.
    for (auto& [id, fn] : s->callbacks) fn();
    s->callbacks.clear();
    children.swap(s->children);
  }
  // Children are cancelled outside the parent's lock: the last reference to
  // a child may go here, and its destruction must not need the parent.
  for (auto& w : children) {
    if (auto c = w.lock()) CancelState(c);
  }
}

// Makes a child whose deadline is the earlier of its parent's and the given one: with a parent due
// in 5 s, a request for 30 s still ends in 5 s. Without a parent it makes a fresh root.
std::shared_ptr<CancelToken::State> Derive(const std::shared_ptr<CancelToken::State>& parent,
                                           std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<CancelToken::State>();
  if (!parent) {
    child->deadline = deadline;
    return child;
  }
  child->parent = parent;
  // The flag is read and the child registered under one lock, so a concurrent cancel either is
  // seen here or finds the child in the list.
  std::lock_guard lock(parent->mu);
  child->deadline = parent->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  if (parent->canceled) {
    child->canceled = true;
  } else {
    // Dead entries are swept on each derivation, or a long-lived parent with many short-lived
    // children would grow without end.
    std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
    parent->children.push_back(child);
  }
  return child;
}

}  // namespace

// A default token has no state: it can't be cancelled, has no deadline, and callbacks given to it
// never run.
CancelToken::CancelToken() = default;

CancelToken CancelToken::Make() { return CancelToken(std::make_shared<State>()); }

CancelToken CancelToken::WithTimeout(Duration timeout) const {
  return CancelToken(Derive(state_, Clock::now() + timeout));
}

CancelToken CancelToken::Child() const { return CancelToken(Derive(state_, std::nullopt)); }

void CancelToken::Cancel() const {
  if (state_) CancelState(state_);
}

// Tells only of an explicit cancel, on this token or an ancestor; a passed deadline shows up in
// Err but not here.
bool CancelToken::Canceled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->canceled;
}

std::optional<Clock::time_point> CancelToken::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

// Cancellation is looked at first, so a token that is both cancelled and past its deadline reports
// kCanceled.
std::optional<Error> CancelToken::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  if (state_->canceled) return Error(kCanceled);
  if (state_->deadline && Clock::now() >= *state_->deadline) return Error(kTimedOut);
  return std::nullopt;
}

// Waits on the mutex for a callback that is running, so after the return the callback neither runs
// nor will run. For the same reason it must not be called from inside the callback.
void CancelToken::Subscription::Reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    std::erase_if(state_->callbacks, [this](const auto& p) { return p.first == id_; });
  }
  state_.reset();
  id_ = 0;
}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    // The old registration has to be dropped before its state and id are overwritten, or its
    // callback could no longer be removed.
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

CancelToken::Subscription::~Subscription() { Reset(); }

// The callback stays registered only as long as the returned Subscription lives. On a token
// already cancelled, fn runs at once, before the return, and the subscription comes back empty.
CancelToken::Subscription CancelToken::OnCancel(std::function<void()> fn) const {
  Subscription sub;
  if (!state_) return sub;
  std::lock_guard lock(state_->mu);
  if (state_->canceled) {
    fn();
    return sub;
  }
  sub.state_ = state_;
  sub.id_ = state_->next_id++;
  state_->callbacks.emplace_back(sub.id_, std::move(fn));
  return sub;
}

// ---------------------------------------------------------------------------
// Helpers

std::string CommandLine(std::string_view path, const std::vector<std::string>& args) {
  std::string s(path);
  for (const auto& a : args) {
    s += ' ';
    s += a;
  }
  return s;
}

std::string CommandLine(const Cmd& cmd) { return CommandLine(cmd.path, cmd.args); }

// Builds the environment with the last setting of a name winning. Walking backwards, the first
// entry seen for a name is kept: A=1, B=2 plus an extra A=3 gives B=2, A=3 after the final
// reverse. When cmd.env is set, even to an empty list, nothing is inherited from the panel.
std::vector<std::string> CommandEnv(const Cmd& cmd) {
  std::vector<std::string> all;
  if (cmd.env) {
    all = *cmd.env;
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) all.emplace_back(*e);
  }
  all.insert(all.end(), cmd.extra_env.begin(), cmd.extra_env.end());
  // The views point into the strings of all, which must not change while this set is in use.
  std::set<std::string_view> seen;
  std::vector<std::string> out;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    std::string_view name(*it);
    name = name.substr(0, name.find('='));
    if (seen.insert(name).second) out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

namespace {

constexpr size_t kChunk = 4096;
// After the group got SIGKILL and the main process is gone, output is read
// for at most this long (a process that left the group may hold the pipe).
constexpr auto kKilledDrain = std::chrono::milliseconds(500);
// Poll interval when the kernel has no pidfd.
constexpr auto kNoPidfdTick = std::chrono::milliseconds(10);

// Lower-cases the C library's description, so SIGKILL reads "killed"; a number without a
// description becomes "signal" and the number.
std::string SignalText(int sig) {
  const char* d = sigdescr_np(sig);
  if (d == nullptr) return fmt::format("signal {}", sig);
  std::string s(d);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Writes to a pipe without letting a closed read end raise SIGPIPE in the
// panel: the signal is blocked for this thread and a pending one consumed.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = write(fd, data, n);
  // Kept aside because the signal calls below may overwrite errno, which the caller inspects after
  // a failed write.
  int saved = errno;
  if (w < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// Turns a point in time into poll's timeout: -1 waits without limit, 0 returns at once. Rounding
// up matters, since 0.4 ms cut to 0 would make the loop spin until the deadline. The cap keeps the
// value within int; a longer wait just goes round the loop again.
int PollMillis(Clock::time_point now, std::optional<Clock::time_point> until) {
  if (!until) return -1;
  if (*until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

struct Capture {
  int fd = -1;
  std::string* into = nullptr;  // null: streamed to the callback
  bool* truncated = nullptr;
};

// Owns the child, its pidfd and the parent's pipe ends. Until the child is reaped its pid can't be
// reused, which is what makes signalling the group by -pid_ correct.
class PosixProcess : public Process {
 public:
  PosixProcess(const Cmd& cmd, pid_t pid, int pidfd, int stdin_fd, int out_fd, int err_fd)
      : pid_(pid),
        pidfd_(pidfd),
        stdin_fd_(stdin_fd),
        out_fd_(out_fd),
        err_fd_(err_fd),
        start_(Clock::now()),
        cancel_(cmd.cancel),
        on_output_(cmd.on_output),
        output_cap_(cmd.output_cap),
        kill_grace_(cmd.kill_grace),
        output_grace_(cmd.output_grace) {
    if (cmd.stdin_data) stdin_data_ = *cmd.stdin_data;
    // The token's deadline and the command's own timeout merge into one, the earlier winning; a
    // timeout of zero or less sets no limit.
    deadline_ = cmd.cancel.Deadline();
    if (cmd.timeout > Duration::zero()) {
      auto d = start_ + cmd.timeout;
      if (!deadline_ || d < *deadline_) deadline_ = d;
    }
  }

  ~PosixProcess() override {
    // Dropping a process that was never waited for kills its whole group and reaps it, so no
    // zombie stays behind.
    if (!reaped_) {
      kill(-pid_, SIGKILL);
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    CloseFd(pidfd_);
    CloseFd(stdin_fd_);
    CloseFd(out_fd_);
    CloseFd(err_fd_);
  }

  pid_t Pid() const override { return pid_; }

  RunResult Wait() override;

 private:
  // Reads what the pipe holds now; closes it at end of output.
  void ReadSome(Capture& c, RunResult& r);
  void WriteSome();
  // Checks (without reaping) whether the main process has ended.
  void CheckExit(bool block);
  void Signal(int sig) { kill(-pid_, sig); }

  pid_t pid_;
  int pidfd_;
  int stdin_fd_;
  int out_fd_;
  int err_fd_;
  Clock::time_point start_;
  CancelToken cancel_;
  std::function<void(std::string_view)> on_output_;
  size_t output_cap_;
  Duration kill_grace_;
  Duration output_grace_;
  std::optional<Clock::time_point> deadline_;
  std::string stdin_data_;
  size_t stdin_off_ = 0;

  bool exited_ = false;
  siginfo_t info_{};
  // Once set, the pid may belong to someone else, so neither the destructor nor Wait may kill or
  // wait for it again.
  bool reaped_ = false;
  bool waited_ = false;
};

// Drains the pipe until it would block, which requires a non-blocking descriptor. Past the cap the
// reading goes on and the data is thrown away, because a command facing a full pipe would hang.
void PosixProcess::ReadSome(Capture& c, RunResult& r) {
  char buf[kChunk];
  for (;;) {
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n > 0) {
      std::string_view chunk(buf, static_cast<size_t>(n));
      if (c.into == nullptr) {
        on_output_(chunk);
      } else if (output_cap_ == 0 || c.into->size() + chunk.size() <= output_cap_) {
        c.into->append(chunk);
      } else {
        // With a cap of 10, 8 bytes held and 5 arriving, 2 are kept and the flag is set; later
        // chunks then add nothing.
        c.into->append(chunk.substr(0, output_cap_ - c.into->size()));
        *c.truncated = true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of output or a read error: the stream is over.
    CloseFd(c.fd);
    (void)r;
    return;
  }
}

// Sends as much input as the pipe takes and remembers the offset for the next round. Closing the
// descriptor at the end is what gives the command its end of input, also when the data is empty.
void PosixProcess::WriteSome() {
  while (stdin_fd_ >= 0) {
    if (stdin_off_ >= stdin_data_.size()) {
      CloseFd(stdin_fd_);
      return;
    }
    size_t n = std::min(stdin_data_.size() - stdin_off_, size_t{65536});
    ssize_t w = WriteNoSigpipe(stdin_fd_, stdin_data_.data() + stdin_off_, n);
    if (w > 0) {
      stdin_off_ += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The command closed its standard input (EPIPE) or another failure:
    // the rest is dropped, as for any reader that stops reading.
    CloseFd(stdin_fd_);
    return;
  }
}

void PosixProcess::CheckExit(bool block) {
  if (exited_) return;
  siginfo_t info{};
  // WNOWAIT leaves the ended process as a zombie, so its pid and group id stay reserved while Wait
  // may still signal the group.
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  for (;;) {
    int rc = waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
    if (rc == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it (should not happen); treat as ended.
    exited_ = true;
    reaped_ = true;
    info_.si_code = CLD_KILLED;
    info_.si_status = SIGKILL;
    return;
  }
  // With WNOHANG, waitid succeeds also when nothing has ended; the zeroed si_pid is the only sign
  // of that.
  if (info.si_pid == 0) return;  // WNOHANG, still running
  exited_ = true;
  info_ = info;
}

// Runs in stages: normal work, then on cancel or deadline SIGTERM to the group, then SIGKILL after
// the grace period or as soon as the main process is gone. After the exit, output still held open
// by other processes is read for a limited time only. It can be called once; a second call gets an
// error.
RunResult PosixProcess::Wait() {
  RunResult r;
  r.started = true;
  r.pid = pid_;
  if (waited_) {
    r.err = Error("process already waited for");
    return r;
  }
  waited_ = true;

  int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CancelToken::Subscription sub;
  if (efd >= 0) {
    // The callback only writes to the eventfd, which wakes the poll below from whichever thread
    // cancels. If the token is cancelled already, it runs here and the first poll returns at once.
    sub = cancel_.OnCancel([efd] {
      uint64_t one = 1;
      (void)!write(efd, &one, sizeof one);
    });
  }
  bool cancel_fired = false;

  Capture out{out_fd_, on_output_ ? nullptr : &r.output, &r.truncated};
  Capture err{err_fd_, &r.error_output, &r.truncated};
  out_fd_ = err_fd_ = -1;  // owned by the captures now
  WriteSome();

  bool killing = false;  // SIGTERM sent
  std::optional<Clock::time_point> term_at, kill_at;
  Clock::time_point exit_at{};

  // Records when SIGTERM went out, so that the grace period counts from that moment.
  auto start_kill = [&](Clock::time_point now) {
    killing = true;
    term_at = now;
    Signal(SIGTERM);
  };

  for (;;) {
    auto now = Clock::now();
    // Without an eventfd nothing wakes the poll on a cancel, so the token is asked on each round
    // instead.
    if (efd < 0 && !cancel_fired && cancel_.Canceled()) cancel_fired = true;
    bool expired = deadline_ && now >= *deadline_;

    // Neither flag is set once the process has ended by itself, so such a run is judged by its
    // exit status. When both causes apply, cancellation wins.
    if (!exited_ && !killing) {
      if (cancel_fired) {
        r.canceled = true;
        start_kill(now);
      } else if (expired) {
        r.timed_out = true;
        start_kill(now);
      }
    }
    // For SIGTERM at 10 s and a grace of 5 s, SIGKILL follows at 15 s, or at 11 s if the main
    // process ends then. This sets kill_at before the branch below that reads it for an ended
    // process.
    if (killing && !kill_at && (exited_ || now >= *term_at + kill_grace_)) {
      // The main process is gone or the grace is over: everything left in
      // the group gets SIGKILL.
      Signal(SIGKILL);
      kill_at = now;
      CloseFd(stdin_fd_);
    }

    bool pipes_open = out.fd >= 0 || err.fd >= 0;
    if (exited_) {
      if (!pipes_open) break;
      if (killing) {
        // Descriptors inherited by a process outside the group can stay open after SIGKILL, so the
        // end of output can't be awaited without limit.
        if (now >= *kill_at + kKilledDrain) break;
      } else if (now >= exit_at + output_grace_) {
        break;
      } else if (cancel_fired || expired) {
        // Ended while only leftovers held the output: stop reading and end
        // them, the caller asked for the run to be over.
        Signal(SIGKILL);
        break;
      }
    }

    // What to wait for and until when.
    std::optional<Clock::time_point> until;
    auto earliest = [&](Clock::time_point t) {
      if (!until || t < *until) until = t;
    };
    // Each stage has its own next event, and the poll sleeps until the earliest of them; with none
    // it sleeps until a descriptor stirs.
    if (!exited_) {
      if (!killing && deadline_) earliest(*deadline_);
      if (killing && !kill_at) earliest(*term_at + kill_grace_);
      if (pidfd_ < 0) earliest(now + kNoPidfdTick);
    } else if (killing) {
      earliest(*kill_at + kKilledDrain);
    } else {
      earliest(exit_at + output_grace_);
    }
    if (efd < 0 && !cancel_fired) earliest(now + kNoPidfdTick * 5);

    pollfd fds[5];
    int nfds = 0;
    int i_pid = -1, i_out = -1, i_err = -1, i_in = -1, i_cancel = -1;
    // An ended process keeps its pidfd readable, so it is left out after the exit; otherwise poll
    // would return at once every time.
    if (!exited_ && pidfd_ >= 0) {
      i_pid = nfds;
      fds[nfds++] = {pidfd_, POLLIN, 0};
    }
    if (out.fd >= 0) {
      i_out = nfds;
      fds[nfds++] = {out.fd, POLLIN, 0};
    }
    if (err.fd >= 0) {
      i_err = nfds;
      fds[nfds++] = {err.fd, POLLIN, 0};
    }
    if (stdin_fd_ >= 0) {
      i_in = nfds;
      fds[nfds++] = {stdin_fd_, POLLOUT, 0};
    }
    // The eventfd is never read and so stays readable, which is why it too leaves the set once
    // seen.
    if (efd >= 0 && !cancel_fired) {
      i_cancel = nfds;
      fds[nfds++] = {efd, POLLIN, 0};
    }
    int rc;
    {
      ScopedBlocking on_program;  // a worker's turn goes to the next task meanwhile
      rc = poll(fds, static_cast<nfds_t>(nfds), PollMillis(now, until));
    }
    if (rc < 0 && errno != EINTR) {
      // Cannot wait on descriptors: fall back to a blocking wait for the
      // process after ending it, so the run still ends.
      if (!exited_) Signal(SIGKILL);
      CheckExit(true);
      break;
    }
    if (rc > 0) {
      if (i_out >= 0 && fds[i_out].revents) ReadSome(out, r);
      if (i_err >= 0 && fds[i_err].revents) ReadSome(err, r);
      if (i_in >= 0 && fds[i_in].revents) WriteSome();
      if (i_cancel >= 0 && fds[i_cancel].revents) cancel_fired = true;
    }
    if (!exited_ && (pidfd_ < 0 || (i_pid >= 0 && rc > 0 && fds[i_pid].revents))) {
      CheckExit(false);
      if (exited_) {
        // The output grace counts from here, not from the last output, so leftovers that keep
        // writing can't extend it.
        exit_at = Clock::now();
        // Output written before the exit is in the pipe already.
        if (out.fd >= 0) ReadSome(out, r);
        if (err.fd >= 0) ReadSome(err, r);
      }
    }
  }

  // Whatever is still buffered in the pipes, then close them.
  if (out.fd >= 0) ReadSome(out, r);
  if (err.fd >= 0) ReadSome(err, r);
  CloseFd(out.fd);
  CloseFd(err.fd);
  CloseFd(stdin_fd_);
  // Unsubscribing must come before the close: it waits for a running callback, which could
  // otherwise write to a descriptor number already reused.
  sub = CancelToken::Subscription();
  if (efd >= 0) close(efd);

  // Reaping comes last because it frees the pid; no signal may go to the group after this.
  if (!reaped_) {
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  CloseFd(pidfd_);

  // si_status holds the exit code for CLD_EXITED and the signal number otherwise.
  if (info_.si_code == CLD_EXITED) {
    r.exited = true;
    r.exit_code = info_.si_status;
  } else {
    r.signal = info_.si_status;
  }
  // The cause outranks the way the process ended: a command that answers SIGTERM with exit status
  // 0 still reports the cancel or the timeout.
  if (r.canceled) {
    r.err = Error(kCanceled);
  } else if (r.timed_out) {
    r.err = Error(kTimedOut).WithId(kFault);
  } else if (!r.exited) {
    r.err = Error("signal: " + SignalText(r.signal)).WithId(kFault);
  } else if (r.exit_code != 0) {
    r.err = Errorf("exit status {}", r.exit_code).WithId(kFault);
  }
  return r;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Closes on destruction whichever ends are still set, so every early return in Start cleans up; an
// end handed on must be set to -1 first.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    CloseFd(r);
    CloseFd(w);
  }
  int Open() { return pipe2(&r, O_CLOEXEC); }
};

std::atomic<Runner*> g_runner_override{nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// Runner

Result<void> Runner::CanStart(const std::string& path) const {
  // A bare name is looked up in PATH at start: only absolute paths are
  // checked here.
  if (path.empty() || path.front() != '/') return Ok();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("fork/exec", path, errno));
  // A directory can pass the execute check below, so anything but a regular file is refused first.
  if (!S_ISREG(st.st_mode)) return Fail(PathError("fork/exec", path, EACCES));
  if (::access(path.c_str(), X_OK) != 0) return Fail(PathError("fork/exec", path, errno));
  return Ok();
}

// A failed start is folded into the result's err, so callers have one place to look.
RunResult Runner::Run(const Cmd& cmd) {
  auto p = Start(cmd);
  if (!p) {
    RunResult r;
    r.err = p.error();
    return r;
  }
  return (*p)->Wait();
}

Result<std::unique_ptr<Process>> PosixRunner::Start(const Cmd& cmd) {
  if (auto e = cmd.cancel.Err()) return Fail(*e);
  if (cmd.path.empty()) return Fail(Error("exec: no command"));
  // Checked ahead so that the error names the directory; a failed change inside the spawn would be
  // reported against the command.
  if (!cmd.dir.empty()) {
    struct stat st;
    if (stat(cmd.dir.c_str(), &st) != 0) return Fail(PathError("chdir", cmd.dir, errno));
    if (!S_ISDIR(st.st_mode)) return Fail(PathError("chdir", cmd.dir, ENOTDIR));
  }

  std::vector<std::string> env = CommandEnv(cmd);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s;
  argv_s.reserve(cmd.args.size() + 1);
  argv_s.push_back(cmd.path);
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  // The pointers are taken only once argv_s is complete, since growing it could move the strings;
  // both lists must live until the spawn returns.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe in, out, err;
  bool capture_out = cmd.output_fd < 0;
  bool capture_err = cmd.separate_stderr;
  if ((cmd.stdin_data && in.Open() != 0) || (capture_out && out.Open() != 0) ||
      (capture_err && err.Open() != 0)) {
    return Fail(PathError("pipe", "", errno));
  }

  SpawnSetup s;
  auto* fa = &s.actions;
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(fa, cmd.dir.c_str());
  if (cmd.stdin_data) {
    posix_spawn_file_actions_adddup2(fa, in.r, 0);
  } else if (cmd.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(fa, cmd.stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  }
  // Without a separate stderr, both streams share one target, so their output stays in the order
  // written.
  int out_target = capture_out ? out.w : cmd.output_fd;
  posix_spawn_file_actions_adddup2(fa, out_target, 1);
  posix_spawn_file_actions_adddup2(fa, capture_err ? err.w : out_target, 2);
  // Nothing of the panel's beyond the three standard streams reaches the
  // command, whatever another thread opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child leads a new group whose id is its pid, which every kill(-pid_) relies on. The empty
  // mask and default handlers keep signals blocked or ignored in the panel from being so in the
  // command.
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);

  pid_t pid = 0;
  int rc = cmd.path.find('/') == std::string::npos
               ? posix_spawnp(&pid, cmd.path.c_str(), fa, &s.attr, argv.data(), envp.data())
               : posix_spawn(&pid, cmd.path.c_str(), fa, &s.attr, argv.data(), envp.data());
  // The spawn calls return the error number instead of setting errno.
  if (rc != 0) return Fail(PathError("fork/exec", cmd.path, rc));

  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);

  // The parent keeps its ends, non-blocking; the child's ends close here.
  CloseFd(in.r);
  CloseFd(out.w);
  CloseFd(err.w);
  for (int fd : {in.w, out.r, err.r}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  auto p = std::make_unique<PosixProcess>(cmd, pid, pidfd, in.w, out.r, err.r);
  // The process object owns these now; clearing them stops the Pipe destructors from closing them
  // as well.
  in.w = out.r = err.r = -1;
  return std::unique_ptr<Process>(std::move(p));
}

Runner& DefaultRunner() {
  static PosixRunner real;
  Runner* r = g_runner_override.load(std::memory_order_acquire);
  return r != nullptr ? *r : real;
}

// Returns the previous override so a test can put it back; null restores the real runner.
// Ownership is not taken, so the runner must outlive its use.
Runner* SetRunnerForTesting(Runner* runner) {
  return g_runner_override.exchange(runner, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// FakeRunner

namespace {

class FakeProcess : public Process {
 public:
  FakeProcess(RunResult r, std::function<void(std::string_view)> on_output)
      : r_(std::move(r)), on_output_(std::move(on_output)) {}
  pid_t Pid() const override { return r_.pid; }
  // Hands streamed output over in pieces of at most kChunk, so 10000 bytes arrive as 4096, 4096
  // and 1808, and then clears it, as a real run does not collect what it streams. The result is
  // moved out, so one call is all it serves.
  RunResult Wait() override {
    if (on_output_) {
      std::string_view rest = r_.output;
      while (!rest.empty()) {
        auto n = std::min(rest.size(), kChunk);
        on_output_(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      r_.output.clear();
    }
    return std::move(r_);
  }

 private:
  RunResult r_;
  std::function<void(std::string_view)> on_output_;
};

}  // namespace

FakeRunner::FakeRunner(Handler handler) : handler_(std::move(handler)) {}

Result<void> FakeRunner::CanStart(const std::string&) const { return Ok(); }

Result<std::unique_ptr<Process>> FakeRunner::Start(const Cmd& cmd) {
  {
    std::lock_guard lock(mu_);
    // Recorded before the cancel check, so refused commands show up in Commands as well.
    commands_.push_back(cmd);
  }
  if (auto e = cmd.cancel.Err()) return Fail(*e);
  // The handler runs without the lock, so it may itself call Commands or start another command.
  RunResult r = handler_ ? handler_(cmd) : Exit(0);
  // A handler imitates a failed start by returning an error with started unset; other results
  // count as started.
  if (!r.started && r.err) return Fail(*r.err);
  r.started = true;
  return std::unique_ptr<Process>(new FakeProcess(std::move(r), cmd.on_output));
}

std::vector<Cmd> FakeRunner::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

RunResult FakeRunner::Exit(int code, std::string output) {
  RunResult r;
  r.started = true;
  r.exited = true;
  r.exit_code = code;
  r.output = std::move(output);
  // Same text and id as PosixProcess::Wait gives for a non-zero exit, so callers can't tell the
  // two apart by the error.
  if (code != 0) r.err = Errorf("exit status {}", code).WithId(kFault);
  return r;
}

}  // namespace zorvik::platform
