// On the test machine's /dev/ptmx and devpts.
#include "internal/platform/pty.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zorvik::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fields of /proc/PID/stat after the command name (state is [0]).
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  std::vector<std::string> out;
  // The name in parentheses may hold blanks and ")" itself, so counting starts after the last one.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return out;
  std::string rest = line.substr(close + 1);
  size_t at = 0;
  while (at < rest.size()) {
    size_t b = rest.find_first_not_of(' ', at);
    if (b == std::string::npos) break;
    size_t e = rest.find(' ', b);
    // For the last field `e` is npos; the length is then larger than what is left, and substr
    // stops at the end.
    out.push_back(rest.substr(b, e - b));
    at = e == std::string::npos ? rest.size() : e;
  }
  return out;
}

// Everything the master gives within `limit`, until `want` shows.
std::string ReadUntil(int master, const std::string& want,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + limit;
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
    // The short poll lets the loop look at the deadline again even when the terminal stays silent.
    pollfd pfd = {master, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    // Reading a master whose slave side is closed everywhere fails on Linux, so an error ends the
    // reading like an end of file.
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

// F_GETFD changes nothing and fails only for a number that is not an open descriptor.
bool Open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

TEST(PTYTest, OpensAPairAndSetsTheWindowSize) {
  auto p = OpenPTY();
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_THAT(p->slave_path, StartsWith("/dev/pts/"));
  EXPECT_TRUE(isatty(p->slave.get()));
  EXPECT_EQ(fcntl(p->master.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(p->slave.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // Set through the master and read back through the slave: both sides share one size.
  ASSERT_TRUE(SetWinsize(p->master.get(), 100, 30));
  struct winsize ws = {};
  ASSERT_EQ(ioctl(p->slave.get(), TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_row, 30);
  EXPECT_EQ(ws.ws_col, 100);
  EXPECT_EQ(ws.ws_xpixel, 0);
  EXPECT_EQ(ws.ws_ypixel, 0);

  EXPECT_FALSE(SetWinsize(-1, 80, 24));
}

TEST(PTYTest, TheCommandLeadsItsSessionOnTheTerminal) {
  auto p = OpenPTY();
  ASSERT_TRUE(p);
  Cmd cmd;
  cmd.path = "/bin/sh";
  // Standard output, standard error and the terminal's name, then a wait
  // for the hang-up.
  cmd.args = {"-c", "echo out; echo err >&2; tty; echo \"env=$FOO\"; pwd; exec sleep 30"};
  cmd.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "FOO=one"};
  // FOO is also in `env`; the expected "env=two" shows that the extra entry wins.
  cmd.extra_env = {"FOO=two"};
  cmd.dir = "/";
  auto proc = StartOnPTY(cmd, *p);
  ASSERT_TRUE(proc) << proc.error().message();
  pid_t pid = (*proc)->Pid();

  // The output of `pwd` comes last, so once it shows, all the earlier lines are in. The terminal
  // turns each "\n" into "\r\n".
  std::string out = ReadUntil(p->master.get(), "env=two\r\n/\r\n");
  EXPECT_THAT(out, HasSubstr("out\r\n"));
  EXPECT_THAT(out, HasSubstr("err\r\n"));
  EXPECT_THAT(out, HasSubstr(p->slave_path + "\r\n"));

  // Session id (fourth field) is the pid; tty_nr (fifth) the slave device.
  std::vector<std::string> f = StatFields(pid);
  // Index 4 is read below, so at least five fields are needed.
  ASSERT_GT(f.size(), 4u);
  EXPECT_EQ(f[3], std::to_string(pid));
  struct stat st;
  // For a device file, st_rdev is the number of the device itself, the one /proc reports for the
  // terminal.
  ASSERT_EQ(fstat(p->slave.get(), &st), 0);
  EXPECT_EQ(std::stoul(f[4]), static_cast<unsigned long>(st.st_rdev));

  // Closing the master hangs the terminal up; the hang-up reaches the
  // session leader.
  p->master = UniqueFd();
  // The shell replaced itself with `sleep` by exec, so the pid is the same and the status is that
  // of `sleep`, which SIGHUP ends by default. The test's own open slave does not hold the hang-up
  // back.
  int status = (*proc)->Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

TEST(PTYTest, AFailedStartLeavesBothSidesToTheCaller) {
  auto p = OpenPTY();
  ASSERT_TRUE(p);
  Cmd cmd;
  // The path does not exist, so the exec fails and the error has to come back through posix_spawn.
  cmd.path = "/nonexistent/shell";
  auto proc = StartOnPTY(cmd, *p);
  ASSERT_FALSE(proc);
  EXPECT_EQ(proc.error().message(), "fork/exec /nonexistent/shell: no such file or directory");
  // Both descriptors must have outlived the failed start.
  EXPECT_TRUE(Open(p->master.get()));
  EXPECT_TRUE(Open(p->slave.get()));
}

}  // namespace
}  // namespace zorvik::platform
