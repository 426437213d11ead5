// The process monitor and the reboot through the real route table: live
// /proc, real signals to `sleep` children this test starts (root-owned when
// the test runs as root, one as nobody), and a recording shutdown.
#include "internal/admin/processes.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/hosttools_testutil.h"

namespace zorvik::admin {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using testutil::Reply;
using Args = std::vector<std::string>;

// A `sleep 600` child, ended and reaped when the object goes. With `uid`
// the child drops to it before exec.
class Sleeper {
 public:
  // Forks, and in the child drops to `uid` and `gid` when a uid is given, then execs sleep; `gid`
  // is ignored without a uid. The parent returns once /proc shows the new name or after about 5 s
  // (500 tries of 10 ms), so a failed exec is not reported here.
  explicit Sleeper(std::optional<uid_t> uid = std::nullopt, gid_t gid = 0) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // The group goes first: once the user id is no longer root's, the process may not change its
      // group. A child that cannot drop leaves through _exit, which skips the exit handlers and
      // stdio buffers it inherited from the test.
      if (uid && (::setgid(gid) != 0 || ::setuid(*uid) != 0)) ::_exit(127);
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait for the exec, so /proc names the process "sleep".
    for (int i = 0; i < 500 && Comm() != "sleep"; i++) {
      // Until the exec, the forked child still carries the test program's name in comm, and a
      // request sent then would show that name in titles and audit entries.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Sleeper() {
    // Once the child is reaped the kernel may hand its pid to another process, so the kill is sent
    // only while this object still holds the unreaped child.
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      // Collects the killed child, which would otherwise stay a zombie until the test program
      // ends.
      Wait();
    }
  }
  pid_t pid() const { return pid_; }
  std::string Comm() const {
    // The kernel ends comm with a newline, which has to go before the comparison with "sleep".
    return TrimSpaceCopy(testing::ReadFileOrEmpty("/proc/" + std::to_string(pid_) + "/comm"));
  }
  // The signal that ended the child (0 when it exited), waiting at most 10 s.
  int Wait() {
    for (int i = 0; i < 1000; i++) {
      int status = 0;
      // WNOHANG gives 0 while the child runs, so the loop polls and can give up; a plain waitpid
      // would hang the test for up to 600 s if the signal had not been sent.
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        // Recorded at once, so that neither the destructor nor Alive() acts on a pid that no
        // longer belongs to this child.
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No signal has this number, so a child that outlives the wait fails the caller's comparison
    // instead of passing for a normal exit, which is 0.
    return -1;
  }
  // Signal 0 delivers nothing; kill just checks that the pid exists and may be signalled.
  bool Alive() const { return ::kill(pid_, 0) == 0 && !reaped_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A pid no process has: below pid_max, with no /proc entry.
int64_t FreePID() {
  // Counts down from the top because the kernel hands out pids upwards, which makes a high one
  // less likely to be taken between this look and the request.
  for (int64_t pid = 4194000; pid > 1000; pid--) {
    if (::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0) return pid;
  }
  return 0;
}

class ProcessesTest : public testutil::HostToolsTest {
 protected:
  // The body goes out as raw text rather than as a json value, so tests can send blank or broken
  // bodies; `query` includes its own question mark.
  Reply Kill(int64_t pid, const std::string& body, const std::string& query = "") {
    return WithCookie("POST", "/api/admin/processes/" + std::to_string(pid) + "/kill" + query,
                      admin_, body);
  }
  // The effective uid counts, since it is what the sleep children inherit and what a service would
  // be running as.
  static bool Root() { return ::geteuid() == 0; }
};

TEST_F(ProcessesTest, ListShowsAStartedSleep) {
  Sleeper sleeper;
  Reply r = Get("/api/admin/processes", admin_);
  // The failure text is cut to 200 characters because the reply may hold a row for every process
  // of the host.
  ASSERT_EQ(r.code, 200) << r.text.substr(0, 200);
  bool found = false;
  for (const json& p : r.body["processes"]) {
    // The list is the live one of the host, so the row is found by pid and nothing is assumed
    // about its place or its neighbours.
    if (p["pid"] == sleeper.pid()) {
      found = true;
      EXPECT_EQ(p["command"], "sleep 600");
      // Sleeper forks straight from the test program, so that program is the parent.
      EXPECT_EQ(p["ppid"], ::getpid());
    }
  }
  EXPECT_TRUE(found);
  EXPECT_LE(r.body["processes"].size(), kMaxProcessRows);
  EXPECT_GT(r.body["load"]["cpus"].get<int64_t>(), 0);
  EXPECT_GT(r.body["memory"]["total"].get<int64_t>(), 0);
}

// Refusals that come before any write check: also on a read-only server.
TEST_F(ProcessesTest, RefusedTargetsOnAReadOnlyServer) {
  struct Case {
    // Text rather than a number, so the table can hold "12x" and a value of twenty digits, which
    // does not fit in 64 bits.
    std::string pid;
    int code;
    std::string error, message;
  } const cases[] = {
      {"1", 400, "invalid", "invalid pid"},
      {"0", 400, "invalid", "invalid pid"},
      {"-5", 400, "invalid", "invalid pid"},
      {"abc", 400, "invalid", "invalid pid"},
      {"12x", 400, "invalid", "invalid pid"},
      {"99999999999999999999", 400, "invalid", "invalid pid"},
      {std::to_string(FreePID()), 404, "not_found", "no such process"},
      {std::to_string(::getpid()), 400, "invalid", "that is ZorvikPanel itself"},
  };
  for (const auto& c : cases) {
    // Each pid is tried with no body and with a full, confirmed one. The same answer to both shows
    // that the pid is judged before the signal or the confirmation matters.
    for (const std::string body : {"", R"({"signal":"KILL","confirm_root":true})"}) {
      // The path is put together here because Kill() takes an integer and could not send "abc".
      Reply r = WithCookie("POST", "/api/admin/processes/" + c.pid + "/kill", admin_, body);
      EXPECT_EQ(r.code, c.code) << c.pid;
      EXPECT_EQ(r.ErrorCode(), c.error) << c.pid;
      EXPECT_EQ(r.ErrorMessage(), c.message) << c.pid;
    }
  }
}

TEST_F(ProcessesTest, DryRunPreviewsAndSignalsNothing) {
  Sleeper sleeper;
  // Starts with a comma because it is appended after the signal member. Sending it lets the test
  // expect the same preview whether or not it runs as root, where the child would be a root
  // process.
  const std::string confirm = R"(,"confirm_root":true)";
  // The read-only round has to come first: the setting written for the second round stays in force
  // for the rest of the test.
  for (bool writes : {false, true}) {
    if (writes) Configure("writes=on\n");
    for (const std::string& signal : {"TERM", "KILL"}) {
      Reply r = Kill(sleeper.pid(), R"({"signal":")" + signal + "\"" + confirm + "}", "?dry_run=1");
      ASSERT_EQ(r.code, 200) << r.text;
      // The whole reply is compared, so an extra member would fail too. The j delimiter is needed
      // because the title contains `)"`, which would end a plain raw string; doubled braces are
      // literal ones for fmt. {0} is the pid, {1} the signal and {2} prints true or false.
      EXPECT_EQ(r.text, httpapi::logintest::JSONText(fmt::format(
                            R"j({{"changes":[{{"kind":"command","target":"kill -{1} {0}"}}],
                                 "dry_run":true,"title":"Kill process {0} (sleep)",
                                 "writes_enabled":{2}}})j",
                            sleeper.pid(), signal, writes)));
    }
  }
  EXPECT_TRUE(sleeper.Alive());
  EXPECT_TRUE(Audit("process_kill").empty());
}

TEST_F(ProcessesTest, ReadOnlyServerSignalsNothing) {
  Sleeper sleeper;
  // The confirmation is included so that, when run as root, the refusal can be put down to
  // read-only mode and not to a missing confirm_root.
  Reply r = Kill(sleeper.pid(), R"({"signal":"KILL","confirm_root":true})");
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
                                             "message":"ZorvikPanel is in read-only mode."}})"));
  EXPECT_TRUE(sleeper.Alive());
}

TEST_F(ProcessesTest, KillsWithTheChosenSignal) {
  Configure("writes=on\n");
  // Just the word KILL, in upper or lower case here, selects SIGKILL. Other values fall back to
  // SIGTERM, even "SIGKILL", so a misspelt signal ends in the milder one.
  struct Case {
    std::string signal_field;  // the body's members besides confirm_root
    int signal;
    std::string described;
  } const cases[] = {
      {R"("signal":"KILL")", SIGKILL, "killed"},
      {R"("signal":"kill")", SIGKILL, "killed"},
      {R"("signal":"TERM")", SIGTERM, "terminated"},
      {R"("signal":"SIGKILL")", SIGTERM, "terminated"},
      {R"("signal":"")", SIGTERM, "terminated"},
      {R"("signal":9)", SIGTERM, "terminated"},  // a wrong type keeps the default
      {R"("other":"x")", SIGTERM, "terminated"},
  };
  for (const auto& c : cases) {
    // Every case ends its process, so each needs a child of its own.
    Sleeper sleeper;
    Reply r = Kill(sleeper.pid(), "{" + c.signal_field + R"(,"confirm_root":true})");
    ASSERT_EQ(r.code, 200) << c.signal_field << ": " << r.text;
    EXPECT_EQ(r.text, httpapi::logintest::JSONText(fmt::format(
                          R"({{"ok":true,"pid":{},"signal":"{}"}})", sleeper.pid(), c.described)));
    // The reply merely says what was sent; the wait status shows which signal really ended the
    // child.
    EXPECT_EQ(sleeper.Wait(), c.signal) << c.signal_field;
  }
  auto audit = Audit("process_kill");
  // One entry for each successful kill. Entry 0 belongs to the first case, hence "killed" below.
  ASSERT_EQ(audit.size(), std::size(cases));
  EXPECT_EQ(audit[0]["comm"], "sleep");
  EXPECT_EQ(audit[0]["signal"], "killed");
  // This is the uid of the process that was signalled; the child inherited it from the test.
  EXPECT_EQ(audit[0]["uid"], ::geteuid());
  EXPECT_EQ(audit[0]["user"], "admin");
}

TEST_F(ProcessesTest, OwnProcessesOnlyWithProcessActionsOwn) {
  Configure("writes=on\nprocess_actions=own\n");
  // The test's parent is not the panel's: refused before the preview, so a
  // dry run proves it without risking a signal to it.
  const int64_t parent = ::getppid();
  Reply r = Kill(parent, R"({"confirm_root":true})", "?dry_run=1");
  // Writes are on, so the 403 comes from the process_actions setting and not from read-only mode.
  EXPECT_EQ(r.code, 403) << r.text;
  EXPECT_EQ(r.ErrorCode(), "forbidden");
  // The text in the parentheses depends on what launched the test, so the comparison stops at the
  // opening one.
  EXPECT_THAT(r.ErrorMessage(),
              ::testing::StartsWith(fmt::format("not in the demo: pid {} (", parent)));
  // A process the panel's own process started is still fair game.
  Sleeper sleeper;
  r = Kill(sleeper.pid(), R"({"confirm_root":true})");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(sleeper.Wait(), SIGTERM);
}

TEST_F(ProcessesTest, RootProcessNeedsConfirmation) {
  if (!Root()) GTEST_SKIP() << "needs root: the sleep children are root's only when run as root";
  Configure("writes=on\n");
  Sleeper sleeper;
  // Without a body, with a blank or broken one, or with confirm_root of the
  // wrong type, the default (not confirmed) holds.
  for (const std::string body :
       {"", "  \n", "not json", R"({"signal":"KILL"})", R"({"confirm_root":"true"})",
        R"([{"confirm_root":true}])", R"({"confirm_root":false})"}) {
    // One child serves all the bodies, because none of them may lead to a signal. The last but one
    // holds a valid object inside an array, which does not count as a confirmation.
    Reply r = Kill(sleeper.pid(), body);
    EXPECT_EQ(r.code, 400) << body;
    EXPECT_EQ(r.ErrorCode(), "confirm_root") << body;
    EXPECT_EQ(r.ErrorMessage(),
              fmt::format("pid {} (sleep) runs as root; confirm to kill a system process",
                          sleeper.pid()));
  }
  EXPECT_TRUE(sleeper.Alive());
  // The member name is matched without regard to case. No signal is named, so SIGTERM follows.
  Reply r = Kill(sleeper.pid(), R"({"CONFIRM_ROOT":true})");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(sleeper.Wait(), SIGTERM);
}

TEST_F(ProcessesTest, ProcessOfAnotherUserNeedsNoConfirmation) {
  if (!Root()) GTEST_SKIP() << "needs root to start a process as nobody";
  struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no nobody account";
  Configure("writes=on\n");
  Sleeper sleeper(nobody->pw_uid, nobody->pw_gid);
  // Makes sure the child got through the change of user and the exec; after a failed setgid or
  // setuid it would have left with 127 and the kill below would prove nothing.
  ASSERT_EQ(sleeper.Comm(), "sleep");
  // The same empty body is refused for a root process in the test above.
  Reply r = Kill(sleeper.pid(), "");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["signal"], "terminated");
  EXPECT_EQ(sleeper.Wait(), SIGTERM);
  // The audit records the uid of the target, here different from the uid the server runs as.
  EXPECT_EQ(Audit("process_kill").at(0)["uid"], nobody->pw_uid);
}

// Points shutdown_bin at a recording script before each test, so a confirmed reboot ends in a
// recorded call under "sd" and the host stays up.
class RebootTest : public testutil::HostToolsTest {
 protected:
  void SetUp() override {
    HostToolsTest::SetUp();
    shutdown_ = Fake("sd", "shutdown", "echo 'Reboot scheduled'\n");
    Configure("shutdown_bin=" + shutdown_ + "\n");
  }
  std::string shutdown_;
};

TEST_F(RebootTest, ConfirmationMustMatchTheServerName) {
  Configure("writes=on\n");
  // The name in the parentheses is the server name the fixture configures; the confirmation has to
  // equal it exactly, so other case or a space at either end is refused.
  const std::string refused = "type the server name (server.example.test) to confirm a reboot";
  struct Case {
    std::string body;
    int code;
    std::string error, message;
  } const cases[] = {
      {R"({"confirm":""})", 400, "confirm", refused},
      {R"({})", 400, "confirm", refused},
      {R"({"confirm":"SERVER.example.test"})", 400, "confirm", refused},
      {R"({"confirm":" server.example.test"})", 400, "confirm", refused},
      {R"({"confirm":"server.example.test "})", 400, "confirm", refused},
      {"", 400, "bad_request", ""},
      {R"({"confirm":"server.example.test","now":true})", 400, "bad_request", ""},
      {R"({"confirm":"x","pad":")" + std::string(5000, 'x') + R"("})", 400, "bad_request", ""},
  };
  for (const auto& c : cases) {
    Reply r = WithCookie("POST", "/api/admin/reboot", admin_, c.body);
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.body;
    // The bad_request cases leave the message empty, which means that its wording is not compared.
    if (!c.message.empty()) EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  // Has to stand before the valid request, which adds the one call expected below.
  EXPECT_TRUE(Calls("sd").empty());
  Reply ok = Post("/api/admin/reboot", admin_, json{{"confirm", "server.example.test"}});
  ASSERT_EQ(ok.code, 200) << ok.text;
  EXPECT_EQ(ok.body["title"], "Reboot server.example.test");
  // The reason is a single argument, spaces included, so no shell splits it.
  EXPECT_EQ(Calls("sd"),
            (std::vector<Args>{{"-r", "+1", "Reboot requested via ZorvikPanel by admin"}}));
  EXPECT_EQ(Audit("write").at(0)["what"], "reboot");
}

TEST_F(RebootTest, WithoutServerNameAnyConfirmationPasses) {
  Configure("servername=\nwrites=on\n");
  Reply empty = Post("/api/admin/reboot", admin_, json{{"confirm", ""}});
  // The name is empty, so the parentheses are too; an empty confirmation is refused although it
  // equals the empty name.
  EXPECT_EQ(empty.ErrorMessage(), "type the server name () to confirm a reboot");
  Reply ok = Post("/api/admin/reboot", admin_, json{{"confirm", "yes"}});
  EXPECT_EQ(ok.code, 200) << ok.text;
  EXPECT_EQ(ok.body["title"], "Reboot ");
  // One call for two requests: the empty confirmation ran nothing.
  EXPECT_EQ(Calls("sd").size(), 1u);
}

TEST_F(RebootTest, PreviewAndReadOnly) {
  const json confirm = {{"confirm", "server.example.test"}};
  Reply dry = Post("/api/admin/reboot?dry_run=1", admin_, confirm);
  ASSERT_EQ(dry.code, 200) << dry.text;
  // The preview joins the program and its arguments with spaces, so the reason appears without
  // quotes. No test line has turned writes on, and the preview still answers 200.
  EXPECT_EQ(dry.body["changes"], json::parse(R"([{"kind":"command","target":")" + shutdown_ +
                                             R"( -r +1 Reboot requested via ZorvikPanel by admin",
                                             "why":"reboot in 1 minute"}])"));
  Reply off = Post("/api/admin/reboot", admin_, confirm);
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.ErrorCode(), "writes_disabled");
  EXPECT_TRUE(Calls("sd").empty());
  // Without the setting the system's shutdown is planned (and not run).
  std::string custom = testing::ReadFileOrEmpty(CustomConf());
  // Blanks out the setting but keeps its newline. Were it missing, find would give npos and
  // replace would throw, failing the test rather than testing the wrong configuration.
  custom.replace(custom.find("shutdown_bin="), std::string("shutdown_bin=" + shutdown_).size(), "");
  // WriteFile takes a path relative to the test directory, so that directory and the slash after
  // it are cut from the full path.
  dir_.WriteFile(CustomConf().substr(dir_.path().size() + 1), custom, 0600);
  // The running server keeps its old settings until it reloads.
  ASSERT_TRUE(server_->Reload());
  EXPECT_THAT(Post("/api/admin/reboot?dry_run=1", admin_, confirm).text,
              HasSubstr(R"("target":"/usr/sbin/shutdown -r +1 Reboot)"));
}

}  // namespace
}  // namespace zorvik::admin
