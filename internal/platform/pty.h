// Pseudo-terminals: a pair from the kernel's multiplexer, its window size,
// and a command started in a session of its own whose controlling terminal
// and standard streams are the pair's slave. Linux only; no state is kept.
#ifndef ZORVIK_INTERNAL_PLATFORM_PTY_H_
#define ZORVIK_INTERNAL_PLATFORM_PTY_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "internal/base/result.h"
#include "internal/platform/beneath.h"
#include "internal/platform/process.h"

namespace zorvik::platform {

// Both sides of one pseudo-terminal, owned by the caller.
struct PTY {
  UniqueFd master;
  UniqueFd slave;
  std::string slave_path;  // "/dev/pts/N"
};

// Opens /dev/ptmx (no controlling terminal, close-on-exec), unlocks the
// slave and opens it the same way. Errors: the open error of either side,
// "unlockpt: <errno text>", "ptsname: <errno text>"; after a failure no
// descriptor of this call stays open.
Result<PTY> OpenPTY();

// Sets the window size of the terminal behind `fd` (either side); pixel
// sizes 0. The system error, unchanged.
Result<void> SetWinsize(int fd, uint16_t cols, uint16_t rows);

// A command started by StartOnPTY, the leader of its own session (its pid is
// the session id). Wait must be called once; a process destroyed before
// that is killed and reaped.
class PTYProcess {
 public:
  PTYProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~PTYProcess();
  PTYProcess(const PTYProcess&) = delete;
  PTYProcess& operator=(const PTYProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Blocks until the process has ended (through its pidfd) and reaps it;
  // the wait status (see waitpid(2)).
  int Wait();

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

// Starts `cmd` (path, args, env and extra_env, dir; the other fields are not
// used) as the leader of a new session with the slave of `pty` as its
// controlling terminal and as its standard input, output and error; nothing
// else of the panel's descriptors reaches it. Does not wait. The start error
// ("fork/exec <path>: ..."); both sides of `pty` stay open and the caller's
// either way.
Result<std::unique_ptr<PTYProcess>> StartOnPTY(const Cmd& cmd, const PTY& pty);

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_PTY_H_
