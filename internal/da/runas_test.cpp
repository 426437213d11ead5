/*
 * Checks command building and execution at two levels. The first tests install a FakeRunner, so
 * they can compare exact argument lists, limits and standard input and prove that refused calls
 * start nothing. The RunAsUserReal tests create a system account and run real commands as it,
 * which shows the identity, the environment, the killing of descendants and the file permissions.
 * Both kinds change the path settings, and their fixtures reset them after each test.
 */
#include "internal/da/runas.h"

#include <glob.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "internal/da/paths.h"
#include "testing/exec.h"
#include "testing/sysuser.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using namespace std::chrono_literals;
using platform::CancelToken;
using platform::Cmd;
using platform::FakeRunner;
using platform::RunResult;
using platform::ScopedRunner;
using zorvik::testing::Exec;
using zorvik::testing::ReadFileOrEmpty;
using zorvik::testing::TempDir;

std::string ErrText(const std::optional<Error>& e) { return e ? e->message() : ""; }

// Path settings outlive a single test, so they are reset here to keep one test's home root or
// runuser path from reaching the next. The aliases of this class give the suites their names.
class PathSettings : public ::testing::Test {
 protected:
  void TearDown() override { ResetPathSettingsForTesting(); }
};

using GitEnvArgs = PathSettings;

// The slash ending the configured home root must not be doubled in HOME. The deploy key adds
// exactly one entry, 9 + 1 = 10, after an unchanged base list; without the key the repository name
// has no effect.
TEST_F(GitEnvArgs, ClearedEnvironment) {
  SetPathSetting("home_root", "/srv/homes/");
  std::vector<std::string> base = {"env",
                                   "-i",
                                   "HOME=/srv/homes/bob",
                                   "USER=bob",
                                   "LOGNAME=bob",
                                   "PATH=/usr/local/bin:/usr/bin:/bin",
                                   "LANG=C.UTF-8",
                                   "GIT_ALLOW_PROTOCOL=https:ssh",
                                   "GIT_TERMINAL_PROMPT=0"};
  EXPECT_EQ(gitEnvArgs("bob", "site", false), base);
  auto with_key = gitEnvArgs("bob", "site", true);
  ASSERT_EQ(with_key.size(), 10u);
  EXPECT_TRUE(std::equal(base.begin(), base.end(), with_key.begin()));
  EXPECT_EQ(with_key[9],
            "GIT_SSH_COMMAND=ssh -i /srv/homes/bob/.ssh/zorvik_git_site -o IdentitiesOnly=yes "
            "-o StrictHostKeyChecking=accept-new -o "
            "UserKnownHostsFile=/srv/homes/bob/.ssh/known_hosts -o BatchMode=yes");
}

using RunAsUserFake = PathSettings;

TEST_F(RunAsUserFake, RefusesBadNamesWithoutRunning) {
  FakeRunner fake;
  ScopedRunner scoped(&fake);
  // Each name breaks the account-name rule differently: a capital, a leading digit, no text, a
  // shell character, a line feed, and 33 letters.
  for (std::string user : {std::string("Bob"), std::string("1bob"), std::string(),
                           std::string("bob;id"), std::string("bob\n"), std::string(33, 'a')}) {
    SCOPED_TRACE(user);
    auto out = RunAsUser({}, user, "", false, 5s, {"/bin/true"});
    EXPECT_EQ(ErrText(out.err), "invalid user");
    EXPECT_EQ(out.output, "");
    EXPECT_EQ(ErrText(readAsUser({}, user, "/home/x/f").err), "invalid user");
    // The path lies below the home this name would have, so the refusal has to come from the name
    // and not from the path check.
    auto w = writeAsUser({}, user, "/home/" + user + "/f", "x", "600");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "invalid user");
  }
  // The repository name ends up in a command line that git gives to a shell.
  auto out = RunAsUser({}, "bob", "x; id", true, 5s, {"/usr/bin/git", "fetch"});
  EXPECT_EQ(ErrText(out.err), "invalid repository");
  EXPECT_TRUE(fake.Commands().empty());
}

TEST_F(RunAsUserFake, BuildsTheCommand) {
  SetPathSetting("runuser_bin", "/opt/bin/runuser");
  // The command comes last in the argument list, so its final argument selects the fake's reply:
  // "fail" exits with 2, "blank" prints nothing but white space, and others such as "pull" succeed
  // with padded text.
  FakeRunner fake([](const Cmd& c) {
    return FakeRunner::Exit(c.args.back() == "fail" ? 2 : 0,
                            c.args.back() == "blank" ? " \n\t\n" : "  hello\n\n");
  });
  ScopedRunner scoped(&fake);
  auto out = RunAsUser({}, "bob", "site", true, 7s, {"/usr/bin/git", "pull"});
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.output, "hello");
  out = RunAsUser({}, "bob", "", false, 7s, {"/bin/sh", "blank"});
  EXPECT_EQ(out.output, "");
  out = RunAsUser({}, "bob", "", false, 7s, {"/bin/sh", "fail"});
  // A failed run still returns its trimmed output beside the error.
  EXPECT_EQ(out.output, "hello");
  EXPECT_EQ(ErrText(out.err), "exit status 2");

  auto cmds = fake.Commands();
  ASSERT_EQ(cmds.size(), 3u);
  const Cmd& c = cmds[0];
  EXPECT_EQ(c.path, "/opt/bin/runuser");
  std::vector<std::string> want = {"-u", "bob", "--"};
  auto env = gitEnvArgs("bob", "site", true);
  want.insert(want.end(), env.begin(), env.end());
  want.insert(want.end(), {"/usr/bin/git", "pull"});
  EXPECT_EQ(c.args, want);
  EXPECT_EQ(c.dir, "/");
  EXPECT_FALSE(c.stdin_data);  // the null device
  EXPECT_FALSE(c.separate_stderr);
  EXPECT_EQ(c.timeout, std::chrono::duration_cast<platform::Duration>(7s));
}

TEST_F(RunAsUserFake, WriteAndReadCommands) {
  // The last argument is the mode for a write and the path for a read, so "bad" picks out the
  // write whose chmod is meant to fail.
  FakeRunner fake([](const Cmd& c) {
    if (c.args.back() == "bad") return FakeRunner::Exit(1, "chmod: invalid mode: 'bad'\n");
    return FakeRunner::Exit(0, "ssh-ed25519 AAAA key\n");
  });
  ScopedRunner scoped(&fake);
  // Outside bob's home once cleaned, or the home itself.
  for (std::string path : {"/home/bob/../alice/x", "/home/bobby/x", "/home/bob", "/etc/passwd",
                           "home/bob/x", "/home/bob/.."}) {
    SCOPED_TRACE(path);
    auto w = writeAsUser({}, "bob", path, "x", "600");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "path outside the home directory");
  }
  // The path refusals above happen before the runner is reached.
  EXPECT_TRUE(fake.Commands().empty());

  ASSERT_TRUE(writeAsUser({}, "bob", "/home/bob/./.ssh//authorized_keys", "key\n", "600"));
  auto w = writeAsUser({}, "bob", "/home/bob/x", "", "bad");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "chmod: invalid mode: 'bad'");
  auto r = readAsUser({}, "bob", "/home/bob/.ssh/authorized_keys");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "ssh-ed25519 AAAA key");

  auto cmds = fake.Commands();
  ASSERT_EQ(cmds.size(), 3u);
  // Cuts off the runuser and environment part: a write ends in six arguments (shell, -c, script,
  // sh, path, mode), a read in five, having no mode.
  auto tail = [](const Cmd& c, size_t n) {
    return std::vector<std::string>(c.args.end() - static_cast<long>(n), c.args.end());
  };
  // The path arrives as the caller wrote it, with its "./" and "//"; the cleaned form serves the
  // home check alone. The "sh" before it fills $0, which makes the path $1 and the mode $2.
  EXPECT_EQ(tail(cmds[0], 6),
            (std::vector<std::string>{
                "/bin/sh", "-c",
                "set -e; d=$(dirname \"$1\"); mkdir -p -- \"$d\"; t=\"$1.zorvik-tmp.$$\"; "
                "cat > \"$t\"; chmod \"$2\" \"$t\"; mv -f -- \"$t\" \"$1\"",
                "sh", "/home/bob/./.ssh//authorized_keys", "600"}));
  EXPECT_EQ(cmds[0].stdin_data, std::optional<std::string>("key\n"));
  EXPECT_EQ(cmds[0].timeout, std::chrono::duration_cast<platform::Duration>(15s));
  EXPECT_EQ(cmds[0].args.size(), 3u + 9u + 6u);                   // runuser, env, script
  EXPECT_EQ(cmds[1].stdin_data, std::optional<std::string>(""));  // an empty pipe
  EXPECT_EQ(tail(cmds[2], 5), (std::vector<std::string>{
                                  "/bin/sh", "-c", "if [ -f \"$1\" ]; then exec cat -- \"$1\"; fi",
                                  "sh", "/home/bob/.ssh/authorized_keys"}));
  EXPECT_EQ(cmds[2].timeout, std::chrono::duration_cast<platform::Duration>(10s));
  EXPECT_FALSE(cmds[2].stdin_data);
}

// ---------------------------------------------------------------------------
// As a real account: a throwaway system user created for the test.

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// Reads the state letter from /proc/PID/stat. The command name stands in parentheses and may
// itself contain spaces or a ")", hence the search for the last one; in "123 (sleep) S 1" the
// letter is two characters further on. A zombie (Z) or dead (X) process counts as gone, because a
// killed process keeps its entry until its parent reaps it.
bool Alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  if (!f) return false;
  std::string line;
  std::getline(f, line);
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  return line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Polls for about one second (100 times 10 ms), as a killed process may take a moment to
// disappear.
bool WaitGone(pid_t pid) {
  for (int i = 0; i < 100 && Alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !Alive(pid);
}

// Creates an account whose home lies in a temporary directory and points home_root there. Needs
// root and the account tools, and skips otherwise. GoogleTest calls TearDown after a skipped SetUp
// too, so account_.Remove() also runs when no account was created.
class RunAsUserReal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway account";
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/runuser"}) {
      if (!Executable(tool)) GTEST_SKIP() << tool << " is missing";
    }
    // The process id keeps parallel runs apart, and the remainder limits it to six digits: 1234567
    // gives zorvik_t234567, 14 characters.
    user_ = "zorvik_t" + std::to_string(getpid() % 1000000);
    // The account has to pass through this root-owned directory to reach its home, so others need
    // search permission on it.
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
    home_root_ = tmp_.MkdirAll("home");
    home_ = home_root_ + "/" + user_;
    ASSERT_EQ(account_.Create(user_, home_), "");
    uid_ = account_.uid();
    gid_ = account_.gid();
    tmp_.MkdirAll("home/" + user_);
    // The directory was made by root; without the change of owner the account could not write in
    // its own home.
    ASSERT_EQ(chown(home_.c_str(), uid_, gid_), 0);
    SetPathSetting("home_root", home_root_);
  }
  void TearDown() override {
    ResetPathSettingsForTesting();
    account_.Remove();
  }

  // The pid the command wrote to HOME/pid.
  pid_t PidFile() {
    // Waits up to about five seconds. A pid is accepted once its line feed is there, so a
    // half-written number is never parsed; 0 means that none appeared.
    for (int i = 0; i < 500; ++i) {
      std::string s = ReadFileOrEmpty(home_ + "/pid");
      if (!s.empty() && s.back() == '\n') return static_cast<pid_t>(std::stol(s));
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  // Declared before account_ and therefore destroyed after it, as the account's home is inside
  // this directory.
  TempDir tmp_;
  std::string user_, home_root_, home_;
  zorvik::testing::ThrowawayUser account_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(RunAsUserReal, ClearedEnvironmentIdentityAndDirectory) {
  // Placed in the test's own environment to show that env -i keeps it from the command.
  setenv("ZORVIK_PANEL_SECRET", "leak", 1);
  auto out = RunAsUser({}, user_, "site", true, 10s, {"/usr/bin/env"});
  unsetenv("ZORVIK_PANEL_SECRET");
  ASSERT_TRUE(out.ok()) << ErrText(out.err) << ": " << out.output;
  std::string want;
  for (const auto& e : gitEnvArgs(user_, "site", true)) {
    if (e != "env" && e != "-i") want += e + "\n";
  }
  // Trimming removed the last line feed from the output, so it is put back before comparing. The
  // order must match as well as the content.
  EXPECT_EQ(out.output + "\n", want);

  out = RunAsUser({}, user_, "", false, 10s,
                  {"/bin/sh", "-c", "id -un; id -u; pwd; cat; echo \"  \"; echo err >&2"});
  ASSERT_TRUE(out.ok()) << ErrText(out.err);
  // cat ends at once because standard input is the null device. The line of two spaces survives
  // since trimming touches just the ends, and "err" shows that standard error is part of the
  // output.
  EXPECT_EQ(out.output, user_ + "\n" + std::to_string(uid_) + "\n/\n  \nerr");

  out = RunAsUser({}, user_, "", false, 10s, {"/bin/sh", "-c", "echo oops; exit 4"});
  EXPECT_EQ(out.output, "oops");
  EXPECT_EQ(ErrText(out.err), "exit status 4");
}

TEST_F(RunAsUserReal, TimeLimitAndCancelKillEverything) {
  // The shell records the pid of a background sleep and waits for it. That sleep is a grandchild
  // of the runner's process, so its end shows that the kill reaches beyond the direct child.
  const std::vector<std::string> cmd = {"/bin/sh", "-c",
                                        "sleep 30 & echo $! > \"$HOME/pid\"; wait"};
  auto t0 = platform::Clock::now();
  auto out = RunAsUser({}, user_, "", false, 300ms, cmd);
  // The sleep lasts 30 seconds, so an early return can only come from the limit.
  EXPECT_LT(platform::Clock::now() - t0, 5s);
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err->Is(platform::kTimedOut)) << out.err->message();
  pid_t grandchild = PidFile();
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(WaitGone(grandchild)) << "the account's command " << grandchild << " still runs";

  // With the first run's file still in place, the canceler would read the old pid and could cancel
  // before the second command had started.
  unlink((home_ + "/pid").c_str());
  CancelToken token = CancelToken::Make();
  // Cancels once the command is known to be running. If no pid appears the token stays untouched,
  // and the kCanceled check below fails.
  std::thread canceler([&] {
    if (PidFile() > 0) token.Cancel();
  });
  out = RunAsUser(token, user_, "", false, 30s, cmd);
  canceler.join();
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err->Is(platform::kCanceled)) << out.err->message();
  grandchild = PidFile();
  EXPECT_TRUE(WaitGone(grandchild)) << "the account's command " << grandchild << " still runs";
}

TEST_F(RunAsUserReal, WriteAndRead) {
  std::string target = home_ + "/site/.well-known/security.txt";
  ASSERT_TRUE(writeAsUser({}, user_, target, "Contact: a@b\n", "644"));
  // The second write replaces an existing file and changes its mode; the first had to create both
  // directories.
  ASSERT_TRUE(writeAsUser({}, user_, target, "Contact: c@d\n", "640"));
  EXPECT_EQ(ReadFileOrEmpty(target), "Contact: c@d\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, uid_);
  ASSERT_EQ(stat((home_ + "/site/.well-known").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid_);

  auto r = readAsUser({}, user_, target);
  EXPECT_TRUE(r.ok()) << ErrText(r.err);
  EXPECT_EQ(r.output, "Contact: c@d");

  // chmod fails after the temporary file was written: the target stays, the
  // temporary file is left beside it.
  auto w = writeAsUser({}, user_, target, "new", "bad-mode");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message().find("chmod"), std::string::npos) << w.error().message();
  EXPECT_EQ(ReadFileOrEmpty(target), "Contact: c@d\n");
  glob_t g;
  ASSERT_EQ(glob((target + ".zorvik-tmp.*").c_str(), 0, nullptr, &g), 0);
  // Exactly one: the two successful writes renamed their temporary files onto the target.
  EXPECT_EQ(g.gl_pathc, 1u);
  globfree(&g);

  // Missing, a directory, and a file the account may not read.
  EXPECT_EQ(readAsUser({}, user_, home_ + "/nope").output, "");
  EXPECT_EQ(readAsUser({}, user_, home_ + "/site").output, "");
  // Written by the test as root with mode 0600, so the account sees that the file exists but
  // cannot open it.
  std::string secret = tmp_.WriteFile("home/" + user_ + "/root-only", "secret\n", 0600);
  // An existing file the account cannot read fails: cat's message is no
  // content a caller could write back.
  r = readAsUser({}, user_, secret);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("Permission denied"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("secret\n"), std::string::npos);

  // The account cannot write where its permissions do not reach.
  ASSERT_EQ(mkdir((home_ + "/locked").c_str(), 0755), 0);  // root-owned
  // mkdir -p succeeds because the directory exists; the refusal comes when the shell opens the
  // temporary file, and set -e ends the script there.
  w = writeAsUser({}, user_, home_ + "/locked/x", "x", "600");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message().find("Permission denied"), std::string::npos)
      << w.error().message();
}

}  // namespace
}  // namespace zorvik::da
