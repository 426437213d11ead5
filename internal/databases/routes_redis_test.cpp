// The Redis routes through the real route table, on the demo tree, with every
// command answered by a fake runner (no systemd, no server).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "internal/da/paths.h"
#include "internal/databases/redis.h"
#include "testing/routetest.h"
#include "testing/tempdir.h"

namespace zorvik::databases {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Signs in alice as a user and admin as an administrator, and replaces the process-wide hooks the
// Redis code depends on: tool paths, binary probes, the configuration owner and the command
// runner. Tests change active_ or cli_reply_ to steer what the commands answer.
class RedisRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // Every tool is the fake runner's; the demo tree's settings give the
    // configuration folder and the unit path.
    da::SetPathSettings({{"systemctl_bin", "/fake/systemctl"},
                         {"mkdir_bin", "/fake/mkdir"},
                         {"chown_bin", "/fake/chown"},
                         {"runuser_bin", "/fake/runuser"}});
    // Returns the probes in force before, which TearDown puts back. Only the server is created as
    // a file; the client is just a path, since the runner answers for it.
    saved_probes_ = SetRedisProbesForTesting(
        {{dir_.WriteFile("bin/redis-server", "", 0755), dir_.Path("bin/redis-cli")}});
    // The demo accounts are not system accounts.
    SetRedisConfOwner([](std::string_view) { return std::string(); });
    alice_ = Session("alice", "user");
    admin_ = Session("admin", "admin");
  }
  // Undoes the hooks before the base class tears down; they outlive the test object and would
  // otherwise reach the next test.
  void TearDown() override {
    SetRedisConfOwner(nullptr);
    SetRedisProbesForTesting(saved_probes_);
    LoginTest::TearDown();
  }

  // Puts an instance in place without going through the routes. WriteFile takes a path relative to
  // the temporary folder, so the folder's own path and the slash after it are cut off: with a
  // folder /tmp/x, /tmp/x/conf becomes conf. The text comes from redisConfText, so readRedisConf
  // can read it back.
  void StoreConf(const std::string& user, const std::string& password, int64_t mb) {
    std::string rel = da::RedisConfDir().substr(dir_.path().size() + 1) + "/" + user + ".conf";
    dir_.WriteFile(rel, redisConfText(user, password, mb), 0640);
  }

  // The lambda reads active_ and cli_reply_ at each call, so a test can change the answer between
  // two requests.
  platform::FakeRunner runner_{[this](const platform::Cmd& c) {
    if (c.path == "/fake/systemctl" && !c.args.empty() && c.args[0] == "is-active") {
      return platform::FakeRunner::Exit(0, active_);
    }
    // The client is started through runuser, with its path as the fourth argument; the size check
    // comes first so that shorter calls do not index past the end.
    if (c.path == "/fake/runuser" && c.args.size() > 3 && c.args[3] == dir_.Path("bin/redis-cli")) {
      return platform::FakeRunner::Exit(0, cli_reply_);
    }
    // Every other command succeeds without output, which lets enable and disable run to their end.
    return platform::FakeRunner::Exit(0);
  }};
  // Declared after runner_, which it points to: members are destroyed in reverse order, so the
  // installation ends before the runner does.
  platform::ScopedRunner scoped_{&runner_};
  std::string active_ = "active\n";
  // One reply serves all client calls. The view takes 2.5M as the memory used and what follows
  // "db0:" as the keys.
  std::string cli_reply_ = "used_memory_human:2.5M\ndb0:keys=4,expires=0,avg_ttl=0\n";
  std::vector<RedisBinaryPair> saved_probes_;
  Cookie alice_, admin_;
};

TEST_F(RedisRoutesTest, ViewWithoutAnInstanceShowsTheDefaultLimit) {
  // The three cases are a missing setting, one below the minimum of 8, and a valid one that is
  // shown unchanged.
  for (auto [conf, want] :
       {std::pair{"", 64}, {"redis_maxmemory_mb=4\n", 64}, {"redis_maxmemory_mb=96\n", 96}}) {
    Configure(conf);
    Reply r = Get("/api/user/redis", alice_);
    ASSERT_EQ(r.code, 200) << r.text;
    EXPECT_EQ(r.body["allowed"], true);
    EXPECT_EQ(r.body["installed"], true);
    EXPECT_EQ(r.body["server"], dir_.Path("bin/redis-server"));
    EXPECT_EQ(r.body["instance"]["enabled"], false);
    EXPECT_EQ(r.body["instance"]["active"], "inactive");
    EXPECT_EQ(r.body["instance"]["maxmemory_mb"], want) << conf;
  }
  // No stored configuration means no command at all: the "inactive" above is not systemctl's
  // answer, which the fake would have given as "active".
  EXPECT_TRUE(runner_.Commands().empty());

  // Not allowed, not installed: the state is still shown.
  Configure("redis_default=off\n");
  // With no probes there is no binary to find; TearDown restores the saved ones.
  SetRedisProbesForTesting({});
  Reply r = Get("/api/user/redis", alice_);
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["allowed"], false);
  EXPECT_EQ(r.body["installed"], false);
  EXPECT_EQ(r.body["server"], "");
}

TEST_F(RedisRoutesTest, OwnerSeesItsRunningInstanceWithPassword) {
  StoreConf("alice", "owner-pw", 128);
  Reply r = Get("/api/user/redis", alice_);
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["instance"]["enabled"], true);
  EXPECT_EQ(r.body["instance"]["active"], "active");
  EXPECT_EQ(r.body["instance"]["password"], "owner-pw");
  EXPECT_EQ(r.body["instance"]["maxmemory_mb"], 128);
  EXPECT_EQ(r.body["instance"]["used_memory"], "2.5M");
  // The text after "db0:" is passed on whole, not split into numbers.
  EXPECT_EQ(r.body["instance"]["keys"], "keys=4,expires=0,avg_ttl=0");
}

TEST_F(RedisRoutesTest, EnableThroughCommit) {
  // Read-only: the preview, then the refusal.
  Reply dry = Post("/api/user/redis?dry_run=1", alice_, json::object());
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["title"], "Redis for alice");
  EXPECT_EQ(dry.body["writes_enabled"], false);
  // The preview must not show the configuration line that holds the password.
  EXPECT_THAT(dry.text, Not(HasSubstr("requirepass")));
  EXPECT_EQ(Post("/api/user/redis", alice_, json::object()).ErrorCode(), "writes_disabled");

  // A configured default below 8 MB counts as 64.
  Configure("writes=on\nredis_maxmemory_mb=4\n");
  // This route declares only "rotate", so an owner cannot pick a limit: the administrator's field
  // is refused as a bad request, not ignored.
  Reply bad = Post("/api/user/redis", alice_, json{{"maxmemory_mb", 1}});
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.ErrorCode(), "bad_request");

  Reply ok = Post("/api/user/redis", alice_, json::object());
  ASSERT_EQ(ok.code, 200) << ok.text;
  EXPECT_EQ(ok.body["ok"], true);
  StoredRedisConf stored = readRedisConf("alice");
  EXPECT_TRUE(stored.found);
  EXPECT_EQ(stored.maxmemory_mb, 64);
  EXPECT_EQ(stored.password.size(), 32u);
  auto audit = Audit("write");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["what"], "redis_enable");
  // The audit record names the action but must never carry the password just generated.
  EXPECT_THAT(audit[0].dump(), Not(HasSubstr(stored.password)));

  // A limit an administrator set survives a restart, and so does the
  // password; a new password keeps the limit too.
  StoreConf("alice", stored.password, 256);
  // The body has no "rotate", so this is a plain restart; the stored 256 wins over the default of
  // 64.
  ASSERT_EQ(Post("/api/user/redis", alice_, json::object()).code, 200);
  EXPECT_EQ(readRedisConf("alice").maxmemory_mb, 256);
  EXPECT_EQ(readRedisConf("alice").password, stored.password);
  ASSERT_EQ(Post("/api/user/redis", alice_, json{{"rotate", true}}).code, 200);
  EXPECT_EQ(readRedisConf("alice").maxmemory_mb, 256);
  EXPECT_NE(readRedisConf("alice").password, stored.password);
  // Commands() lists the calls in order, so back() is the last step of the rotation: the unit
  // restarts after the new configuration is written.
  EXPECT_EQ(runner_.Commands().back().args,
            (std::vector<std::string>{"restart", "zorvik-redis@alice"}));
}

TEST_F(RedisRoutesTest, EnableRefusals) {
  Configure("writes=on\nredis_default=off\n");
  Reply denied = Post("/api/user/redis", alice_, json::object());
  EXPECT_EQ(denied.code, 403);
  EXPECT_EQ(denied.ErrorCode(), "feature");
  EXPECT_EQ(denied.ErrorMessage(), "Redis is not enabled for this account");

  // 100000 passes redisDefaultMB, which sets no upper bound, and is refused by the planning. The
  // last check shows that nothing was stored on the way.
  Configure("redis_default=on\nredis_maxmemory_mb=100000\n");
  Reply range = Post("/api/user/redis", alice_, json::object());
  EXPECT_EQ(range.code, 400);
  EXPECT_EQ(range.ErrorCode(), "invalid");
  EXPECT_EQ(range.ErrorMessage(), "memory limit must be 8-65536 MB");
  EXPECT_FALSE(readRedisConf("alice").found);
}

TEST_F(RedisRoutesTest, DisableEvenWhenTheFeatureWasWithdrawn) {
  Configure("writes=on\nredis_default=off\n");
  StoreConf("alice", "pw", 64);
  // The feature is off here, yet the route answers with a preview, because disabling has no access
  // check. With "wipe" the plan has three changes.
  Reply dry = Post("/api/user/redis/disable?dry_run=1", alice_, json{{"wipe", true}});
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["title"], "Disable Redis for alice");
  ASSERT_EQ(dry.body["changes"].size(), 3u);
  EXPECT_EQ(dry.body["changes"][0]["kind"], "delete");

  Reply ok = Post("/api/user/redis/disable", alice_, json{{"wipe", false}});
  ASSERT_EQ(ok.code, 200) << ok.text;
  // The configuration goes even when "wipe" is false, so the account counts as not enabled from
  // here on.
  EXPECT_FALSE(readRedisConf("alice").found);
  EXPECT_EQ(runner_.Commands().back().args,
            (std::vector<std::string>{"disable", "--now", "zorvik-redis@alice"}));
  EXPECT_EQ(Audit("write").at(0)["what"], "redis_disable");
}

TEST_F(RedisRoutesTest, FlushActsDirectly) {
  // The dry run answers even while writes are off; the flush does not.
  Reply dry = Post("/api/user/redis/flush?dry_run=1", alice_, json::object());
  ASSERT_EQ(dry.code, 200);
  // The whole text is compared, so the order of the keys is fixed too, with the title before the
  // changes.
  EXPECT_EQ(dry.text, httpapi::logintest::JSONText(R"({"dry_run":true,"title":"Empty Redis",
      "changes":[{"kind":"command","target":"FLUSHALL",
                  "why":"deletes every key in every database of your Redis"}],
      "writes_enabled":false})"));
  Reply off = Post("/api/user/redis/flush", alice_, json::object());
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));

  Configure("writes=on\n");
  // Writes are on but alice has no configuration yet. That is the caller's mistake, so it is a
  // 400, unlike the failing server below.
  Reply none = Post("/api/user/redis/flush", alice_, json::object());
  EXPECT_EQ(none.code, 400);
  EXPECT_EQ(none.ErrorCode(), "invalid");
  EXPECT_EQ(none.ErrorMessage(), "Redis is not enabled for this account");

  StoreConf("alice", "pw", 64);
  // An instance that does not empty itself is the system's fault: 500
  // "internal", logged once, not audited.
  cli_reply_ = "Could not connect\n";
  Reply failed = Post("/api/user/redis/flush", alice_, json::object());
  // The fake client exits with 0 both here and in the later success, so it is the reply text and
  // not the exit status that decides: anything but OK must fail.
  EXPECT_EQ(failed.code, 500) << failed.text;
  EXPECT_EQ(failed.ErrorCode(), "internal");
  EXPECT_EQ(failed.ErrorMessage(), "FLUSHALL: Could not connect <nil>");
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 1u);
  // The log holds the same message as the reply.
  EXPECT_EQ(logged[0]["err"], failed.ErrorMessage());
  EXPECT_TRUE(Audit("redis_flush").empty());
  cli_reply_ = "OK\n";
  Reply ok = Post("/api/user/redis/flush", alice_, json::object());
  ASSERT_EQ(ok.code, 200) << ok.text;
  // A flush plans no change set, so "changes" is an empty list, present all the same.
  EXPECT_EQ(ok.text,
            httpapi::logintest::JSONText(R"({"ok":true,"title":"Redis emptied","changes":[]})"));
  auto audit = Audit("redis_flush");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["level"], "INFO");
  EXPECT_EQ(audit[0]["user"], "alice");
  EXPECT_EQ(audit[0]["ip"], httpapi::logintest::kClient);
}

TEST_F(RedisRoutesTest, AdministratorsViewHasNoPasswordsInAccountOrder) {
  // A user's session is turned away from the administrator's view.
  EXPECT_EQ(Get("/api/admin/redis", alice_).code, 403);
  Reply empty = Get("/api/admin/redis", admin_);
  ASSERT_EQ(empty.code, 200);
  // No instances gives an empty array, not null or a missing key.
  EXPECT_EQ(empty.body["instances"], json::array());

  // bob is stored first, so alice leading the answer shows that the order comes from the names and
  // not from when the files were made.
  StoreConf("bob", "bob-pw", 32);
  StoreConf("alice", "alice-pw", 64);
  // A .conf file that is not an account's configuration; the size check below shows it is left
  // out.
  dir_.WriteFile(da::RedisConfDir().substr(dir_.path().size() + 1) + "/README.conf", "");
  Configure("redis_maxmemory_mb=48\nredis_default=directadmin\n");
  Reply r = Get("/api/admin/redis", admin_);
  ASSERT_EQ(r.code, 200);
  // Not only the values but the key itself must be absent from the answer.
  EXPECT_THAT(r.text, Not(HasSubstr("password")));
  EXPECT_THAT(r.text, Not(HasSubstr("-pw")));
  ASSERT_EQ(r.body["instances"].size(), 2u);
  EXPECT_EQ(r.body["instances"][0]["user"], "alice");
  EXPECT_EQ(r.body["instances"][1]["user"], "bob");
  EXPECT_EQ(r.body["instances"][1]["maxmemory_mb"], 32);
  EXPECT_EQ(r.body["server"], dir_.Path("bin/redis-server"));
  EXPECT_EQ(r.body["cli"], dir_.Path("bin/redis-cli"));
  EXPECT_EQ(r.body["default_mb"], 48);
  EXPECT_EQ(r.body["policy"], "directadmin");
}

// Many running instances are read a few at a time, each reading in its own
// time, and the list keeps the account-name order.
TEST_F(RedisRoutesTest, AdministratorsViewReadsAtMostEightAtATime) {
  std::vector<std::string> users;
  for (int i = 0; i < 20; ++i) {
    // Two digits make the text order equal the numeric one (u02 before u10), so users can be
    // compared directly with the answer's order.
    users.push_back(fmt::format("u{:02}", i));
    StoreConf(users.back(), "pw", 64);
  }
  std::mutex mu;
  int running = 0, most = 0;
  std::vector<platform::Clock::time_point> deadlines;
  // Takes the place of the fixture's runner for this test and measures how many readings overlap.
  // Each running account gets one is-active call, so the calls in progress stand for the readings
  // in progress.
  platform::FakeRunner slow([&](const platform::Cmd& c) {
    if (c.args.at(0) == "is-active") {
      {
        // The handler's threads call this at the same time, so the counters and deadlines need the
        // lock. It is released before the sleep; held through it, the calls would run one by one
        // and most would stay at 1.
        std::lock_guard l(mu);
        most = std::max(most, ++running);
        deadlines.push_back(*c.cancel.Deadline());
      }
      // Long enough for the eight workers to overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      std::lock_guard l(mu);
      --running;
      // The last account's server is stopped: its figures stay empty.
      return platform::FakeRunner::Exit(0, c.args[1] == "zorvik-redis@u19" ? "inactive" : "active");
    }
    return platform::FakeRunner::Exit(0, "db0:keys=1\n");
  });
  platform::ScopedRunner scoped(&slow);
  const auto start = platform::Clock::now();
  Reply r = Get("/api/admin/redis", admin_);
  ASSERT_EQ(r.code, 200);
  // Exactly 8 checks both sides: the limit is not exceeded, and the readings really do run in
  // parallel.
  EXPECT_EQ(most, 8);
  std::vector<std::string> got;
  for (const json& in : r.body["instances"]) got.push_back(in["user"]);
  EXPECT_EQ(got, users);
  EXPECT_EQ(r.body["instances"][0]["keys"], "keys=1");
  // Only the client's reply gives "keys", so a stopped server's entry lacks the field but still
  // appears in the list.
  EXPECT_FALSE(r.body["instances"][19].contains("keys"));
  // Each reading's limit starts when it does: the last ones begin after the
  // first rounds, so their deadlines are later than the first's.
  std::sort(deadlines.begin(), deadlines.end());
  EXPECT_GE(deadlines.front(), start + std::chrono::seconds(5));
  // Twenty readings by eight workers take three rounds (8, 8 and 4), so the last one starts at
  // least two sleeps, 120 ms, after the first; 100 leaves some slack. A single limit shared by all
  // readings would make the difference 0.
  EXPECT_GE(deadlines.back() - deadlines.front(), std::chrono::milliseconds(100));
}

TEST_F(RedisRoutesTest, AdministratorSetsALimit) {
  Configure("writes=on\n");
  // One refusal per row; a null message leaves the wording unchecked, as for the JSON type error.
  struct Case {
    const char* user;
    json body;
    int code;
    const char* error;
    const char* message;
  } cases[] = {
      {"nobody", {{"maxmemory_mb", 128}}, 404, "not_found", "no such account"},
      {"Bad..", {{"maxmemory_mb", 128}}, 404, "not_found", "no such account"},
      {"bob", {{"maxmemory_mb", 128}}, 409, "not_enabled", "bob has not enabled Redis"},
      {"alice", {{"maxmemory_mb", 0}}, 400, "invalid", "memory limit must be 8-65536 MB"},
      {"alice", json::object(), 400, "invalid", "memory limit must be 8-65536 MB"},
      {"alice", {{"maxmemory_mb", "big"}}, 400, "bad_request", nullptr},
  };
  // Only alice has an instance, which is why bob, an existing account, gets 409 and not 404. Her
  // rows get past that check and fail on the value: an absent field counts as 0, just like an
  // explicit one.
  StoreConf("alice", "alice-pw", 64);
  for (const Case& c : cases) {
    Reply r = Post(std::string("/api/admin/redis/") + c.user, admin_, c.body);
    EXPECT_EQ(r.code, c.code) << c.user << " " << c.body;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.user;
    if (c.message) EXPECT_EQ(r.ErrorMessage(), c.message) << c.user;
  }
  // A user may not resize an instance through this route, not even their own.
  EXPECT_EQ(Post("/api/admin/redis/alice", alice_, json{{"maxmemory_mb", 128}}).code, 403);

  Reply dry = Post("/api/admin/redis/alice?dry_run=1", admin_, json{{"maxmemory_mb", 512}});
  ASSERT_EQ(dry.code, 200);
  EXPECT_THAT(dry.text, Not(HasSubstr("alice-pw")));
  Reply ok = Post("/api/admin/redis/alice", admin_, json{{"maxmemory_mb", 512}});
  ASSERT_EQ(ok.code, 200) << ok.text;
  EXPECT_EQ(readRedisConf("alice").maxmemory_mb, 512);
  // Resizing rewrites the configuration with the new limit but keeps the password, so the owner's
  // programs can still connect.
  EXPECT_EQ(readRedisConf("alice").password, "alice-pw");
  EXPECT_EQ(Audit("write").at(0)["what"], "redis_admin_set");
}

}  // namespace
}  // namespace zorvik::databases
