#include "internal/tasks/queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/tempdir.h"

namespace zorvik::tasks {
namespace {

using testing::ReadFileOrEmpty;

da::Task T(std::string_view action, std::string_view value, std::string_view user) {
  return da::NewTask(action, value, {"user", user});
}

Outcome Out(std::string id, bool ok, std::string task = "action=dns&domain=bob.test") {
  Outcome o;
  o.ID = std::move(id);
  o.Task = std::move(task);
  o.OK = ok;
  o.Started = "2026-01-02T03:04:05.5Z";
  o.Finished = "2026-01-02T03:04:06Z";
  if (!ok) o.Error = "boom";
  return o;
}

class QueueTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.Path("state/deep"); }
  testing::TempDir dir_;
  Queue q_{dir_.Path("state/deep")};
};

TEST_F(QueueTest, AppendWritesEncodedLinesAndRefusesWholeBatches) {
  // An empty list touches nothing: not even the directory.
  ASSERT_TRUE(q_.Append({}));
  EXPECT_NE(access(Dir().c_str(), F_OK), 0);

  ASSERT_TRUE(q_.Append({T("rewrite", "quota", "bob"), T("cache", "showallusers", "")}));
  struct stat st;
  ASSERT_EQ(stat(q_.path("task.queue").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadFileOrEmpty(q_.path("task.queue")),
            "action=rewrite&user=bob&value=quota\naction=cache&user=&value=showallusers\n");

  // A task without an action (or with the key but no value) refuses the lot.
  da::Task no_value;
  no_value.Values["action"] = {};
  for (const da::Task& bad : {da::Task{}, no_value}) {
    auto r = q_.Append({T("dns", "", "bob"), bad});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("task without action: map["))
        << r.error().message();
  }
  EXPECT_EQ(q_.Pending()->size(), 2u);
}

TEST_F(QueueTest, ReadersSkipBlankCommentAndBrokenLines) {
  dir_.WriteFile("state/deep/task.queue",
                 "\n# note\n  action=dns&domain=a.test  \n%zz\naction=rewrite&value=named\n");
  auto pending = q_.Pending();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].Get("domain"), "a.test");
  EXPECT_EQ((*pending)[1].Get("value"), "named");
  // A missing file is no tasks and no error.
  EXPECT_TRUE(readTasks(dir_.Path("none"))->empty());
}

TEST_F(QueueTest, ClaimTakesLeftoversFirstAndLeavesEmptyQueues) {
  // Missing queue: nothing, no error; an empty one stays where it is.
  auto none = q_.Claim();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->path.empty());
  dir_.WriteFile("state/deep/task.queue", "");
  EXPECT_TRUE(q_.Claim()->path.empty());
  EXPECT_EQ(access(q_.path("task.queue").c_str(), F_OK), 0);

  dir_.WriteFile("state/deep/task.queue", "action=dns&domain=new.test\n");
  dir_.WriteFile("state/deep/task.queue.processing.200", "action=dns&domain=two.test\n");
  dir_.WriteFile("state/deep/task.queue.processing.100", "# only comments\n\n");
  auto first = q_.Claim();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, q_.path("task.queue.processing.100"));
  EXPECT_TRUE(first->tasks.empty());
  ASSERT_TRUE(q_.Done(first->path));
  auto second = q_.Claim();
  EXPECT_EQ(second->path, q_.path("task.queue.processing.200"));
  ASSERT_TRUE(q_.Done(second->path));
  EXPECT_EQ(ReadFileOrEmpty(q_.path("task.queue")), "action=dns&domain=new.test\n");

  auto fresh = q_.Claim();
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->tasks.size(), 1u);
  EXPECT_TRUE(fresh->path.starts_with(q_.path("task.queue.processing.")));
  EXPECT_NE(access(q_.path("task.queue").c_str(), F_OK), 0);
  // A new append goes to a new queue file, not into the claimed batch.
  ASSERT_TRUE(q_.Append({T("dns", "", "x")}));
  EXPECT_EQ(q_.Pending()->size(), 1u);
  EXPECT_EQ(readTasks(fresh->path)->size(), 1u);

  // Progress: the batch is replaced by the tasks still to run.
  ASSERT_TRUE(q_.Rewrite(fresh->path, {}));
  EXPECT_EQ(ReadFileOrEmpty(fresh->path), "");
}

TEST_F(QueueTest, OutcomeLinesKeepKeyOrderAndEscapes) {
  Outcome o = Out("0123456789ab", false, "action=dns&domain=<b>.test");
  o.Note = "n";
  o.Commands = {"/usr/sbin/rndc reload bob.test"};
  o.Backup = "/b";
  EXPECT_EQ(o.JSONLine(),
            "{\"id\":\"0123456789ab\",\"task\":\"action=dns\\u0026domain=\\u003cb\\u003e.test\","
            "\"ok\":false,\"error\":\"boom\",\"note\":\"n\",\"started\":\"2026-01-02T03:04:05.5Z\","
            "\"finished\":\"2026-01-02T03:04:06Z\",\"commands\":[\"/usr/sbin/rndc reload "
            "bob.test\"],\"backup_dir\":\"/b\"}");
  auto back = Outcome::Parse(o.JSONLine());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Task, o.Task);
  EXPECT_EQ(back->Commands, o.Commands);
  // Unknown keys ignored, missing times read as the zero time.
  auto sparse = Outcome::Parse(R"({"id":"x","extra":1})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->Started, kZeroTime);
  EXPECT_FALSE(Outcome::Parse(""));
}

TEST(FormatUTC, DropsTrailingZerosOfTheFraction) {
  using namespace std::chrono;
  struct Case {
    nanoseconds since_epoch;
    std::string want;
  } cases[] = {
      {seconds(0), "1970-01-01T00:00:00Z"},
      {seconds(1) + milliseconds(500), "1970-01-01T00:00:01.5Z"},
      {seconds(86400) + nanoseconds(1), "1970-01-02T00:00:00.000000001Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        FormatUTC(system_clock::time_point(duration_cast<system_clock::duration>(c.since_epoch))),
        c.want);
  }
}

TEST_F(QueueTest, RecordAndRecentNewestFirst) {
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(q_.Record(Out("id" + std::to_string(i), i % 50 != 0)));
  // A malformed line and a blank one are skipped.
  std::string log = ReadFileOrEmpty(q_.path("task.log"));
  dir_.WriteFile("state/deep/task.log", log + "not json\n\n", 0600);
  auto recent = q_.Recent(100);
  ASSERT_EQ(recent.size(), 100u);
  EXPECT_EQ(recent.front().ID, "id149");
  EXPECT_EQ(recent.back().ID, "id50");
  EXPECT_EQ(q_.Recent(0).size(), 150u);
  auto failed = q_.Failed();
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed.front().ID, "id100");
  // A missing log is an empty list.
  EXPECT_TRUE(Queue(dir_.Path("other")).Recent(100).empty());
}

// Recent(n) reads the log from its end: its answers equal the first n of the
// whole log read forwards, across blocks, with CRLF, blank, malformed and
// unterminated lines and with a line over 4 MiB among the newest n. A long
// line older than the newest n is never reached: those n are the answer.
TEST_F(QueueTest, RecentFromTheEndMatchesTheForwardRead) {
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    Outcome o = Out("id" + std::to_string(i), true);
    o.Note = std::string(static_cast<size_t>(i % 97), 'n');
    log += o.JSONLine() + (i % 7 == 0 ? "\r\n" : "\n");
    if (i % 500 == 0) log += "\nnot json\n";
  }
  const std::string long_line = std::string(5 << 20, 'x') + "\n";
  struct Case {
    std::string name;
    std::string text;
    std::string reference;  // read forwards for the expected answers ("" = text)
  } cases[] = {
      {"terminated", log, ""},
      {"unterminated last line", log + Out("last", true).JSONLine(), ""},
      {"long line at the end", log + long_line, ""},
      {"long line early", Out("early", true).JSONLine() + "\n" + long_line + log, log},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile("state/deep/task.log", c.reference.empty() ? c.text : c.reference, 0600);
    auto all = q_.Recent(0);
    dir_.WriteFile("state/deep/task.log", c.text, 0600);
    for (size_t n : {1u, 100u, 2999u}) {
      auto got = q_.Recent(n);
      ASSERT_EQ(got.size(), std::min(n, all.size())) << n;
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].ID, all[i].ID) << n << " " << i;
    }
  }
}

TEST_F(QueueTest, LongLineEndsTheRead) {
  ASSERT_TRUE(q_.Record(Out("before", false)));
  std::string failed = ReadFileOrEmpty(q_.path("task.failed"));
  dir_.WriteFile("state/deep/task.failed",
                 failed + std::string(5 << 20, 'x') + "\n" + Out("after", false).JSONLine() + "\n",
                 0600);
  auto list = q_.Failed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, "before");
  std::string was = ReadFileOrEmpty(q_.path("task.failed"));
  auto r = q_.RetryOrDiscard({"before"}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(ReadFileOrEmpty(q_.path("task.failed")), was);
}

TEST_F(QueueTest, RetryOrDiscard) {
  ASSERT_TRUE(q_.Record(Out("a", false, "action=rewrite&user=bob&value=quota")));
  ASSERT_TRUE(q_.Record(Out("b", false, "action=cache&value=safemode")));
  ASSERT_TRUE(q_.Record(Out("c", false, "%zz")));
  std::string failed = ReadFileOrEmpty(q_.path("task.failed"));
  dir_.WriteFile("state/deep/task.failed", failed + "kept as it is\n", 0600);

  // No id present: 0 removed, the file rewritten with every line.
  auto none = q_.RetryOrDiscard({"zzz"}, true);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(ReadFileOrEmpty(q_.path("task.failed")), failed + "kept as it is\n");
  EXPECT_TRUE(q_.Pending()->empty());

  // Retrying two queues their tasks in file order; an unparsable task goes.
  auto retried = q_.RetryOrDiscard({"c", "b", "a"}, true);
  ASSERT_TRUE(retried);
  EXPECT_EQ(*retried, 3u);
  EXPECT_EQ(ReadFileOrEmpty(q_.path("task.queue")),
            "action=rewrite&user=bob&value=quota\naction=cache&value=safemode\n");
  EXPECT_EQ(ReadFileOrEmpty(q_.path("task.failed")), "kept as it is\n");

  // Discard on a missing file creates an empty one.
  Queue other(dir_.Path("other"));
  EXPECT_EQ(*other.RetryOrDiscard({"a"}, false), 0u);
  EXPECT_EQ(access(other.path("task.failed").c_str(), F_OK), 0);
}

// util-linux flock(1) in a second process holds the lock file: Append and
// Claim wait for it, and nothing is lost.
TEST_F(QueueTest, WaitsForAnotherProcessHoldingTheLock) {
  if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) not installed";
  ASSERT_TRUE(q_.Append({T("dns", "", "first")}));
  std::string ready = dir_.Path("ready");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string script = "touch " + ready + "; sleep 1";
    execl("/usr/bin/flock", "flock", q_.path("task.queue.lock").c_str(), "/bin/sh", "-c",
          script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  while (access(ready.c_str(), F_OK) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  std::thread appender([&] { EXPECT_TRUE(q_.Append({T("dns", "", "second")})); });
  auto claimed = q_.Claim();
  appender.join();
  auto waited = std::chrono::steady_clock::now() - start;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(800));
  ASSERT_TRUE(claimed);
  // Whatever order the two took, both tasks are in the batch or the queue.
  size_t total = claimed->tasks.size() + q_.Pending()->size();
  EXPECT_EQ(total, 2u);
}

}  // namespace
}  // namespace zorvik::tasks
