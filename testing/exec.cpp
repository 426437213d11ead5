/*
 * Starts a program with posix_spawn, collects its output through two pipes and turns its wait
 * status into one exit code. The child gets the write ends of the pipes; the parent drains the
 * read ends until both report end of file, and only then reaps the child. Setup failures return
 * early with exit code -1.
 */
#include "testing/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace zorvik::testing {
namespace {

// The current environment with `extra` added; an extra entry replaces one
// with the same key.
std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
  // An entry without "=" counts as a key in its entirety.
  auto key_of = [](std::string_view e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    std::string_view cur(*e);
    bool replaced = false;
    for (const std::string& x : extra) {
      if (key_of(x) == key_of(cur)) replaced = true;
    }
    if (!replaced) env.emplace_back(cur);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into the strings of `v`, which must outlive the result and stay unchanged. The
// closing null is what posix_spawn stops at.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ExecResult Exec(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ExecResult res;
  if (argv.empty()) return res;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe descriptors out of the program; the dup2 copies on 1 and
  // 2 don't carry the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return res;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return res;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);

  std::vector<std::string> args = argv;
  std::vector<std::string> envs = MergedEnv(env);
  std::vector<char*> cargs = CStrings(args);
  std::vector<char*> cenv = CStrings(envs);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    res.err = std::string("spawn ") + argv[0] + ": " + std::strerror(rc);
    return res;
  }

  // Read both streams together so that neither pipe fills up and blocks the
  // child.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int open_fds = 2;
  char buf[8192];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      // poll skips negative descriptors, so -1 marks a finished stream. Any event leads to a read,
      // as a hang-up can arrive without POLLIN.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    res.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Follows the shell's convention: a program killed by SIGKILL (9) gives 137.
    res.exit_code = 128 + WTERMSIG(status);
  }
  return res;
}

}  // namespace zorvik::testing
