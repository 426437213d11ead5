#include "internal/httpapi/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::httpapi {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A local RFC 3339 time with whole seconds and "Z" or an offset.
constexpr const char* kLocalTime =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})";

// True when `pid` no longer runs (gone, or a zombie nobody reaped yet).
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::string stat = testing::ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

// Polls `cond` for up to `limit`.
template <typename F>
bool Eventually(F cond, milliseconds limit = milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return cond();
}

class JobRunnerTest : public ::testing::Test {
 protected:
  JobRunnerTest() : logs_(dir_.MkdirAll("jobs")), runner_(logs_) {}

  // Starts /bin/sh with the script; the test fails when the start fails.
  std::shared_ptr<Job> Sh(const std::string& kind, const std::string& script,
                          const std::string& title = "Test job") {
    auto job = runner_.Start(kind, title, "alice", "", {}, "/bin/sh", {"-c", script});
    EXPECT_TRUE(job) << job.error().message();
    return job ? *job : nullptr;
  }
  // A shell line that waits until the test opens the gate.
  std::string WaitGate() const { return "while [ ! -e '" + Gate() + "' ]; do sleep 0.02; done; "; }
  std::string Gate() const { return dir_.Path("gate"); }
  void OpenGate() const { dir_.WriteFile("gate", ""); }

  static void Finish(const std::shared_ptr<Job>& job) {
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->WaitFinished(seconds(20)));
  }
  size_t LogFiles() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(logs_)) n += e.is_regular_file();
    return n;
  }

  testing::TempDir dir_;
  std::string logs_;
  JobRunner runner_;
};

TEST_F(JobRunnerTest, RunsACommandIntoItsLogAndView) {
  std::string work = dir_.MkdirAll("work");
  auto started = runner_.Start("test", "Print things", "alice", work, {"ZV=first", "ZV=hello"},
                               "/bin/sh", {"-c", "printf 'out %s\\n' \"$ZV\"; pwd >&2; exit 3"});
  ASSERT_TRUE(started) << started.error().message();
  auto job = *started;
  Finish(job);

  EXPECT_THAT(job->ID, MatchesRegex("[A-Za-z0-9_-]{16}"));
  std::string output = "out hello\n" + work + "\n";
  EXPECT_EQ(job->Buffer(), output);
  EXPECT_EQ(job->LogFile, logs_ + "/" + job->ID + ".log");

  nlohmann::ordered_json v = job->view();
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "command", "user", "started",
                                            "finished", "running", "exit_code", "bytes"}));
  EXPECT_EQ(v["id"], job->ID);
  EXPECT_EQ(v["kind"], "test");
  EXPECT_EQ(v["title"], "Print things");
  EXPECT_EQ(v["command"], "/bin/sh -c printf 'out %s\\n' \"$ZV\"; pwd >&2; exit 3");
  EXPECT_EQ(v["user"], "alice");
  EXPECT_THAT(v["started"].get<std::string>(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  EXPECT_THAT(v["finished"].get<std::string>(), MatchesRegex(".*Z"));
  EXPECT_EQ(v["running"], false);
  EXPECT_EQ(v["exit_code"], 3);
  EXPECT_EQ(v["bytes"], output.size());

  // Header, output byte for byte, footer; only the owner may read it.
  std::string log = testing::ReadFileOrEmpty(job->LogFile);
  std::string header = "# Print things\n# " + job->Command + "\n# started ";
  ASSERT_THAT(log, StartsWith(header));
  std::string rest = log.substr(header.size());
  size_t by = rest.find(" by alice\n");
  ASSERT_NE(by, std::string::npos);
  EXPECT_THAT(rest.substr(0, by), MatchesRegex(kLocalTime));
  rest = rest.substr(by + std::string(" by alice\n").size());
  ASSERT_THAT(rest, StartsWith(output + "\n# finished "));
  EXPECT_THAT(rest.substr(output.size() + std::string("\n# finished ").size()),
              MatchesRegex(std::string(kLocalTime) + " exit=3\n"));
  struct stat st {};
  ASSERT_EQ(stat(job->LogFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(JobRunnerTest, EndStates) {
  // Nothing printed: header, an empty line, footer; no error key.
  auto quiet = Sh("a", "exit 0");
  // A signal (here its own SIGKILL) ends with -1 and no error text either.
  auto killed = Sh("b", "kill -9 $$");
  // No arguments: the command text ends in the blank.
  auto bare = runner_.Start("c", "Bare", "root", "", {}, "/bin/true", {});
  ASSERT_TRUE(bare);
  Finish(quiet);
  Finish(killed);
  Finish(*bare);

  EXPECT_EQ(quiet->view()["bytes"], 0);
  EXPECT_EQ(quiet->view()["exit_code"], 0);
  EXPECT_FALSE(quiet->view().contains("error"));
  EXPECT_THAT(
      testing::ReadFileOrEmpty(quiet->LogFile),
      MatchesRegex(
          "# Test job\n# /bin/sh -c exit 0\n# started .* by alice\n\n# finished .* exit=0\n"));
  EXPECT_EQ(killed->view()["exit_code"], -1);
  EXPECT_FALSE(killed->view().contains("error"));
  EXPECT_THAT(testing::ReadFileOrEmpty(killed->LogFile), HasSubstr(" exit=-1\n"));
  EXPECT_EQ((*bare)->Command, "/bin/true ");

  // After the end a subscription gets the buffer and no queue.
  auto sub = quiet->subscribe();
  EXPECT_EQ(sub.buf, "");
  EXPECT_EQ(sub.queue, nullptr);
}

TEST_F(JobRunnerTest, ChunksReachListenersBufferAndLog) {
  // 20,000 bytes in a few large writes: several chunks, fewer than a queue
  // holds.
  auto job = Sh("k", WaitGate() + "yes 123456789 | head -n 2000");
  auto sub = job->subscribe();
  ASSERT_NE(sub.queue, nullptr);
  EXPECT_EQ(sub.buf, "");
  OpenGate();
  std::string got;
  uint64_t last_end = 0;
  for (;;) {
    JobChunk c;
    auto next = sub.queue->Take(&c, seconds(20));
    ASSERT_NE(next, JobListener::Next::kTimeout);
    if (next == JobListener::Next::kClosed) break;
    EXPECT_LE(c.data.size(), 4096u);
    EXPECT_GT(c.data.size(), 0u);
    got += c.data;
    EXPECT_EQ(c.end, got.size());
    last_end = c.end;
  }
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "123456789\n";
  EXPECT_EQ(got, want);
  EXPECT_EQ(last_end, 20000u);
  Finish(job);
  EXPECT_EQ(job->Buffer(), want);
  EXPECT_THAT(testing::ReadFileOrEmpty(job->LogFile), HasSubstr("\n" + want + "\n# finished "));
}

TEST_F(JobRunnerTest, BufferKeepsTheNewestTwoMebibytes) {
  auto job = Sh("big", "head -c 3145728 /dev/zero | tr '\\0' 'x'; printf END");
  Finish(job);
  EXPECT_EQ(job->view()["bytes"], 3145728 + 3);
  std::string buf = job->Buffer();
  EXPECT_EQ(buf.size(), kJobBufferBytes);
  EXPECT_TRUE(buf.ends_with("xxEND"));
  auto sub = job->subscribe();
  EXPECT_EQ(sub.offset, 3145728u + 3 - kJobBufferBytes);
  std::string log = testing::ReadFileOrEmpty(job->LogFile);
  EXPECT_THAT(log, HasSubstr("\n" + std::string(3145728, 'x') + "END\n# finished "));
}

TEST_F(JobRunnerTest, OneRunningJobPerKind) {
  auto first = Sh("custombuild", WaitGate() + "echo one", "Build PHP");
  auto again = runner_.Start("custombuild", "Build again", "admin", "", {}, "/bin/true", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "another custombuild job (Build PHP) is still running");
  EXPECT_EQ(LogFiles(), 1u);  // nothing created for the refused start
  auto other = Sh("packages", "echo two");
  Finish(other);

  OpenGate();
  Finish(first);
  // A finished job never blocks its kind.
  auto next = Sh("custombuild", "echo three");
  Finish(next);
  auto list = runner_.List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], next);
  EXPECT_EQ(list[1], other);
  EXPECT_EQ(list[2], first);
  EXPECT_EQ(runner_.Get(first->ID), first);
  EXPECT_EQ(runner_.Get("nope"), nullptr);
}

TEST_F(JobRunnerTest, CancelEndsTheWholeGroupBeforeItReturns) {
  // The main process and the grandchild both ignore SIGTERM: only the
  // group's SIGKILL ends them.
  std::string pidfile = dir_.Path("grandchild.pid");
  auto job =
      Sh("scan", "trap '' TERM; sh -c 'trap \"\" TERM; echo $$ > \"$1\"; exec sleep 300' sh '" +
                     pidfile + "' & echo started; wait; wait");
  ASSERT_TRUE(Eventually([&] { return !testing::ReadFileOrEmpty(pidfile).empty(); }));
  pid_t grandchild = std::stoi(testing::ReadFileOrEmpty(pidfile));
  ASSERT_FALSE(ProcessGone(grandchild));

  ASSERT_TRUE(runner_.Cancel(job->ID));
  // Reported only once the job is over and the group has had its SIGKILL
  // (the grandchild may still be tearing down for a moment, never longer).
  EXPECT_FALSE(job->Running());
  EXPECT_TRUE(Eventually([&] { return ProcessGone(grandchild); }, milliseconds(1000)));
  EXPECT_EQ(job->view()["exit_code"], -1);
  EXPECT_FALSE(job->view().contains("error"));
  EXPECT_THAT(testing::ReadFileOrEmpty(job->LogFile), HasSubstr("started\n\n# finished "));

  auto twice = runner_.Cancel(job->ID);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(kJobFinished));
  EXPECT_EQ(twice.error().message(), "job already finished");
  auto unknown = runner_.Cancel("no-such-id");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(kNotFound));
}

TEST_F(JobRunnerTest, ADaemonHoldingThePipeDoesNotHoldTheJob) {
  // The daemon leaves the group (setsid) and keeps the output pipe open.
  std::string pidfile = dir_.Path("daemon.pid");
  auto job = Sh("git:alice", "setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' sh '" + pidfile +
                                 "' & echo main done");
  ASSERT_TRUE(job->WaitFinished(seconds(10)));
  ASSERT_TRUE(Eventually([&] { return !testing::ReadFileOrEmpty(pidfile).empty(); }));
  pid_t daemon = std::stoi(testing::ReadFileOrEmpty(pidfile));
  EXPECT_EQ(job->view()["exit_code"], 0);
  EXPECT_EQ(job->Buffer(), "main done\n");
  // The kind is free again.
  ASSERT_TRUE(Eventually([&] {
    return static_cast<bool>(runner_.Start("git:alice", "Next", "alice", "", {}, "/bin/true", {}));
  }));
  if (!ProcessGone(daemon)) kill(daemon, SIGKILL);
}

TEST_F(JobRunnerTest, KeepsABoundedNumberOfFinishedJobs) {
  auto running = Sh("long", WaitGate() + "true");
  std::vector<std::shared_ptr<Job>> quick;
  for (size_t i = 0; i < kMaxFinishedJobs + 3; ++i) {
    quick.push_back(Sh("quick", "true"));
    Finish(quick.back());
  }
  ASSERT_TRUE(Eventually([&] { return runner_.List().size() == kMaxFinishedJobs + 1; }));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runner_.Get(quick[i]->ID), nullptr) << i;
    // The log stays on disk.
    EXPECT_THAT(testing::ReadFileOrEmpty(quick[i]->LogFile), HasSubstr("# finished "));
  }
  EXPECT_EQ(runner_.Get(quick[3]->ID), quick[3]);
  // The running job is kept however old it is.
  EXPECT_EQ(runner_.Get(running->ID), running);
  EXPECT_EQ(runner_.List().back(), running);
  OpenGate();
  Finish(running);
  ASSERT_TRUE(Eventually([&] { return runner_.List().size() == kMaxFinishedJobs; }));
  EXPECT_EQ(runner_.Get(running->ID), nullptr);
}

TEST_F(JobRunnerTest, StartFailures) {
  // An executable that cannot start: the log keeps its header, nothing is
  // registered, the kind stays free.
  auto bad = runner_.Start("k", "Missing", "admin", "", {}, dir_.Path("no-such-program"), {"x"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr("no such file or directory"));
  EXPECT_TRUE(runner_.List().empty());
  ASSERT_EQ(LogFiles(), 1u);
  for (const auto& e : std::filesystem::directory_iterator(logs_)) {
    EXPECT_THAT(testing::ReadFileOrEmpty(e.path()),
                MatchesRegex("# Missing\n# " + dir_.Path("no-such-program") +
                             " x\n# started .* by admin\n"));
  }
  Finish(Sh("k", "true"));

  // A jobs directory that does not exist: the platform's error, every time.
  JobRunner missing(dir_.Path("no-such-dir"));
  for (int i = 0; i < 2; ++i) {
    auto r = missing.Start("k", "T", "admin", "", {}, "/bin/true", {});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("open " + dir_.Path("no-such-dir") + "/"));
    EXPECT_THAT(r.error().message(), HasSubstr(".log: no such file or directory"));
  }
  EXPECT_TRUE(missing.List().empty());
}


TEST_F(JobRunnerTest, ReservationHoldsTheKindUntilConsumedOrDropped) {
  const std::string busy = "another wordpress:alice job (WordPress: install x) is still running";
  {
    auto held = runner_.Reserve("wordpress:alice", "WordPress: install x");
    ASSERT_TRUE(held) << held.error().message();
    // Neither a plain start nor a second reservation gets the kind; other
    // kinds are free.
    auto start = runner_.Start("wordpress:alice", "Update", "alice", "", {}, "/bin/true", {});
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().message(), busy);
    auto again = runner_.Reserve("wordpress:alice", "Other");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), busy);
    EXPECT_EQ(LogFiles(), 0u);
    Finish(Sh("wordpress:bob", "true"));
    // A failed start keeps the reservation held.
    auto bad = runner_.Start(*held, "T", "alice", "", {}, dir_.Path("no-such-program"), {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(held->held());
    EXPECT_FALSE(runner_.Start("wordpress:alice", "U", "alice", "", {}, "/bin/true", {}));
  }
  // Dropped unused (the way out of every failure): the kind is free.
  Finish(Sh("wordpress:alice", "true"));

  // Consumed: the running job holds the kind, its end frees it, and the spent
  // reservation neither starts again nor frees a later holder's kind.
  auto r = runner_.Reserve("wordpress:alice", "WordPress: install x");
  ASSERT_TRUE(r);
  auto job = runner_.Start(*r, "WordPress: install x", "alice", "", {}, "/bin/sh",
                           {"-c", WaitGate() + "echo ok"});
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_FALSE(r->held());
  auto during = runner_.Start("wordpress:alice", "U", "alice", "", {}, "/bin/true", {});
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().message(), busy);
  auto twice = runner_.Start(*r, "T", "alice", "", {}, "/bin/true", {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "job reservation not held");
  OpenGate();
  Finish(*job);
  EXPECT_EQ((*job)->Buffer(), "ok\n");
  auto next = runner_.Reserve("wordpress:alice", "Next");
  ASSERT_TRUE(next);
  r->Reset();
  EXPECT_FALSE(runner_.Start("wordpress:alice", "U", "alice", "", {}, "/bin/true", {}));

  // A reservation of another runner is not this runner's.
  JobRunner other(logs_);
  auto foreign = other.Reserve("k", "T");
  ASSERT_TRUE(foreign);
  auto mixed = runner_.Start(*foreign, "T", "alice", "", {}, "/bin/true", {});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "job reservation not held");
}

}  // namespace
}  // namespace zorvik::httpapi
