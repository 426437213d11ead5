/*
 * Exercises the HTTP write path from request to disk: a test posts to a small route and checks the
 * reply, the files left behind, the audit records and the program log. In most tests a named plan
 * builds a da::ChangeSet, which planAndCommit previews, refuses or applies; the last fixture
 * drives JobStep instead. Both fixtures take their server, temporary tree and sessions from
 * LoginTest, and real changes are refused until a test configures writes=on. The locking tests
 * order their threads with promises, so that one writer is known to hold the write lock before the
 * next request starts.
 */
#include "internal/httpapi/writes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/da/kv.h"
#include "internal/da/tasks.h"
#include "internal/da/writelock.h"
#include "internal/platform/process.h"
#include "testing/routetest.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A server with one write route, POST /t/write?plan=NAME, that plans with
// the test's plan of that name through planAndCommit.
class WritesTest : public logintest::LoginTest {
 protected:
  // The handler copies the plan out under plans_mu_ and lets go of the mutex before planning.
  // Holding it longer would make concurrent requests queue at the map instead of at the write
  // lock, and the dry run sent while another plan is blocked would never return. A name that was
  // not registered yields an empty WritePlan, since operator[] inserts one.
  void SetUp() override {
    LoginTest::SetUp();
    server_->Register("POST /t/write", Guard::kAny, "", [this](ResponseWriter& w, Request& r) {
      WritePlan plan;
      {
        std::lock_guard l(plans_mu_);
        plan = plans_[r.Query("plan")];
      }
      planAndCommit(*server_, w, r, "test_write", plan);
    });
    alice_ = Session("alice", "user");
  }
  void TearDown() override {
    // The runner is installed through a free function and so outlives the test body, while the
    // lambdas installed here capture locals of that body by reference. Clearing it keeps a later
    // test from calling into a dead stack frame.
    da::InstallSQLRunner(nullptr);
    LoginTest::TearDown();
  }

  // Registering a name again replaces its earlier plan. The mutex matters because handlers look
  // plans up from several threads.
  void Plan(const std::string& name, WritePlan plan) {
    std::lock_guard l(plans_mu_);
    plans_[name] = std::move(plan);
  }
  // A plan that always returns `set`.
  void PlanSet(const std::string& name, da::ChangeSet set) {
    // The set is captured by value, so changes the caller makes to its own copy afterwards do not
    // reach the route, and repeated requests get the same set.
    Plan(name, [set] { return Result<da::ChangeSet>(set); });
  }
  // Both strings go into the URL unescaped: plan names must be plain, and query must start with
  // "&" because it follows plan=. A null who sends the request as alice.
  logintest::Reply Write(const std::string& plan, const std::string& query = "",
                         const logintest::Cookie* who = nullptr) {
    return WithCookie("POST", "/t/write?plan=" + plan + query, who ? *who : alice_);
  }
  void WritesOn() { Configure("writes=on\n"); }

  std::string BackupRoot() const { return dir_.Path("zorvik/backups"); }

  logintest::Cookie alice_;
  std::mutex plans_mu_;
  std::map<std::string, WritePlan> plans_;
};

TEST(WantsDryRunTest, FirstValueReadAsTrue) {
  // Only the first dry_run value counts: 0 followed by 1 reads as false, yes followed by 0 as
  // true. An empty value or a bare key is also false, so a caller that forgets the value does not
  // get a dry run.
  const std::pair<const char*, bool> cases[] = {
      {"/x?dry_run=1", true},
      {"/x?dry_run=true", true},
      {"/x?dry_run=ON", true},
      {"/x?dry_run=enabled", true},
      {"/x?dry_run=0", false},
      {"/x?dry_run=", false},
      {"/x?dry_run", false},
      {"/x", false},
      {"/x?dry_run=0&dry_run=1", false},
      {"/x?dry_run=yes&dry_run=0", true},
  };
  for (const auto& [target, want] : cases) {
    Request r = NewTestRequest("POST", target);
    EXPECT_EQ(wantsDryRun(r), want) << target;
  }
}

TEST_F(WritesTest, DryRunPreviewsWithDiffsAndWritesNothing) {
  const std::string usage = UserFile("alice", "user.usage");
  const std::string old_usage = testing::ReadFileOrEmpty(usage);
  const std::string fresh = dir_.Path("directadmin/data/users/alice/new.list");
  da::ChangeSet set;
  set.Title = "Test change";
  set.WriteFile(usage, "bandwidth=1\n", 0600, "usage");
  set.WriteFile(fresh, "one\ntwo\n", 0600, "new list");
  set.WriteSecretFile(dir_.Path("directadmin/data/users/alice/secret.conf"), "key=hunter2\n", 0600,
                      "", "secret");
  set.Run("say hi", "/bin/true", {"hi"});
  PlanSet("p", set);

  // Read-only mode has to come first, because WritesOn stays in force for the rest of the test.
  // The two replies may differ only in writes_enabled.
  for (bool writes : {false, true}) {
    if (writes) WritesOn();
    logintest::Reply got = Write("p", "&dry_run=1");
    ASSERT_EQ(got.code, 200) << got.text;
    EXPECT_EQ(got.body["dry_run"], true);
    EXPECT_EQ(got.body["title"], "Test change");
    EXPECT_EQ(got.body["writes_enabled"], writes);
    const json& changes = got.body["changes"];
    ASSERT_EQ(changes.size(), 4u) << got.text;
    EXPECT_EQ(changes[0]["kind"], "file");
    EXPECT_EQ(changes[0]["target"], usage);
    // Only a substring is checked because the existing file's old lines belong to the diff too.
    // The new file below has no old lines, so its whole diff can be compared.
    EXPECT_THAT(changes[0]["diff"].get<std::string>(), HasSubstr("+ bandwidth=1\n"));
    EXPECT_FALSE(changes[0].contains("new"));
    EXPECT_EQ(changes[1]["diff"], "+ one\n+ two\n");
    EXPECT_EQ(changes[1]["new"], true);
    // Sizes are byte counts of the new content: "one\n" plus "two\n" is 4 + 4 = 8, and the secret
    // "key=hunter2\n" below is 12.
    EXPECT_EQ(changes[1]["size"], 8);
    // A secret file shows its size and kind, never its content.
    EXPECT_EQ(changes[2]["size"], 12);
    EXPECT_FALSE(changes[2].contains("diff"));
    EXPECT_EQ(changes[3],
              (json{{"kind", "command"}, {"target", "/bin/true hi"}, {"why", "say hi"}}));
  }
  // Checked after both rounds, so this also covers the dry run made with writes on, where a real
  // commit would have been possible.
  EXPECT_EQ(testing::ReadFileOrEmpty(usage), old_usage);
  EXPECT_EQ(testing::ReadFileOrEmpty(fresh), "");
  EXPECT_TRUE(Audit("write").empty());
}

TEST_F(WritesTest, ReadOnlyModeAndEmptySets) {
  // An empty set takes no shortcut past the writes check: it is refused in read-only mode just
  // like a set with one file, and succeeds only as a dry run or once writes are on.
  da::ChangeSet empty;
  empty.Title = "Nothing";
  PlanSet("empty", empty);
  da::ChangeSet one;
  one.WriteFile(dir_.Path("directadmin/data/users/alice/x"), "x\n", 0600, "x");
  PlanSet("one", one);

  // Writes unset: refused, the empty set too.
  for (const char* plan : {"one", "empty"}) {
    logintest::Reply got = Write(plan);
    EXPECT_EQ(got.code, 403) << plan;
    EXPECT_EQ(got.body, (json{{"error",
                               {{"code", "writes_disabled"},
                                {"message",
                                 "ZorvikPanel is in read-only mode. Set writes=on in the custom "
                                 "config to allow changes."}}}}));
  }
  // A dry run of the empty set.
  logintest::Reply dry = Write("empty", "&dry_run=1");
  EXPECT_EQ(dry.code, 200);
  EXPECT_EQ(dry.body["changes"], json::array());
  EXPECT_EQ(dry.body["dry_run"], true);

  WritesOn();
  logintest::Reply got = Write("empty");
  EXPECT_EQ(got.code, 200);
  // Comparing the raw text pins the key order and the final newline as well as the values. With
  // nothing to apply, result is null and no_change is set, and no audit record follows.
  EXPECT_EQ(got.text,
            "{\"changes\":[],\"no_change\":true,\"ok\":true,\"result\":null,"
            "\"title\":\"Nothing\"}\n");
  EXPECT_TRUE(Audit().empty());
}

TEST_F(WritesTest, AppliesInOrderWithBackupsAndAudit) {
  WritesOn();
  std::vector<std::string> ran;
  // Records the statements it is handed and reports success, so the test needs no database and can
  // compare what was executed with what was shown.
  da::InstallSQLRunner([&ran](const platform::CancelToken&, const std::vector<std::string>& s) {
    ran = s;
    return Ok();
  });
  const std::string usage = UserFile("alice", "user.usage");
  const std::string old_usage = testing::ReadFileOrEmpty(usage);
  const std::string fresh = dir_.Path("directadmin/data/users/alice/new.list");
  const std::string marker = dir_.Path("marker");
  da::ChangeSet set;
  set.Title = "Two files";
  set.WriteFile(usage, "bandwidth=1\n", 0600, "usage");
  set.WriteFile(fresh, "one\n", 0600, "new list");
  // The command sees the files already written.
  set.Run("copy", "/bin/cp", {fresh, marker});
  // The second argument names the part to mask. The runner must still receive 'pw1', while the
  // reply shows '****' in both the preview and the result.
  set.AddSecretSQL("SET PASSWORD = 'pw1'", "pw1", "password");
  // Enqueue can fail, and a set without its task would make the later checks on the queue
  // meaningless, so the test stops here in that case.
  ASSERT_TRUE(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", "alice"})).has_value());
  PlanSet("p", set);

  logintest::Reply got = Write("p");
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["ok"], true);
  EXPECT_EQ(got.body["title"], "Two files");
  const json& res = got.body["result"];
  const std::string backup = res["backup_dir"];
  EXPECT_THAT(backup, StartsWith(BackupRoot() + "/"));
  EXPECT_EQ(res["written"], (json{usage, fresh}));
  EXPECT_EQ(res["deleted"], json::array());
  // Commands are reported as the program path and its arguments joined by spaces, the same form
  // the preview uses for its target.
  EXPECT_EQ(res["commands"], (json{"/bin/cp " + fresh + " " + marker}));
  EXPECT_EQ(res["sql"], (json{"SET PASSWORD = '****'"}));
  EXPECT_EQ(res["tasks"], (json{"action=rewrite&user=alice&value=httpd"}));
  // The preview was taken before the write.
  ASSERT_EQ(got.body["changes"].size(), 5u);
  // The changes keep the order in which they were added: two files, the command, the SQL
  // statement, then the task. Index 1 is therefore new.list, still marked new although it exists
  // by the time the reply is sent, and index 3 is the statement.
  EXPECT_EQ(got.body["changes"][1]["new"], true);
  EXPECT_EQ(got.body["changes"][3]["target"], "SET PASSWORD = '****'");

  EXPECT_EQ(testing::ReadFileOrEmpty(usage), "bandwidth=1\n");
  // A backup keeps the file's full path below the backup folder, so appending the original path to
  // backup_dir gives the saved copy.
  EXPECT_EQ(testing::ReadFileOrEmpty(backup + usage), old_usage);
  // The marker holds the new content only if new.list was on disk before /bin/cp ran, which proves
  // that files are written ahead of commands.
  EXPECT_EQ(testing::ReadFileOrEmpty(marker), "one\n");
  EXPECT_THAT(ran, ElementsAre("SET PASSWORD = 'pw1'"));
  EXPECT_EQ(testing::ReadFileOrEmpty(dir_.Path("directadmin/data/task.queue")),
            "action=rewrite&user=alice&value=httpd\n");

  // The record's attributes, in order.
  std::vector<std::string> lines = audit_sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // ordered_json keeps the keys as they stand in the line. The plain json type would sort them,
  // and the order check below would prove nothing.
  auto rec = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  // The set contained an SQL statement, yet the record has no attribute for it; the audit line
  // lists files, commands and tasks only, next to who did it and where the backup lies.
  EXPECT_THAT(keys, ElementsAre("time", "level", "msg", "what", "title", "user", "as", "ip",
                                "files", "deleted", "commands", "tasks", "backup"));
  EXPECT_EQ(rec["msg"], "write");
  EXPECT_EQ(rec["level"], "INFO");
  EXPECT_EQ(rec["what"], "test_write");
  EXPECT_EQ(rec["user"], "alice");
  EXPECT_EQ(rec["as"], "");
  EXPECT_EQ(rec["ip"], logintest::kClient);
  EXPECT_EQ(rec["files"], (nlohmann::ordered_json{usage, fresh}));
  EXPECT_EQ(rec["tasks"], (nlohmann::ordered_json{"action=rewrite&user=alice&value=httpd"}));
  EXPECT_EQ(rec["backup"], backup);
  EXPECT_THAT(lines[0], Not(HasSubstr("pw1")));
}

TEST_F(WritesTest, AuditNamesTheAccountActedAsAndTheLogin) {
  WritesOn();
  da::ChangeSet set;
  set.Title = "As bob";
  set.WriteFile(UserFile("bob", "note"), "x\n", 0600, "note");
  PlanSet("p", set);
  // This session acts as bob but was opened by admin. The audit record must keep both: user is the
  // account acted as, and as is the login behind it, which is empty for an ordinary session such
  // as alice's.
  logintest::Cookie admin_as_bob = Session("bob", "user", "admin");
  ASSERT_EQ(Write("p", "", &admin_as_bob).code, 200);
  auto recs = Audit("write");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["user"], "bob");
  EXPECT_EQ(recs[0]["as"], "admin");
}

TEST_F(WritesTest, FailingStepAnswersApplyFailedWithWhatWasUndone) {
  WritesOn();
  const std::string file = dir_.Path("directadmin/data/users/alice/undone");
  const std::string marker = dir_.Path("marker");
  da::ChangeSet set;
  set.Title = "Fails";
  set.WriteFile(file, "undone\n", 0600, "undone");
  set.Run("first", "/bin/cp", {file, marker});
  // The failure sits in the middle on purpose: one file and one command come before it, one
  // command and a queued task after it, so the test sees both what is undone and what is never
  // started.
  set.Run("second", "/bin/false");
  set.Run("third", "/bin/true");
  ASSERT_TRUE(set.Enqueue(da::NewTask("rewrite", "httpd")).has_value());
  PlanSet("p", set);

  logintest::Reply got = Write("p");
  EXPECT_EQ(got.code, 500);
  EXPECT_EQ(got.ErrorCode(), "apply_failed");
  EXPECT_THAT(got.ErrorMessage(), StartsWith("/bin/false : exit status 1"));
  EXPECT_FALSE(got.body.contains("result"));
  const std::string cp = "/bin/cp " + file + " " + marker;
  // The trailing space comes from joining the program path with an empty argument list. Code that
  // matches on this label has to expect it.
  EXPECT_EQ(got.body["error"]["failed"], "/bin/false ");
  EXPECT_EQ(got.body["error"]["restored"], (json{file}));
  EXPECT_EQ(got.body["error"]["unrestored"], json::array());
  EXPECT_EQ(got.body["error"]["kept"], json::array());
  // Only commands that completed are listed; the one that failed appears under failed instead.
  EXPECT_EQ(got.body["error"]["commands_run"], (json{cp}));
  // The file the run created is gone again; the command that ran is not
  // undone; nothing after the failure ran.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(testing::ReadFileOrEmpty(marker), "undone\n");
  EXPECT_EQ(testing::ReadFileOrEmpty(dir_.Path("directadmin/data/task.queue")), "");

  // A failed run is audited under its own message, write_failed, at ERROR level, so counting write
  // records counts only changes that went through.
  EXPECT_TRUE(Audit("write").empty());
  auto failed = Audit("write_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "ERROR");
  EXPECT_EQ(failed[0]["what"], "test_write");
  EXPECT_EQ(failed[0]["title"], "Fails");
  EXPECT_EQ(failed[0]["user"], "alice");
  EXPECT_EQ(failed[0]["err"], got.ErrorMessage());
  EXPECT_EQ(failed[0]["failed"], "/bin/false ");
  EXPECT_EQ(failed[0]["restored"], (json{file}));
  EXPECT_EQ(failed[0]["commands"], (json{cp}));
  auto logged = ProgramLog("apply failed");
  ASSERT_EQ(logged.size(), 1u);
  // The file is listed as written and as restored: written tells how far the run got before the
  // failure, and restored tells what was then put back.
  EXPECT_EQ(logged[0]["written"], (json{file}));
  EXPECT_EQ(logged[0]["commands"], (json{cp}));
  EXPECT_EQ(logged[0]["tasks"], json::array());
  EXPECT_EQ(logged[0]["restored"], (json{file}));

  // A refusal before anything is touched: the same reply, nothing restored
  // because nothing was written.
  da::ChangeSet refused;
  refused.Title = "Refused";
  // The unknown group is detected before the file is created, so the step that failed is the file
  // itself and both the restored and the commands_run lists stay empty. Reusing the path is
  // possible because the first run removed its file again.
  refused.WriteFileOwned(file, "x\n", 0600, "root:zk_no_such_group", "owner");
  refused.Run("never", "/bin/cp", {file, marker + "2"});
  PlanSet("r", refused);
  got = Write("r");
  EXPECT_EQ(got.code, 500);
  EXPECT_EQ(got.ErrorMessage(), "chown " + file +
                                    " root:zk_no_such_group: group: unknown group "
                                    "zk_no_such_group");
  EXPECT_EQ(got.body["error"]["failed"], file);
  EXPECT_EQ(got.body["error"]["restored"], json::array());
  EXPECT_EQ(got.body["error"]["commands_run"], json::array());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(marker + "2"));
}

TEST_F(WritesTest, PlanErrorsAnswerBeforeTheWritesCheck) {
  // Writes are not enabled in this test, so a writes check made before planning would answer 403
  // to both requests. Instead kNotFound gives 404 and a plain Error gives 400.
  Plan("missing", [] { return Result<da::ChangeSet>(Fail(kNotFound)); });
  Plan("bad", [] { return Result<da::ChangeSet>(Fail(Error("bad value"))); });
  logintest::Reply missing = Write("missing");
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.ErrorCode(), "not_found");
  logintest::Reply bad = Write("bad");
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.ErrorMessage(), "bad value");
}

TEST_F(WritesTest, PlanningFaultsAnswer500AndAreLoggedOnce) {
  // A data file the plan cannot read (a folder where user.conf belongs).
  const std::string conf = dir_.Path("directadmin/data/users/alice/broken.conf");
  std::filesystem::create_directories(conf);
  // The explicit Result return type gives TRY a way to hand a read error back as the outcome of
  // the plan; a deduced type would be a bare ChangeSet with no room for the error.
  auto read_plan = [conf]() -> Result<da::ChangeSet> {
    da::KV kv = TRY(da::ReadKVOptional(conf));
    da::ChangeSet set;
    set.WriteFile(conf, TRY(kv.BytesSorted()), 0644, "test");
    return set;
  };
  Plan("unreadable", read_plan);
  Plan("program", [] {
    // Wrap puts its text in front of the cause, so exit status 2 becomes "crontab -l: exit status
    // 2", the exact message expected in both the reply and the log.
    return Result<da::ChangeSet>(Fail(platform::FakeRunner::Exit(2).err->Wrap("crontab -l")));
  });
  // The handler's own reply answers refusals only.
  server_->Register(
      "POST /t/write-own", Guard::kAny, "", [this, read_plan](ResponseWriter& w, Request& r) {
        planAndCommit(*server_, w, r, "test_write", read_plan, notFoundAs("thing not found"));
      });
  WritesOn();

  // An unreadable file and a failed program are faults of the server, not of the request, so they
  // answer 500 and are logged, where a plain Error from a plan answers 400.
  logintest::Reply unreadable = Write("unreadable");
  EXPECT_EQ(unreadable.code, 500);
  EXPECT_EQ(unreadable.ErrorCode(), "internal");
  EXPECT_THAT(unreadable.ErrorMessage(), HasSubstr("is a directory"));
  logintest::Reply program = Write("program");
  EXPECT_EQ(program.code, 500);
  EXPECT_EQ(program.ErrorMessage(), "crontab -l: exit status 2");
  logintest::Reply own = WithCookie("POST", "/t/write-own", alice_);
  EXPECT_EQ(own.code, 500);
  EXPECT_EQ(own.ErrorCode(), "internal");

  std::vector<json> logged = ProgramLog("internal error");
  // Three faulty requests give three records in the order they were sent, so index 2 belongs to
  // the route with its own reply.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  EXPECT_EQ(logged[0]["path"], "/t/write");
  EXPECT_EQ(logged[0]["err"], unreadable.ErrorMessage());
  EXPECT_EQ(logged[1]["err"], "crontab -l: exit status 2");
  EXPECT_EQ(logged[2]["path"], "/t/write-own");
  // Nothing was written or audited.
  EXPECT_TRUE(std::filesystem::is_directory(conf));
  EXPECT_TRUE(Audit("write").empty());
}

TEST_F(WritesTest, HandlersOwnReplyAnswersRefusalsThroughTheMap) {
  server_->Register("POST /t/write-own", Guard::kAny, "", [this](ResponseWriter& w, Request& r) {
    WritePlan plan;
    {
      std::lock_guard l(plans_mu_);
      plan = plans_[r.Query("plan")];
    }
    planAndCommit(*server_, w, r, "test_write", plan, notFoundAs("thing not found"));
  });
  // The wrapped error still counts as kNotFound, so notFoundAs recognizes it and replaces the
  // whole message: the client reads "thing not found", not the wrapped text.
  Plan("missing", [] { return Result<da::ChangeSet>(Fail(Error(kNotFound).Wrap("thing"))); });
  // WithId ties the error to kExists without altering its message. The status becomes 409 and the
  // text reaches the client as written.
  Plan("taken",
       [] { return Result<da::ChangeSet>(Fail(Error("thing \"a\" exists").WithId(kExists))); });
  Plan("bad", [] { return Result<da::ChangeSet>(Fail(Error("bad value"))); });
  const struct {
    const char* plan;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {"missing", 404, "not_found", "thing not found"},
      {"taken", 409, "exists", "thing \"a\" exists"},
      {"bad", 400, "invalid", "bad value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    logintest::Reply got = WithCookie("POST", std::string("/t/write-own?plan=") + c.plan, alice_);
    EXPECT_EQ(got.code, c.status);
    EXPECT_EQ(got.ErrorCode(), c.code);
    EXPECT_EQ(got.ErrorMessage(), c.message);
  }
  // Refusals are normal answers, so none of the three may show up in the program log as an
  // internal error.
  EXPECT_TRUE(ProgramLog("internal error").empty());
}

TEST_F(WritesTest, PlanningAndApplyHoldTheWriteLockSoASecondWriterWaits) {
  WritesOn();
  // The first plan signals first_planning once it is running and then blocks on release_first,
  // which freezes a writer in the middle of planning for as long as the test needs.
  std::promise<void> first_planning, release_first;
  std::shared_future<void> release = release_first.get_future().share();
  std::atomic<bool> second_planned{false};
  std::atomic<bool> lock_held_while_planning{true};
  const std::string target = dir_.Path("directadmin/data/users/alice/locked");
  Plan("first", [&] {
    // Combining with the old value makes a false stick, so a later plan that does hold the lock
    // cannot hide an earlier one that did not.
    lock_held_while_planning = lock_held_while_planning && da::WriteLockHeld();
    // A promise can be set only once and throws the second time, so this plan must serve exactly
    // one request.
    first_planning.set_value();
    release.wait();
    da::ChangeSet set;
    set.WriteFile(target, "first\n", 0600, "first");
    return Result<da::ChangeSet>(set);
  });
  Plan("second", [&] {
    lock_held_while_planning = lock_held_while_planning && da::WriteLockHeld();
    second_planned = true;
    // Planned after the first writer's apply: it sees its file.
    da::ChangeSet set;
    set.WriteFile(target, testing::ReadFileOrEmpty(target) + "second\n", 0600, "second");
    return Result<da::ChangeSet>(set);
  });
  // A dry run plans without the lock, so it does not wait either.
  Plan("dry", [&] {
    EXPECT_FALSE(da::WriteLockHeld());
    return Result<da::ChangeSet>(da::ChangeSet{});
  });

  auto first = std::async(std::launch::async, [&] { return Write("first").code; });
  // Without this wait the second writer could take the lock first, and the order of the two lines
  // in the file would be left to chance.
  first_planning.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return Write("second").code; });
  // Sent while the first writer is still blocked and before it is released: a dry run that needed
  // the lock would hang here.
  EXPECT_EQ(Write("dry", "&dry_run=1").code, 200);
  // Gives the second writer time to plan too early if nothing holds it back. A slow machine can
  // only make this check miss such a slip, not fail without cause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_planned);
  release_first.set_value();
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(second.get(), 200);
  EXPECT_TRUE(second_planned);
  EXPECT_TRUE(lock_held_while_planning);
  // Both lines are present only if the second plan read the file after the first apply. Had it
  // planned earlier, it would have read an empty file and left just "second\n".
  EXPECT_EQ(testing::ReadFileOrEmpty(target), "first\nsecond\n");
  EXPECT_FALSE(da::WriteLockHeld());
}

// A set of SQL statements only applies while another writer holds the
// lock; a set with a file waits for it.
TEST_F(WritesTest, SQLOnlySetsCommitWithoutTheWriteLock) {
  WritesOn();
  // Starts as true so that the check below fails if the runner is never called.
  std::atomic<bool> lock_held_by_runner{true};
  da::InstallSQLRunner([&](const platform::CancelToken&, const std::vector<std::string>&) {
    lock_held_by_runner = da::WriteLockHeld();
    return Ok();
  });
  da::ChangeSet sql;
  sql.AddSQL("KILL 42", "kill");
  // Starts as a copy of the SQL-only set, so the file is the one difference between the two and
  // the only reason for the second request to wait.
  da::ChangeSet with_file = sql;
  with_file.WriteFile(dir_.Path("directadmin/data/users/alice/f"), "x\n", 0600, "f");
  server_->Register("POST /t/commit", Guard::kAny, "", [&](ResponseWriter& w, Request& r) {
    commit(*server_, w, r, r.Query("file") == "1" ? with_file : sql, "test_sql");
  });

  std::promise<void> held, release;
  // The lock is taken on a thread of its own, so the test thread stays free to send requests. The
  // guard gives it up when the lambda ends, after release is set.
  std::thread holder([&] {
    da::WriteLockGuard guard;
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_EQ(WithCookie("POST", "/t/commit", alice_).code, 200);
  // The holder thread owns the lock at this moment, yet the runner sees false: WriteLockHeld
  // answers for the caller and not for whether someone else has the lock.
  EXPECT_FALSE(lock_held_by_runner);
  auto waiting = std::async(std::launch::async,
                            [&] { return WithCookie("POST", "/t/commit?file=1", alice_).code; });
  // A timeout is the wanted result here, as it shows the request with a file still waiting. It can
  // finish only after the release below.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  holder.join();
  EXPECT_EQ(waiting.get(), 200);
}

TEST_F(WritesTest, ConcurrentWritersLoseNoUpdate) {
  WritesOn();
  const std::string counter = dir_.Path("directadmin/data/users/alice/counter");
  dir_.WriteFile("directadmin/data/users/alice/counter", "0", 0600);
  Plan("bump", [&] {
    const int64_t n = da::parseInt(testing::ReadFileOrEmpty(counter));
    // Widens the gap between reading and writing the counter. If planning and apply were not under
    // one lock, two writers could both read 0 and both write 1, and the final count would fall
    // short of 8.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    da::ChangeSet set;
    set.WriteFile(counter, std::to_string(n + 1), 0600, "bump");
    return Result<da::ChangeSet>(set);
  });
  constexpr int kWriters = 8;
  std::vector<std::future<int>> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back(std::async(std::launch::async, [&] { return Write("bump").code; }));
  }
  for (auto& f : writers) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(testing::ReadFileOrEmpty(counter), std::to_string(kWriters));
}

// A client that has gone away from the start.
struct GoneClient : Request::GoneProbe {
  bool Gone() const override { return true; }
  // Returns at once without using up the timeout, so code waiting on the probe learns of the lost
  // client immediately.
  bool WaitGone(std::chrono::milliseconds) const override { return true; }
};

TEST_F(WritesTest, ClientGoingAwayCancelsRunningCommands) {
  WritesOn();
  da::ChangeSet set;
  set.Run("wait", "/bin/sleep", {"30"});
  PlanSet("p", set);
  // Built by hand because the probe has to be attached to the request itself. The session cookie
  // and the CSRF token must then be set here too.
  Request r = Make("POST", "/t/write?plan=p");
  r.headers.Set("Cookie", "zorvik_session=" + alice_.token);
  r.headers.Set("X-CSRF-Token", alice_.csrf);
  r.SetGoneProbe(std::make_shared<GoneClient>());
  const auto start = std::chrono::steady_clock::now();
  logintest::Reply got = Serve(r);
  // The command would sleep for 30 seconds, so finishing in under 10 proves it was cut short, with
  // slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(got.code, 500);
  EXPECT_EQ(got.ErrorCode(), "apply_failed");
  EXPECT_THAT(got.ErrorMessage(), HasSubstr("canceled"));
}

// A server with one job route, POST /t/job?opt=NAME, that goes through a
// JobStep with the options of that name: the preview shows one command and
// the run answers {"ok": true} with the audit record "test_job".
class JobStepTest : public logintest::LoginTest {
 protected:
  // Shows the order a job handler follows: build the step, call Lock, let Answered deal with a
  // refusal or a preview and return if it did, then do the work and call Done. Going on after
  // Answered returned true would run the job and reply a second time.
  void SetUp() override {
    LoginTest::SetUp();
    server_->Register("POST /t/job", Guard::kAny, "", [this](ResponseWriter& w, Request& r) {
      const std::string opt = r.Query("opt");
      JobOptions options;
      if (opt == "title_first") options.layout = PreviewLayout::kTitleFirst;
      if (opt == "long") options.refusal = kWritesDisabledMessage;
      if (opt == "no_preview") options.previews = false;
      // Such a job runs with writes off, but it still takes the lock on a real run, as the
      // expected "locked":true shows.
      if (opt == "scan") options.changes_nothing = true;
      if (opt == "needs_writes") {
        options.dry_run_needs_writes = true;
        options.refusal = kWritesDisabledMessage;
      }
      JobStep step(*server_, r, options);
      step.Lock();
      const bool locked = da::WriteLockHeld();
      // Calls Preview directly, so the handler has to test for a dry run itself. With no title
      // given the reply has no title key, and the extra keys are merged among the others in sorted
      // order: alpha comes first and zeta last.
      if (opt == "extra" && step.dryRun()) {
        nlohmann::ordered_json extra = {{"zeta", 1}, {"alpha", "a"}};
        step.Preview(w, {std::nullopt, {Command()}}, &extra);
        return;
      }
      if (step.Answered(w, [] { return JobPreview{"Run it", {Command()}}; })) return;
      // ordered_json keeps ok ahead of locked in the reply; the expected texts depend on that
      // order.
      nlohmann::ordered_json reply = nlohmann::ordered_json::object();
      reply["ok"] = true;
      reply["locked"] = locked;
      step.Done(w, "test_job", {{"user", "alice"}, {"ip", step.ip()}}, reply);
    });
    alice_ = Session("alice", "user");
  }
  static da::PreviewItem Command() {
    da::PreviewItem item;
    item.Kind = "command";
    item.Target = "/bin/true";
    item.Why = "runs";
    return item;
  }
  logintest::Reply Job(const std::string& opt, const std::string& query = "") {
    return WithCookie("POST", "/t/job?opt=" + opt + query, alice_);
  }

  logintest::Cookie alice_;
};

TEST_F(JobStepTest, RepliesOfEachLayoutAndMode) {
  const std::string item = R"({"kind":"command","target":"/bin/true","why":"runs"})";
  const std::string short_off =
      R"({"error":{"code":"writes_disabled","message":"ZorvikPanel is in read-only mode."}})"
      "\n";
  // The expected text is the whole body, so a changed key order, an added key or a lost newline
  // fails the case. The default layout sorts its keys, while title_first puts dry_run and title
  // ahead of changes.
  struct Case {
    std::string opt, query;
    bool writes;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"", "&dry_run=1", false, 200,
       R"({"changes":[)" + item +
           R"(],"dry_run":true,"title":"Run it","writes_enabled":false})"
           "\n"},
      {"title_first", "&dry_run=1", true, 200,
       R"({"dry_run":true,"title":"Run it","changes":[)" + item +
           R"(],"writes_enabled":true})"
           "\n"},
      {"extra", "&dry_run=1", false, 200,
       R"({"alpha":"a","changes":[)" + item +
           R"(],"dry_run":true,"writes_enabled":false,"zeta":1})"
           "\n"},
      {"", "", false, 403, short_off},
      {"title_first", "", false, 403, short_off},
      {"long", "", false, 403,
       "{\"error\":{\"code\":\"writes_disabled\",\"message\":\"" +
           std::string(kWritesDisabledMessage) + "\"}}\n"},
      // Without a preview, dry_run changes nothing.
      {"no_preview", "&dry_run=1", false, 403, short_off},
      {"no_preview", "&dry_run=1", true, 200,
       R"({"ok":true,"locked":true})"
       "\n"},
      // A route that changes nothing runs, and previews, with writes off.
      {"scan", "&dry_run=1", false, 200,
       R"({"changes":[)" + item +
           R"(],"dry_run":true,"title":"Run it","writes_enabled":true})"
           "\n"},
      {"scan", "", false, 200,
       R"({"ok":true,"locked":true})"
       "\n"},
      {"", "", true, 200,
       R"({"ok":true,"locked":true})"
       "\n"},
      // A preview only of what can run now: refused with writes off.
      {"needs_writes", "&dry_run=1", false, 403,
       "{\"error\":{\"code\":\"writes_disabled\",\"message\":\"" +
           std::string(kWritesDisabledMessage) + "\"}}\n"},
      {"needs_writes", "&dry_run=1", true, 200,
       R"({"changes":[)" + item +
           R"(],"dry_run":true,"title":"Run it","writes_enabled":true})"
           "\n"},
  };
  for (const Case& c : cases) {
    // The setting is written in each round, off included, because the value from the case before
    // would otherwise still apply.
    Configure(c.writes ? "writes=on\n" : "writes=off\n");
    logintest::Reply got = Job(c.opt, c.query);
    EXPECT_EQ(got.code, c.code) << c.opt << c.query;
    EXPECT_EQ(got.text, c.text) << c.opt << c.query;
  }
}

TEST_F(JobStepTest, DoneWritesTheAuditRecordDryRunsAndRefusalsNone) {
  EXPECT_EQ(Job("", "&dry_run=1").code, 200);
  EXPECT_EQ(Job("").code, 403);
  EXPECT_TRUE(Audit("test_job").empty());
  Configure("writes=on\n");
  // A dry run takes no write lock: it only reads.
  EXPECT_EQ(Job("", "&dry_run=1").code, 200);
  ASSERT_EQ(Job("").code, 200);
  std::vector<json> records = Audit("test_job");
  // Of the four requests only the last one ran the job, so exactly one record may exist; the
  // refusal and both dry runs leave none.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "INFO");
  EXPECT_EQ(records[0]["user"], "alice");
  EXPECT_EQ(records[0]["ip"], logintest::kClient);
}

}  // namespace
}  // namespace zorvik::httpapi
