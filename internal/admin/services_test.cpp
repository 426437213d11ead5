// The service monitor through the real route table against a recording
// systemctl: per-unit `show` answers, a unit systemd does not know and a start
// that fails.
#include "internal/admin/services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/hosttools_testutil.h"

namespace zorvik::admin {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;
using testutil::Reply;

// `show UNIT ...` prints show.UNIT beside it (an inactive unit without one);
// `--no-pager VERB UNIT` fails when fail.UNIT exists, else reports the verb.
constexpr const char* kSystemctl = R"sh(
case "$1" in
  show) if [ -f "$d/show.$2" ]; then cat "$d/show.$2"; else printf 'ActiveState=inactive\nUnitFileState=disabled\nMainPID=0\nMemoryCurrent=[not set]\nLoadState=loaded\n'; fi ;;
  --no-pager) if [ -f "$d/fail.$3" ]; then echo "Job for $3.service failed."; exit 1; fi
    echo "did $2 $3" ;;
esac
)sh";

// Runs the handlers against a fake systemctl kept under the name "sd". Files put beside the script
// steer its answers (show.UNIT, fail.UNIT), and Calls("sd") gives the argument lists it was run
// with.
class ServicesTest : public testutil::HostToolsTest {
 protected:
  void SetUp() override {
    HostToolsTest::SetUp();
    Configure("systemctl_bin=" + Fake("sd", "systemctl", kSystemctl) + "\n");
    // A running unit with all the optional values present; 73400320 bytes are 70 MiB.
    Beside("sd", "show.httpd",
           "ActiveState=active\nUnitFileState=enabled\nMainPID=4242\nMemoryCurrent=73400320\n"
           "ActiveEnterTimestamp=Sun 2026-12-27 03:00:00 UTC\nLoadState=loaded\n");
    // The answer for a unit systemd has no file for. UnitFileState is missing on purpose: the list
    // has to turn that into "unknown", and LoadState=not-found has to win over
    // ActiveState=inactive.
    Beside("sd", "show.exim", "ActiveState=inactive\nLoadState=not-found\n");
  }
  std::string StatusFile() const { return Tree() + "/data/admin/services.status"; }
  void WriteStatus(const std::string& text) {
    dir_.WriteFile("directadmin/data/admin/services.status", text, 0600);
  }
  std::string Status() const { return testing::ReadFileOrEmpty(StatusFile()); }
};

// The three entries take three paths: httpd has a full answer, exim is unknown to systemd, and
// named has no show file, so the script's default of an inactive, disabled unit applies. The
// expected text also pins the order of the fields and the absence of pid, memory_bytes and since
// in the last two rows.
TEST_F(ServicesTest, ListShowsEveryEntryWithItsLiveState) {
  WriteStatus("httpd=on\n# watched by dataskq\nexim=OFF\n\nnamed=On\n");
  Reply r = Get("/api/admin/services", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  // File order; "on" in any case is monitored; a unit systemd does not know
  // is still listed.
  EXPECT_THAT(r.text,
              HasSubstr(R"({"services":[{"name":"httpd","monitored":true,"unit":"httpd",)"
                        R"("active":"active","running":true,"enabled":"enabled","pid":4242,)"
                        R"("memory_bytes":73400320,"since":"Sun 2026-12-27 03:00:00 UTC"},)"
                        R"({"name":"exim","monitored":false,"unit":"exim",)"
                        R"("active":"not-found","running":false,"enabled":"unknown"},)"
                        R"({"name":"named","monitored":true,"unit":"named",)"
                        R"("active":"inactive","running":false,"enabled":"disabled"}]})"));
  // An empty file and one with only blanks and comments give the same empty array as the missing
  // file below.
  for (const std::string empty : {"", "\n# nothing\n"}) {
    WriteStatus(empty);
    EXPECT_EQ(Get("/api/admin/services", admin_).text, "{\"services\":[]}\n");
  }
  ASSERT_EQ(::unlink(StatusFile().c_str()), 0);
  EXPECT_EQ(Get("/api/admin/services", admin_).text, "{\"services\":[]}\n");
}

// Holds the checks of the path values to their messages and shows that they come before systemctl
// is touched.
TEST_F(ServicesTest, ActionRefusalsRunNothing) {
  WriteStatus("httpd=ON\nrspamd=OFF\n");
  // With writes on, a refusal can come only from the checks and not from read-only mode.
  Configure("writes=on\n");
  struct Case {
    std::string name, verb, message;
  } const cases[] = {
      {"-httpd", "start", "invalid service name"},
      {"httpd;reboot", "start", "invalid service name"},
      {"a%20b", "start", "invalid service name"},
      {std::string(65, 'a'), "start", "invalid service name"},
      {"httpd", "Start", "verb must be start, stop, restart or reload"},
      {"httpd", "enable", "verb must be start, stop, restart or reload"},
      {"httpd", "mask", "verb must be start, stop, restart or reload"},
      {"sshd", "start", "service is not in services.status"},
      {"zorvik", "restart", "use systemctl on the server to stop or restart ZorvikPanel itself"},
      {"zorvik", "stop", "use systemctl on the server to stop or restart ZorvikPanel itself"},
  };
  for (const auto& c : cases) {
    // The dry run has to fail in the same way, which shows that the checks precede the preview.
    for (const std::string query : {"", "?dry_run=1"}) {
      Reply r = Post("/api/admin/services/" + c.name + "/" + c.verb + query, admin_, json{});
      EXPECT_EQ(r.code, 400) << c.name << " " << c.verb << query;
      EXPECT_EQ(r.ErrorCode(), "invalid") << c.name;
      EXPECT_EQ(r.ErrorMessage(), c.message) << c.name << " " << c.verb;
    }
  }
  // Not even a `show` was run, so the refusals need no state query.
  EXPECT_TRUE(Calls("sd").empty());
}

// The two answers that a JobStep gives in place of running the command.
TEST_F(ServicesTest, DryRunAndReadOnly) {
  WriteStatus("httpd=ON\n");
  // Writes are still off here, yet the answer is 200: a dry run is settled before the read-only
  // refusal. The preview reports the mode in writes_enabled.
  Reply dry = Post("/api/admin/services/httpd/restart?dry_run=1", admin_, json{});
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.text, httpapi::logintest::JSONText(R"({"changes":[
      {"kind":"command","target":"systemctl restart httpd","why":"restart service"}],
      "dry_run":true,"title":"restart httpd","writes_enabled":false})"));
  Reply off = Post("/api/admin/services/httpd/restart", admin_, json{});
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));
  Configure("writes=on\n");
  // Turning writes on changes only the reported mode; a dry run still runs nothing, as the empty
  // call list below confirms.
  EXPECT_EQ(Post("/api/admin/services/httpd/stop?dry_run=1", admin_, json{}).body["writes_enabled"],
            true);
  EXPECT_TRUE(Calls("sd").empty());
}

// Follows accepted verbs down to the arguments of systemctl and back up to the reply and the audit
// log.
TEST_F(ServicesTest, ActionsReachSystemctl) {
  // Neither directadmin nor zorvik needs an entry.
  WriteStatus("httpd=OFF\n");
  Configure("writes=on\n");
  struct Case {
    std::string name, verb;
  } const cases[] = {{"httpd", "restart"},
                     {"directadmin", "start"},
                     {"directadmin", "stop"},
                     {"directadmin", "reload"},
                     {"zorvik", "reload"}};
  // The call log is removed at the start of each round, so that the count of two below covers this
  // request alone.
  for (const auto& c : cases) {
    ::unlink(dir_.Path("bin/sd/calls").c_str());
    Reply r = Post("/api/admin/services/" + c.name + "/" + c.verb, admin_, json{});
    ASSERT_EQ(r.code, 200) << c.name << " " << c.verb << ": " << r.text;
    EXPECT_THAT(httpapi::logintest::Keys(r.text), ::testing::ElementsAre("ok", "output", "status"));
    EXPECT_EQ(r.body["ok"], true);
    // The script's echo ends in a line feed, which is gone by the time the output reaches the
    // reply.
    EXPECT_EQ(r.body["output"], "did " + c.verb + " " + c.name);
    EXPECT_EQ(r.body["status"]["name"], c.name);
    std::vector<Args> calls = Calls("sd");
    // The action itself and then the state query for "status", in that order; a query made first
    // would show the state before the verb.
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(calls[0], (Args{"--no-pager", c.verb, c.name}));
    EXPECT_EQ(calls[1].at(0), "show");
  }
  // httpd has a show file, so this reply also proves that the status is taken from the live
  // answer, pid included.
  Reply after = Post("/api/admin/services/httpd/restart", admin_, json{});
  EXPECT_EQ(after.body["status"]["pid"], 4242);
  auto done = Audit("service_action");
  // Five from the table and the extra restart above make six; entry 0 is the first case of the
  // table.
  ASSERT_EQ(done.size(), 6u);
  EXPECT_EQ(done[0]["service"], "httpd");
  EXPECT_EQ(done[0]["verb"], "restart");
  EXPECT_EQ(done[0]["user"], "admin");
  EXPECT_EQ(done[0]["ip"], httpapi::logintest::kClient);
}

// The failure path: a 500 for the caller, one error entry in the audit log and no success entry.
TEST_F(ServicesTest, FailedActionIsReportedAndAudited) {
  WriteStatus("httpd=ON\n");
  Configure("writes=on\n");
  // Its existence alone makes the script exit with 1, so the content can be empty.
  Beside("sd", "fail.httpd", "");
  Reply r = Post("/api/admin/services/httpd/start", admin_, json{});
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "failed");
  // The message is built as command, error text, output. The two checks pin both ends and leave
  // the wording of the error between them open.
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("systemctl start httpd: "));
  EXPECT_THAT(r.ErrorMessage(), HasSubstr(" Job for httpd.service failed."));
  auto failed = Audit("service_action_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "ERROR");
  EXPECT_EQ(failed[0]["out"], "Job for httpd.service failed.");
  EXPECT_EQ(failed[0]["verb"], "start");
  EXPECT_TRUE(Audit("service_action").empty());
  EXPECT_EQ(Calls("sd").size(), 1u);  // no state query after a failure
}

// The switch rewrites one line and leaves the others byte for byte: the comment, the blank line,
// the order and even the lower-case "on" of httpd.
TEST_F(ServicesTest, MonitorSwitchKeepsTheRestOfTheFile) {
  const std::string before = "# DirectAdmin's service monitor\nhttpd=on\n\nexim=ON\nrspamd=off\n";
  WriteStatus(before);
  Configure("writes=on\n");
  Reply r = Post("/api/admin/services/exim/monitor", admin_, json{{"monitored", false}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Set exim monitoring OFF");
  EXPECT_EQ(Status(), "# DirectAdmin's service monitor\nhttpd=on\n\nexim=OFF\nrspamd=off\n");
  // A name the file lacks is appended.
  ASSERT_EQ(Post("/api/admin/services/clamd/monitor", admin_, json{{"monitored", true}}).code, 200);
  EXPECT_EQ(Status(),
            "# DirectAdmin's service monitor\nhttpd=on\n\nexim=OFF\nrspamd=off\nclamd=ON\n");
  auto writes = Audit("write");
  // Both switches are logged under the common event "write", and "what" tells them apart from
  // other changes.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["what"], "service_monitor");
}

// Eight threads each add a name of their own. If the file were read outside the write lock, two of
// them could start from the same content, and the later write would lose the earlier name.
TEST_F(ServicesTest, ConcurrentSwitchesAreAllKept) {
  WriteStatus("# kept\nhttpd=ON\n");
  Configure("writes=on\n");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([this, i] {
      Reply r = Post("/api/admin/services/svc" + std::to_string(i) + "/monitor", admin_,
                     json{{"monitored", true}});
      EXPECT_EQ(r.code, 200) << r.text;
    });
  }
  // All the requests have to be finished before the file is read.
  for (auto& t : threads) t.join();
  std::string text = Status();
  // The old lines stay in front. The order of the new ones depends on the threads, so each is
  // looked for on its own, svc0 to svc7.
  EXPECT_THAT(text, ::testing::StartsWith("# kept\nhttpd=ON\n"));
  for (int i = 0; i < 8; i++) EXPECT_THAT(text, HasSubstr("svc" + std::to_string(i) + "=ON\n"));
}

// Writes are never turned on in this test. The last case passes all the checks and is stopped by
// the mode alone, with 403; the earlier ones fail before the mode matters.
TEST_F(ServicesTest, MonitorRefusalsWriteNothing) {
  const std::string before = "httpd=ON\n";
  WriteStatus(before);
  struct Case {
    std::string name, body;
    int code;
    std::string error;
  } const cases[] = {
      // The body is read before the name is looked at.
      {"-bad", "not json", 400, "bad_request"},
      {"httpd", R"({"monitored":true,"extra":1})", 400, "bad_request"},
      {"httpd", R"({"monitored":"yes"})", 400, "bad_request"},
      {"httpd", R"({"monitored":true,"pad":")" + std::string(1100, 'x') + R"("})", 400,
       "bad_request"},
      {"-bad", R"({"monitored":true})", 400, "invalid"},
      {"httpd", R"({"monitored":false})", 403, "writes_disabled"},
  };
  for (const auto& c : cases) {
    // Sent as raw text, because a body such as "not json" could not be passed as a json value.
    Reply r = WithCookie("POST", "/api/admin/services/" + c.name + "/monitor", admin_, c.body);
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.body;
  }
  // The same change that was just refused with 403 can be previewed, and the preview shows the new
  // line in its diff.
  Reply dry =
      Post("/api/admin/services/httpd/monitor?dry_run=1", admin_, json{{"monitored", false}});
  EXPECT_EQ(dry.code, 200);
  EXPECT_EQ(dry.body["dry_run"], true);
  EXPECT_THAT(dry.body["changes"][0]["diff"].get<std::string>(), HasSubstr("+ httpd=OFF"));
  // Covers the refusals and the dry run together: the file is as it was at the start.
  EXPECT_EQ(Status(), before);
}

}  // namespace
}  // namespace zorvik::admin
