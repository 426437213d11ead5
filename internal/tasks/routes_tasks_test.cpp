// The task processor routes through the whole handler chain on a demo tree,
// with DirectAdmin's daemon selected and with the panel's own processor.
#include "internal/tasks/routes_tasks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/da/tasks.h"
#include "internal/tasks/processor.h"
#include "testing/routetest.h"

namespace zorvik::tasks {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// Fixture for the route tests: it registers the real processor factory and opens an administrator
// session, so each test starts in DirectAdmin mode. Tests of the panel's own processor call
// UseProcessor first, which rebuilds the server and replaces `admin_`.
class TaskRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    // The factory goes in before the base SetUp, so that it is already registered when the first
    // server is built.
    httpapi::Server::SetTaskProcessorFactory(NewProcessor);
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
  }
  void TearDown() override {
    // The enqueuer, checker and processor name are set through free functions and so outlive the
    // server. Without this reset a test that selected the panel's processor would leave its queue
    // in place for the next test in the same binary.
    da::SetTaskEnqueuer(nullptr);
    da::SetTaskChecker(nullptr);
    da::SetTaskProcessorName(std::string(da::kDirectAdminTaskProcessor));
    LoginTest::TearDown();
  }
  // Restarts the server with the panel's own processor (and `extra` lines).
  void UseProcessor(const std::string& extra = "") {
    // The setting is appended before MakeServer because the new server is what picks it up;
    // `extra` must hold whole lines, each ending in a line feed.
    Append(CustomConf(), "task_processor=zorvik\n" + extra);
    MakeServer();
    admin_ = Session("admin", "admin");
  }
  std::string StateDir() const { return dir_.Path("zorvik/state"); }

  Cookie admin_;
};

TEST_F(TaskRoutesTest, DirectAdminModeReportsItsQueueOnly) {
  // One comment, one task, one blank line and one line with a malformed percent escape: of the
  // four, just the task may appear in dataskq_pending.
  dir_.WriteFile("directadmin/data/task.queue",
                 "# comment\naction=rewrite&value=httpd\n\nnot=%zz\n", 0600);
  Reply r = Get("/api/admin/tasks", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["mode"], "directadmin");
  EXPECT_EQ(r.body["dataskq_pending"], json::array({"action=rewrite&value=httpd"}));
  // The keys of the other mode must be absent altogether; a null or empty value would fail here
  // too.
  for (const char* key : {"status", "pending", "recent", "failed", "queue_dir"}) {
    EXPECT_FALSE(r.body.contains(key)) << key;
  }
  // The comparison is by position, so the route has to list the tasks in this sorted order. The
  // check of row 2 below relies on it: that row is "dns".
  std::vector<std::string> kinds;
  for (const auto& row : r.body["supported"]) kinds.push_back(row["Task"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"cache/safemode", "cache/showallusers", "dns",
                                             "notify/users", "rewrite/named", "rewrite/quota"}));
  EXPECT_EQ(r.body["supported"][2]["What"], "add / delete records, delete a zone");
  EXPECT_TRUE(r.body["note"].get<std::string>().starts_with("task_processor=zorvik in the"));
  EXPECT_EQ(da::TaskProcessorName(), da::kDirectAdminTaskProcessor);

  for (const char* path : {"/api/admin/tasks/run", "/api/admin/tasks/failed"}) {
    // The body is well formed for the failed-tasks route, so the 409 can only come from the mode
    // and not from the body's own checks.
    Reply refused = Post(path, admin_, {{"ids", {"x"}}, {"action", "discard"}});
    EXPECT_EQ(refused.code, 409) << path;
    EXPECT_EQ(refused.ErrorCode(), "mode");
    EXPECT_EQ(refused.ErrorMessage(), "task_processor is not set to zorvik");
  }
  // Letter case and blanks count: DirectAdmin's daemon stays selected.
  Append(CustomConf(), "task_processor=Zorvik\n");
  MakeServer();
  EXPECT_EQ(Get("/api/admin/tasks", Session("admin", "admin")).body["mode"], "directadmin");
}

TEST_F(TaskRoutesTest, UsersAndResellersAreRefused) {
  UseProcessor();
  EXPECT_EQ(Get("/api/admin/tasks", Session("bob", "user")).code, 403);
  EXPECT_EQ(Post("/api/admin/tasks/run", Session("resel", "reseller"), json::object()).code, 403);
}

TEST_F(TaskRoutesTest, ProcessorStatusRunAndFailedTasks) {
  // Writes are turned on because the retry at the end is refused in read-only mode.
  UseProcessor("writes=on\n");
  EXPECT_EQ(da::TaskProcessorName(), da::kZorvikTaskProcessor);
  Reply empty = Get("/api/admin/tasks", admin_);
  ASSERT_EQ(empty.code, 200) << empty.text;
  EXPECT_EQ(empty.body["mode"], "zorvik");
  EXPECT_EQ(empty.body["queue_dir"], StateDir());
  EXPECT_EQ(empty.body["pending"], json::array());
  EXPECT_EQ(empty.body["recent"], json::array());
  EXPECT_EQ(empty.body["failed"], json::array());
  // Before the first pass last_run is the year 1 timestamp rather than null or a missing key.
  EXPECT_EQ(empty.body["status"]["last_run"], "0001-01-01T00:00:00Z");
  EXPECT_FALSE(empty.body.contains("dataskq_pending"));

  Reply nothing = Post("/api/admin/tasks/run", admin_, json::object());
  ASSERT_EQ(nothing.code, 200);
  // A pass that finds no tasks reports outcomes as null, not as an empty array; clients have to
  // accept both shapes.
  EXPECT_EQ(nothing.body, (json{{"ok", true}, {"outcomes", nullptr}}));
  // An empty pass is audited as well, with count 0, which is why the later pass is entry 1 of the
  // audit.
  ASSERT_EQ(Audit("tasks_run").size(), 1u);
  EXPECT_EQ(Audit("tasks_run")[0]["count"], 0);

  // The change engine's enqueuer is the processor's queue, not DirectAdmin's.
  ASSERT_TRUE(da::CurrentTaskEnqueuer()({da::NewTask("cache", "safemode")}));
  EXPECT_EQ(Queue(), "");
  // A line the check would have refused, written straight into the queue.
  dir_.WriteFile(
      "zorvik/state/task.queue",
      testing::ReadFileOrEmpty(StateDir() + "/task.queue") + "action=rewrite&value=httpd\n", 0600);
  // Pending shows the raw queue lines in file order, including the one that can't be carried out;
  // that comes to light when the pass runs it.
  EXPECT_EQ(Get("/api/admin/tasks", admin_).body["pending"],
            json::array({"action=cache&value=safemode", "action=rewrite&value=httpd"}));

  Reply ran = Post("/api/admin/tasks/run", admin_, json::object());
  ASSERT_EQ(ran.code, 200);
  ASSERT_EQ(ran.body["outcomes"].size(), 2u);
  EXPECT_EQ(ran.body["outcomes"][0]["ok"], true);
  EXPECT_EQ(Audit("tasks_run")[1]["count"], 2);
  EXPECT_EQ(Audit("tasks_run")[1]["user"], "admin");
  // Outcomes follow the queue, so index 1 is the rewrite task. Its id is the handle for the
  // failed-task calls below.
  std::string failed_id = ran.body["outcomes"][1]["id"];

  Reply after = Get("/api/admin/tasks", admin_);
  // `processed` counts failures too: two tasks ran, one of them failed, giving 2 and 1 and not 1
  // and 1.
  EXPECT_EQ(after.body["status"]["processed"], 2);
  EXPECT_EQ(after.body["status"]["failed"], 1);
  // Recent is listed newest first, so the task that ran last is at index 0.
  EXPECT_EQ(after.body["recent"][0]["id"], failed_id);
  ASSERT_EQ(after.body["failed"].size(), 1u);

  // Each body breaks one rule: the action's letter case, the empty id list, and an unknown field.
  // The first two are bad values ("invalid"), the last is a bad shape ("bad_request").
  struct Case {
    json body;
    int code;
    std::string error;
  } refusals[] = {
      {{{"ids", {failed_id}}, {"action", "Retry"}}, 400, "invalid"},
      {{{"ids", json::array()}, {"action", "retry"}}, 400, "invalid"},
      {{{"ids", {failed_id}}, {"action", "retry"}, {"more", 1}}, 400, "bad_request"},
  };
  for (const Case& c : refusals) {
    Reply r = Post("/api/admin/tasks/failed", admin_, c.body);
    EXPECT_EQ(r.code, c.code) << c.body.dump();
    EXPECT_EQ(r.ErrorCode(), c.error) << c.body.dump();
  }

  // An id that matches nothing is no error; it just isn't counted.
  Reply none = Post("/api/admin/tasks/failed", admin_, {{"ids", {"absent"}}, {"action", "retry"}});
  EXPECT_EQ(none.body, (json{{"ok", true}, {"count", 0}}));

  Reply retried =
      Post("/api/admin/tasks/failed", admin_, {{"ids", {failed_id}}, {"action", "retry"}});
  EXPECT_EQ(retried.text, httpapi::logintest::JSONText(R"({"ok":true,"count":1})"));
  // Retry puts the line back in the queue without running it. The earlier pass emptied the queue,
  // so this is the one entry.
  EXPECT_EQ(Get("/api/admin/tasks", admin_).body["pending"],
            json::array({"action=rewrite&value=httpd"}));
  // Two entries: the retry that matched nothing and the one that matched. The three refused bodies
  // left none, so index 1 is the successful retry.
  auto audit = Audit("tasks_failed");
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[1]["action"], "retry");
  EXPECT_EQ(audit[1]["count"], 1);
}

TEST_F(TaskRoutesTest, DiscardWorksWithWritesOffRetryDoesNot) {
  UseProcessor();
  // The failed tasks are written straight to the state file, which gives them known ids without a
  // pass having to run.
  dir_.WriteFile("zorvik/state/task.failed",
                 "{\"id\":\"aaaaaaaaaaaa\",\"task\":\"action=x\",\"ok\":false}\n"
                 "{\"id\":\"bbbbbbbbbbbb\",\"task\":\"action=y\",\"ok\":false}\n",
                 0600);
  Reply retry =
      Post("/api/admin/tasks/failed", admin_, {{"ids", {"aaaaaaaaaaaa"}}, {"action", "retry"}});
  EXPECT_EQ(retry.code, 403);
  const std::string read_only = httpapi::logintest::JSONText(
      R"({"error":{"code":"writes_disabled","message":"ZorvikPanel is in read-only mode."}})");
  EXPECT_EQ(retry.text, read_only);
  // The route has no preview: dry_run changes nothing.
  Reply dry = Post("/api/admin/tasks/failed?dry_run=1", admin_,
                   {{"ids", {"aaaaaaaaaaaa"}}, {"action", "retry"}});
  EXPECT_EQ(dry.code, 403);
  EXPECT_EQ(dry.text, read_only);
  Reply discard =
      Post("/api/admin/tasks/failed", admin_, {{"ids", {"aaaaaaaaaaaa"}}, {"action", "discard"}});
  EXPECT_EQ(discard.body, (json{{"ok", true}, {"count", 1}}));
  auto failed = Get("/api/admin/tasks", admin_).body["failed"];
  // Both records survived the two refused retries, and the discard removed just the one it named.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["id"], "bbbbbbbbbbbb");
  // Neither the refused retries nor the discard put a task back in the queue.
  EXPECT_EQ(Get("/api/admin/tasks", admin_).body["pending"], json::array());
}

}  // namespace
}  // namespace zorvik::tasks
