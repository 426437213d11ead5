/*
 * Opens pseudo-terminal pairs, sets their size and runs a command on one. OpenPTY gets the master
 * first, since the slave's number and lock are reached through it. StartOnPTY opens the slave
 * again by its path inside the child, and the PTYProcess it returns then owns the duty to reap
 * that child, either in Wait or in the destructor.
 */
#include "internal/platform/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace zorvik::platform {

Result<PTY> OpenPTY() {
  PTY p;
  p.master = UniqueFd(open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.master.valid()) return Fail(PathError("open", "/dev/ptmx", errno));
  // A new slave is locked and cannot be opened until this 0 is written through the master.
  int unlock = 0;
  if (ioctl(p.master.get(), TIOCSPTLCK, &unlock) != 0) {
    return Fail(Error("unlockpt: " + ErrnoText(errno)));
  }
  // The kernel's number for the slave: 7 gives "/dev/pts/7".
  unsigned int n = 0;
  if (ioctl(p.master.get(), TIOCGPTN, &n) != 0) return Fail(Error("ptsname: " + ErrnoText(errno)));
  p.slave_path = "/dev/pts/" + std::to_string(n);
  p.slave = UniqueFd(open(p.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.slave.valid()) return Fail(PathError("open", p.slave_path, errno));
  return p;
}

Result<void> SetWinsize(int fd, uint16_t cols, uint16_t rows) {
  struct winsize ws = {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (ioctl(fd, TIOCSWINSZ, &ws) != 0) return Fail(Error::FromErrno("ioctl", "", errno));
  return Ok();
}

// SIGKILL cannot be caught or ignored, so the wait that follows comes to an end; without it the
// child would stay a zombie.
PTYProcess::~PTYProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

int PTYProcess::Wait() {
  int status = 0;
  if (reaped_) return status;
  // The pidfd turns readable when the process ends. When there is none, the waitpid below does the
  // blocking by itself.
  if (pidfd_.valid()) {
    pollfd pfd = {pidfd_.get(), POLLIN, 0};
    while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
  }
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

Result<std::unique_ptr<PTYProcess>> StartOnPTY(const Cmd& cmd, const PTY& pty) {
  if (cmd.path.empty()) return Fail(Error("exec: no command"));
  std::vector<std::string> env = CommandEnv(cmd);
  std::vector<char*> envp;
  // The pointers lead into the strings of `env`, which must stay unchanged until the spawn is
  // done; the same holds for `argv_s`.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s{cmd.path};
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // No fork in a threaded process: glibc runs setsid before the file
  // actions, so opening the slave by path (without O_NOCTTY) as descriptor 0
  // makes it the new session's controlling terminal.
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, pty.slave_path.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  // Comes last, once 0, 1 and 2 are all the terminal.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Blocked and ignored signals would otherwise pass through exec, and the command could miss a
  // hang-up or an interrupt.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, cmd.path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so `rc` is used here and not errno.
  if (rc != 0) return Fail(PathError("fork/exec", cmd.path, rc));
  // The child is not reaped yet, so its pid cannot have passed to another process. A failure
  // leaves -1, and Wait manages without.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return std::make_unique<PTYProcess>(pid, pidfd);
}

}  // namespace zorvik::platform
