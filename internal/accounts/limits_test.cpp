// Resource limits: the range checks, the drop-in a change set writes, what
// reads back from drop-ins and cgroup v2 accounting files, and the three
// routes through the real route table on the demo tree (admin, resel, alice
// and carol of admin, bob of resel). Written drop-ins are checked by
// `systemd-analyze verify` beside a stub slice unit.
#include "internal/accounts/limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/accounts/limits_testutil.h"
#include "testing/exec.h"
#include "testing/routetest.h"

namespace zorvik::accounts {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Each row lists CPU, memory, processes and I/O in the field order of ResourceLimits. The rows sit
// on both sides of the range ends: 6400 passes and 6401 fails, 64 passes while 63 and 1 fail, and
// 0 passes in each field because it means no limit.
TEST(ValidateLimitsTest, EdgesAndOrder) {
  const std::string cpu = "CPU: 0 (no limit) or 1-6400 %";
  const std::string mem = "memory: 0 (no limit) or 64 MB and more";
  const std::string proc = "processes: 0 (no limit) or 10 and more";
  const std::string io = "I/O weight: 0 (default) or 1-10000";
  struct Case {
    ResourceLimits limits;
    std::string error;  // "" when accepted
  } cases[] = {
      {{0, 0, 0, 0}, ""},
      {{1, 64, 10, 1}, ""},
      {{6400, 1048576, 1000000, 10000}, ""},
      {{6401, 0, 0, 0}, cpu},
      {{-1, 0, 0, 0}, cpu},
      {{0, 63, 0, 0}, mem},
      {{0, 1, 0, 0}, mem},
      {{0, 1048577, 0, 0}, mem},
      {{0, -64, 0, 0}, mem},
      {{0, 0, 9, 0}, proc},
      {{0, 0, 1000001, 0}, proc},
      {{0, 0, -10, 0}, proc},
      {{0, 0, 0, 10001}, io},
      {{0, 0, 0, -1}, io},
      // The first failing check wins.
      {{6401, 0, 9, 0}, cpu},
      {{0, 63, 9, 10001}, mem},
  };
  for (const Case& c : cases) {
    auto r = ValidateLimits(c.limits);
    SCOPED_TRACE(nlohmann::ordered_json(c.limits).dump());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Fixture for the functions that work on files and settings without a server. Path settings and
// LookupUIDText are process-wide, so each test clears the settings on both ends and puts the
// lookup back, and no test sees the paths of the one before.
class LimitsDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    // The fakes come after the reset, which would otherwise wipe the systemd_dir, cgroup_root and
    // systemctl_bin values their constructor sets.
    fakes_ = std::make_unique<testutil::LimitsFakes>(dir_);
  }
  void TearDown() override {
    // Destroying the fakes restores the saved lookup; the installed one captures the fakes object
    // by pointer and could not be called after it is gone.
    fakes_.reset();
    da::ResetPathSettingsForTesting();
  }
  testing::TempDir dir_;
  std::unique_ptr<testutil::LimitsFakes> fakes_;
};

// Checks the planned content only; nothing is applied here. A field at 0 yields no line in the
// file, so {150, 2048, 0, 0} gives only CPUQuota and MemoryMax, and the Why text does not mention
// the I/O weight. Four zeros turn the plan into a delete.
TEST_F(LimitsDataTest, ChangeSetFiles) {
  const std::string path = dir_.Path("systemd/user-4321.slice.d/50-zorvik-limits.conf");
  EXPECT_EQ(LimitsDropIn("4321"), path);
  struct Case {
    ResourceLimits limits;
    std::string data;  // "" for a delete
    std::string why;
  } cases[] = {
      {{150, 2048, 0, 0},
       "# Managed by ZorvikPanel: resource limits for alice\n[Slice]\nCPUQuota=150%\n"
       "MemoryMax=2048M\n",
       "limits for alice: CPU 150%, memory 2048 MB, processes no limit"},
      {{0, 0, 0, 500},
       "# Managed by ZorvikPanel: resource limits for alice\n[Slice]\nIOWeight=500\n",
       "limits for alice: CPU no limit, memory no limit, processes no limit"},
      {{6400, 1048576, 1000000, 10000},
       "# Managed by ZorvikPanel: resource limits for alice\n[Slice]\nCPUQuota=6400%\n"
       "MemoryMax=1048576M\nTasksMax=1000000\nIOWeight=10000\n",
       "limits for alice: CPU 6400%, memory 1048576 MB, processes 1000000"},
      {{0, 0, 0, 0}, "", "no limits for alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto set = LimitsChangeSet("alice", "4321", c.limits);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(set->Title, "Resource limits for alice");
    ASSERT_EQ(set->Files.size(), 1u);
    const da::FileChange& f = set->Files[0];
    EXPECT_EQ(f.Path, path);
    EXPECT_EQ(f.Delete, c.data.empty());
    EXPECT_EQ(f.Data, c.data);
    EXPECT_EQ(f.Why, c.why);
    if (!f.Delete) {
      EXPECT_EQ(f.Mode, 0644u);
      EXPECT_EQ(f.Owner, "");
    }
    // Every set reloads systemd and starts or stops nothing.
    ASSERT_EQ(set->Cmds.size(), 1u);
    EXPECT_EQ(set->Cmds[0].Path, dir_.Path("fakes/systemctl"));
    EXPECT_EQ(set->Cmds[0].Args, std::vector<std::string>{"daemon-reload"});
    EXPECT_EQ(set->Cmds[0].Why, "apply (systemd reload)");
    EXPECT_TRUE(set->Tasks.empty());
  }
}

// Each row carries one fault. The uid ends up in a path and the name in the file text, so both are
// refused before a plan exists; "1 2" with four zeros shows that a delete checks the uid as well.
TEST_F(LimitsDataTest, ChangeSetRefusals) {
  struct Case {
    std::string user, uid;
    ResourceLimits limits;
    std::string error;
  } cases[] = {
      {"alice", "4321", {0, 0, 9, 0}, "processes: 0 (no limit) or 10 and more"},
      {"alice", "", {100, 0, 0, 0}, "invalid uid"},
      {"alice", "12a", {100, 0, 0, 0}, "invalid uid"},
      {"alice", "-1", {100, 0, 0, 0}, "invalid uid"},
      {"alice", "../../etc", {100, 0, 0, 0}, "invalid uid"},
      {"alice", "1 2", {0, 0, 0, 0}, "invalid uid"},
      // The name goes into the file: a line break would add a directive.
      {"alice\nCPUQuota=1%", "4321", {100, 0, 0, 0}, "invalid username \"alice\\nCPUQuota=1%\""},
      {std::string("al\0ce", 5), "4321", {100, 0, 0, 0}, "invalid username \"al\\x00ce\""},
      {"", "4321", {100, 0, 0, 0}, "invalid username \"\""},
  };
  for (const Case& c : cases) {
    auto set = LimitsChangeSet(c.user, c.uid, c.limits);
    ASSERT_FALSE(set) << c.uid;
    EXPECT_EQ(set.error().message(), c.error) << c.uid;
  }
}

// The drop-ins are written directly and not through LimitsChangeSet, so the parser also meets text
// that the panel would not produce.
TEST_F(LimitsDataTest, LoadLimitsReadsTheDropIn) {
  // No drop-in, or one that cannot be read: no limits.
  EXPECT_EQ(LoadLimits("4321"), ResourceLimits{});
  // A folder at the drop-in's path makes the read fail whatever rights the test runs with, where a
  // file mode would not stop root. It is removed again so that the rows below can put a regular
  // file there.
  dir_.MkdirAll("systemd/user-4321.slice.d/50-zorvik-limits.conf");
  EXPECT_EQ(LoadLimits("4321"), ResourceLimits{});
  ::rmdir(LimitsDropIn("4321").c_str());

  // A value is stripped of trailing % and M in any mix and then has to be a whole number: 20%M
  // gives 20, while 1.5% leaves 1.5 and 2G stays as it is, and both read as 0.
  struct Case {
    std::string text;
    ResourceLimits want;
  } cases[] = {
      {"# Managed by ZorvikPanel: resource limits for alice\n[Slice]\nCPUQuota=150%\n"
       "MemoryMax=2048M\nTasksMax=300\nIOWeight=500\n",
       {150, 2048, 300, 500}},
      // Edited by hand: a unit the panel does not write reads as no limit.
      {"[Slice]\nMemoryMax=2G\nTasksMax=infinity\nCPUQuota=1.5%\n", {0, 0, 0, 0}},
      // A later line wins; white space around a line is dropped.
      {"[Slice]\nCPUQuota=100%\n  CPUQuota=250%  \r\n", {250, 0, 0, 0}},
      // Keys are exact; every trailing % and M goes.
      {"[Slice]\ncpuquota=5%\nMemoryMax=512MM\nTasksMax=20%M\n", {0, 512, 20, 0}},
      {"garbage without equals\n=\nIOWeight=\n", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    dir_.WriteFile("systemd/user-4321.slice.d/50-zorvik-limits.conf", c.text);
    EXPECT_EQ(LoadLimits("4321"), c.want) << c.text;
  }
}

// Available turns true with one usable source, and the others stay 0: with pids.current alone at 3
// the result is 3 tasks, 0 bytes and 0 seconds.
TEST_F(LimitsDataTest, SliceUsageReadsAccounting) {
  // Never signed in: no slice directory.
  ResourceUsage u = SliceUsage("4321");
  EXPECT_FALSE(u.Available);
  EXPECT_EQ(u.Slice, "user-4321.slice");
  EXPECT_EQ(nlohmann::ordered_json(u).dump(),
            R"({"available":false,"memory_bytes":0,"tasks":0,"cpu_seconds":0.0,)"
            R"("slice":"user-4321.slice"})");

  // cpu.stat counts microseconds, so 2500000 becomes 2.5 seconds and 1000 becomes 0.001. Memory
  // and pids need an integer as the whole text, but for cpu.stat the presence of a usage_usec line
  // is enough: with the value x it still sets available and leaves 0 seconds.
  struct Case {
    std::string memory, pids, cpu;  // "-" for a missing file
    bool available;
    int64_t memory_bytes, tasks;
    double cpu_seconds;
  } cases[] = {
      {"104857600\n", "7\n", "usage_usec 2500000\nuser_usec 1\nsystem_usec 2\n", true, 104857600, 7,
       2.5},
      {"-", "-", "user_usec 9\nusage_usec  1000 \n", true, 0, 0, 0.001},
      {"-", "3", "-", true, 0, 3, 0},
      // Unreadable text is no counter; a usage_usec line alone still counts.
      {"max", "x", "usage_usec x\n", true, 0, 0, 0},
      {"max", "", "nr_periods 0\n", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A folder per row, so that a file marked "-" is really missing and not left over from the row
    // before.
    testing::TempDir dir;
    da::SetPathSetting("cgroup_root", dir.Path("cg"));
    const std::string slice = "cg/user.slice/user-77.slice/";
    if (c.memory != "-") dir.WriteFile(slice + "memory.current", c.memory);
    if (c.pids != "-") dir.WriteFile(slice + "pids.current", c.pids);
    if (c.cpu != "-") dir.WriteFile(slice + "cpu.stat", c.cpu);
    u = SliceUsage("77");
    SCOPED_TRACE(c.memory + "|" + c.pids + "|" + c.cpu);
    EXPECT_EQ(u.Available, c.available);
    EXPECT_EQ(u.MemoryBytes, c.memory_bytes);
    EXPECT_EQ(u.Tasks, c.tasks);
    EXPECT_DOUBLE_EQ(u.CPUSeconds, c.cpu_seconds);
    EXPECT_EQ(u.Slice, "user-77.slice");
  }
}

// Calls the default lookup directly and without the fixture, so the answer comes from the
// machine's own user database and not from the table of LimitsFakes.
TEST(SystemUIDTextTest, ReadsTheUserDatabase) {
  // root is in every user database; the other name is in none.
  auto root = SystemUIDText("root");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(*root, "0");
  EXPECT_FALSE(SystemUIDText("zorvik-no-such-user-x9"));
}

// The routes. alice (4321), bob (4322), resel (4323) and admin (4324) have
// system users; carol has none.
class LimitsRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The base set-up goes first so that nothing it sets can replace the paths and the lookup the
  // fakes install.
  void SetUp() override {
    LoginTest::SetUp();
    fakes_ = std::make_unique<testutil::LimitsFakes>(dir_);
    fakes_->uids = {{"alice", "4321"}, {"bob", "4322"}, {"resel", "4323"}, {"admin", "4324"}};
  }
  void TearDown() override {
    fakes_.reset();
    LoginTest::TearDown();
  }
  Cookie Admin() { return Session("admin", "admin"); }
  Cookie Resel() { return Session("resel", "reseller"); }
  // Joins the name into the path as it is, so that a case can pass percent escapes such as bob%0A
  // and see what the route makes of the decoded name.
  Reply Set(const std::string& user, const Cookie& who, const std::string& body,
            const std::string& query = "") {
    return WithCookie("POST", "/api/reseller/resource-limits/" + user + query, who, body);
  }
  bool Exists(const std::string& path) const {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // `systemd-analyze verify` of the unit beside the written drop-in; its
  // output, which names every directive systemd would not take.
  std::string Verify(const std::string& uid) {
    const std::string unit = "user-" + uid + ".slice";
    // The drop-in alone is no unit; systemd merges user-<uid>.slice.d into the unit of that name,
    // so a minimal one has to lie beside it.
    dir_.WriteFile("systemd/" + unit, "[Unit]\nDescription=stub slice for the test\n");
    // SYSTEMD_UNIT_PATH replaces the normal search path, so units and drop-ins installed on the
    // host do not enter the result.
    testing::ExecResult r =
        testing::Exec({"/usr/bin/systemd-analyze", "verify", dir_.Path("systemd/" + unit)},
                      {"SYSTEMD_UNIT_PATH=" + dir_.Path("systemd")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.out + r.err;
  }
  std::unique_ptr<testutil::LimitsFakes> fakes_;
};

TEST_F(LimitsRoutesTest, OwnView) {
  dir_.WriteFile("systemd/user-4321.slice.d/50-zorvik-limits.conf",
                 "[Slice]\nCPUQuota=150%\nMemoryMax=2048M\n");
  fakes_->WriteCounter("4321", "memory.current", "1048576\n");
  fakes_->WriteCounter("4321", "pids.current", "4\n");
  fakes_->WriteCounter("4321", "cpu.stat", "usage_usec 2500000\n");
  Reply r = Get("/api/user/resource-limits", Session("alice", "user"));
  ASSERT_EQ(r.code, 200) << r.text;
  // The whole text is compared, newline included: the outer keys come as limits, scope, usage,
  // while the inner objects keep the order given in limits.h.
  EXPECT_EQ(
      r.text,
      R"({"limits":{"cpu_percent":150,"memory_mb":2048,"tasks":0,"io_weight":0},)"
      R"("scope":"Limits apply to your login sessions, cron jobs and terminal (the account's )"
      R"(systemd slice). Websites run in the PHP-FPM service and are not part of it.",)"
      R"("usage":{"available":true,"memory_bytes":1048576,"tasks":4,"cpu_seconds":2.5,)"
      R"("slice":"user-4321.slice"}})"
      "\n");

  // bob never signed in: no slice directory.
  r = Get("/api/user/resource-limits", Session("bob", "user"));
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["usage"]["available"], false);
  EXPECT_EQ(r.body["usage"]["slice"], "user-4322.slice");
  EXPECT_EQ(r.body["limits"], json::parse(R"({"cpu_percent":0,"memory_mb":0,"tasks":0,
                                              "io_weight":0})"));

  // No system user: the error alone.
  fakes_->uids.erase("alice");
  // The uid is looked up per request, so erasing it between two requests takes effect at once. The
  // drop-in and counters of 4321 are still on disk, yet the reply holds the error alone.
  r = Get("/api/user/resource-limits", Session("alice", "user"));
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body, json::parse(R"({"error":"no system account alice"})"));
}

TEST_F(LimitsRoutesTest, ListsWhatTheCallerMayCap) {
  dir_.WriteFile("systemd/user-4322.slice.d/50-zorvik-limits.conf", "[Slice]\nTasksMax=50\n");
  // A reseller sees itself and the users it created, not another reseller
  // naming it as creator.
  dir_.WriteFile("directadmin/data/users/subres/user.conf",
                 "username=subres\nusertype=reseller\ncreator=resel\n", 0600);
  // subres gets a uid so that its absence from the reseller's list can only come from its level,
  // not from a missing system user.
  fakes_->uids["subres"] = "4330";
  Reply r = Get("/api/reseller/resource-limits", Resel());
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_EQ(r.body["accounts"].size(), 2u) << r.text;
  EXPECT_EQ(r.body["accounts"][0]["user"], "bob");
  EXPECT_EQ(r.body["accounts"][0]["limits"]["tasks"], 50);
  EXPECT_EQ(r.body["accounts"][0]["usage"]["slice"], "user-4322.slice");
  EXPECT_FALSE(r.body["accounts"][0].contains("error"));
  EXPECT_EQ(r.body["accounts"][1]["user"], "resel");
  EXPECT_THAT(r.body["scope"].get<std::string>(), HasSubstr("PHP-FPM"));

  // An administrator sees every account, sorted; carol has no system user.
  r = Get("/api/reseller/resource-limits", Admin());
  ASSERT_EQ(r.code, 200);
  std::vector<std::string> names;
  for (const json& row : r.body["accounts"]) names.push_back(row["user"]);
  EXPECT_EQ(names, (std::vector<std::string>{"admin", "alice", "bob", "carol", "resel", "subres"}));
  // Index 3 is carol in the sorted list above. The reference points into r.body, so it must not be
  // used once r is assigned again below.
  const json& carol = r.body["accounts"][3];
  EXPECT_EQ(carol["error"], "no system account");
  EXPECT_EQ(carol["limits"]["cpu_percent"], 0);
  EXPECT_EQ(carol["usage"]["available"], false);

  // A user is below the level.
  r = Get("/api/reseller/resource-limits", Session("alice", "user"));
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "forbidden");
}

TEST_F(LimitsRoutesTest, SetRefusalsWriteNothing) {
  // Writes are on so that each refusal comes from the check under test and not from the
  // writes_disabled answer that DryRunAndReadOnly expects.
  Configure("writes=on\n");
  const std::string fine = R"({"cpu_percent":100})";
  // A reseller gets the same 404 for an existing account of someone else (alice, admin), for an
  // unknown one and for itself, so the answer does not tell which names exist. An empty message
  // means that only the code and the fixed error prefix are compared. The padded body is over the
  // 1024 byte limit with its 1100 filler bytes.
  struct Case {
    std::string who, user, body;
    int code;
    std::string error, message;
  } cases[] = {
      // Who may cap whom.
      {"resel", "resel", fine, 404, "not_found", "no such account under you"},
      {"resel", "alice", fine, 404, "not_found", "no such account under you"},
      {"resel", "admin", fine, 404, "not_found", "no such account under you"},
      {"resel", "nobody", fine, 404, "not_found", "no such account under you"},
      {"resel", "BOB", fine, 404, "not_found", "no such account under you"},
      {"resel", "bob%0A", fine, 404, "not_found", "no such account under you"},
      {"resel", "bob%00", fine, 404, "not_found", "no such account under you"},
      {"admin", "..%2Fbob", fine, 404, "not_found", "no such account under you"},
      {"admin", "carol", fine, 409, "no_system_user", "no system account carol"},
      {"alice", "alice", fine, 403, "forbidden", "insufficient privileges"},
      // Bodies.
      {"resel", "bob", R"({"cpu_percent":"100"})", 400, "bad_request", ""},
      {"resel", "bob", R"({"cpu_percent":1.5})", 400, "bad_request", ""},
      {"resel", "bob", R"({"cpu":100})", 400, "bad_request", ""},
      {"resel", "bob", R"([100])", 400, "bad_request", ""},
      {"resel", "bob", "", 400, "bad_request", ""},
      {"resel", "bob", R"({"cpu_percent":100,"pad":")" + std::string(1100, 'x') + "\"}", 400,
       "bad_request", ""},
      // Ranges.
      {"resel", "bob", R"({"cpu_percent":6401})", 400, "invalid", "CPU: 0 (no limit) or 1-6400 %"},
      {"resel", "bob", R"({"memory_mb":63})", 400, "invalid",
       "memory: 0 (no limit) or 64 MB and more"},
      {"resel", "bob", R"({"tasks":1000001,"cpu_percent":-1})", 400, "invalid",
       "CPU: 0 (no limit) or 1-6400 %"},
      {"admin", "alice", R"({"io_weight":10001})", 400, "invalid",
       "I/O weight: 0 (default) or 1-10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who + " -> " + c.user + " " + c.body.substr(0, 40));
    // The session level is chosen by name; a caller other than admin and resel signs in as a plain
    // user, which is what gives alice her 403.
    Cookie who = c.who == "admin" ? Admin() : c.who == "resel" ? Resel() : Session(c.who, "user");
    Reply r = Set(c.user, who, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorCode(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(r.ErrorMessage(), c.message);
    }
    if (c.error == "bad_request") {
      EXPECT_THAT(r.ErrorMessage(), HasSubstr("invalid JSON body: "));
    }
  }
  // A uid that is not decimal digits.
  fakes_->uids["bob"] = "4322x";
  // The lookup succeeds here but with text that LimitsChangeSet refuses, so this is a 400 and not
  // the 409 that carol gets for a failed lookup.
  Reply r = Set("bob", Resel(), fine);
  EXPECT_EQ(r.code, 400);
  EXPECT_EQ(r.ErrorMessage(), "invalid uid");

  // Checked once after all the refusals: no drop-in folder for bob or alice, at whom the body and
  // range rows aim, no systemctl run and no audit entry of a write.
  EXPECT_FALSE(Exists(dir_.Path("systemd/user-4322.slice.d")));
  EXPECT_FALSE(Exists(dir_.Path("systemd/user-4321.slice.d")));
  EXPECT_EQ(fakes_->Log(), "");
  EXPECT_TRUE(Audit("write").empty());
}

// Nothing configures writes in this test, and the reply shows them off; a dry run is answered all
// the same, while the same route without dry_run gets a 403.
TEST_F(LimitsRoutesTest, DryRunAndReadOnly) {
  Reply r = Set("bob", Resel(), R"({"cpu_percent":150,"memory_mb":2048})", "?dry_run=1");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["dry_run"], true);
  EXPECT_EQ(r.body["writes_enabled"], false);
  EXPECT_EQ(r.body["title"], "Resource limits for bob");
  ASSERT_EQ(r.body["changes"].size(), 2u);
  EXPECT_EQ(r.body["changes"][0]["kind"], "file");
  EXPECT_EQ(r.body["changes"][0]["new"], true);
  EXPECT_THAT(r.body["changes"][0]["diff"].get<std::string>(), HasSubstr("+ CPUQuota=150%"));
  EXPECT_EQ(r.body["changes"][1]["target"], dir_.Path("fakes/systemctl") + " daemon-reload");

  r = Set("bob", Resel(), R"({"cpu_percent":150})");
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "writes_disabled");
  EXPECT_FALSE(Exists(LimitsDropIn("4322")));
  EXPECT_EQ(fakes_->Log(), "");
}

TEST_F(LimitsRoutesTest, AppliesVerifiedDropIns) {
  Configure("writes=on\n");
  // Edge values of every field; systemd takes each file without a complaint.
  struct Case {
    std::string who, user, uid, body, want;
  } cases[] = {
      {"resel", "bob", "4322", R"({"cpu_percent":150,"memory_mb":2048})",
       "# Managed by ZorvikPanel: resource limits for bob\n[Slice]\nCPUQuota=150%\n"
       "MemoryMax=2048M\n"},
      {"resel", "bob", "4322", R"({"cpu_percent":1,"memory_mb":64,"tasks":10,"io_weight":1})",
       "# Managed by ZorvikPanel: resource limits for bob\n[Slice]\nCPUQuota=1%\nMemoryMax=64M\n"
       "TasksMax=10\nIOWeight=1\n"},
      {"admin", "alice", "4321",
       R"({"cpu_percent":6400,"memory_mb":1048576,"tasks":1000000,"io_weight":10000})",
       "# Managed by ZorvikPanel: resource limits for alice\n[Slice]\nCPUQuota=6400%\n"
       "MemoryMax=1048576M\nTasksMax=1000000\nIOWeight=10000\n"},
      // An administrator caps another administrator, and itself.
      {"admin", "admin", "4324", R"({"io_weight":500})",
       "# Managed by ZorvikPanel: resource limits for admin\n[Slice]\nIOWeight=500\n"},
      {"admin", "resel", "4323", R"({"tasks":300})",
       "# Managed by ZorvikPanel: resource limits for resel\n[Slice]\nTasksMax=300\n"},
  };
  int reloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = Set(c.user, c.who == "admin" ? Admin() : Resel(), c.body);
    ASSERT_EQ(r.code, 200) << r.text;
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_EQ(fakes_->DropIn(c.uid), c.want);
    struct stat st;
    ASSERT_EQ(::stat(LimitsDropIn(c.uid).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::string out = Verify(c.uid);
    EXPECT_THAT(out, Not(HasSubstr("Invalid")));
    EXPECT_THAT(out, Not(HasSubstr("ignoring")));
    // What was written reads back.
    Reply mine = Get("/api/user/resource-limits", Session(c.user, "user"));
    // Only the keys that were sent are compared, so the row with {"tasks":300} checks tasks and
    // leaves the other three.
    json body = json::parse(c.body);
    for (const auto& [k, v] : body.items()) EXPECT_EQ(mine.body["limits"][k], v) << k;
    ++reloads;
  }
  std::string want_log;
  for (int i = 0; i < reloads; ++i) want_log += "systemctl [daemon-reload]\n";
  EXPECT_EQ(fakes_->Log(), want_log);
  auto audit = Audit("write");
  ASSERT_EQ(audit.size(), static_cast<size_t>(reloads));
  EXPECT_EQ(audit[0]["what"], "resource_limits");
  EXPECT_EQ(audit[0]["user"], "resel");

  // All zero (an empty object) removes the drop-in, still reloading; again
  // where none exists is no error.
  for (int i = 0; i < 2; ++i) {
    Reply r = Set("bob", Resel(), "{}");
    ASSERT_EQ(r.code, 200) << r.text;
    EXPECT_EQ(r.body["changes"][0]["kind"], "delete");
    EXPECT_EQ(r.body["changes"][0]["why"], "no limits for bob");
    EXPECT_FALSE(Exists(LimitsDropIn("4322")));
  }
  EXPECT_THAT(fakes_->Log(), HasSubstr(want_log + "systemctl [daemon-reload]\n"
                                                  "systemctl [daemon-reload]\n"));
}

TEST_F(LimitsRoutesTest, FailedReloadIsAnApplyFailure) {
  Configure("writes=on\n");
  // The fake still logs its call but exits with 1 while this file exists; its content does not
  // matter.
  dir_.WriteFile("systemctl.fail", "");
  Reply r = Set("bob", Resel(), R"({"tasks":20})");
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "apply_failed");
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("daemon-reload"));
  // The failure is audited under write_failed, not under the write name that successful sets use.
  EXPECT_EQ(Audit("write_failed").size(), 1u);
}

}  // namespace
}  // namespace zorvik::accounts
