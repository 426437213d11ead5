// The ClamAV routes through the real route table on the demo tree. Scans run
// through a stand-in runuser (it drops "-u USER --" and runs the rest, so the
// test needs no system account) and a fake scanner that reports every file
// holding "INFECTED"; a real scan with clamscan as a throwaway account is at
// the end.
#include "internal/admin/routes_clamav.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/domains/throwaway_testutil.h"
#include "internal/httpapi/jobs.h"
#include "testing/eventually.h"
#include "testing/exec.h"
#include "testing/routetest.h"

namespace zorvik::admin {
namespace {

namespace fs = std::filesystem;
using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using testing::Eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// exec puts the command in the shell's place, so the job sees the scanner's own exit status. The
// quoted "$@" keeps a name such as "x -> y.php" as one argument.
constexpr const char* kRunuser = "#!/bin/sh\nshift 3\nexec \"$@\"\n";

// Reports, for each target, every regular file below it holding "INFECTED";
// waits while the hold file exists.
std::string FakeScanner(const std::string& hold) {
  // The script skips its options up to "--" and prints findings in clamscan's "path: signature
  // FOUND" form, exiting 1 when there was one and 0 otherwise. It needs bash: the inner loop reads
  // from a process substitution and so runs in the main shell, where found=1 survives; fed by a
  // pipe it would run in a subshell and the exit status would stay 0. Names are split at NUL
  // bytes, so any file name comes through whole.
  return "#!/bin/bash\nwhile [ -e '" + hold +
         "' ]; do sleep 0.05; done\n"
         "while [ \"$1\" != -- ]; do shift; done; shift\nfound=0\n"
         "for t in \"$@\"; do\n"
         "  while IFS= read -r -d '' f; do\n"
         "    if grep -q INFECTED \"$f\"; then printf '%s: Fake.Sig FOUND\\n' \"$f\"; found=1; fi\n"
         "  done < <(find \"$t\" -type f -print0)\n"
         "done\nexit $found\n";
}

// Gives each test a server on its own tree, with a session for bob, who scans, and one for an
// administrator. The scanner and runuser are small scripts, so jobs really run and the records
// come from real logs. The hold file does not exist at first; a test that creates it keeps scans
// running until it removes the file again.
class ClamRouteTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    bob_ = Session("bob", "user");
    admin_ = Session("admin", "admin");
    home_ = dir_.Path("home/bob");
    hold_ = dir_.Path("hold");
    runuser_ = dir_.WriteFile("bin/runuser", kRunuser, 0755);
    scanner_ = dir_.WriteFile("bin/clamscan", FakeScanner(hold_), 0755);
    // clamav_default=on is needed to get past the feature check, which would otherwise answer 403.
    // Writes are not turned on, so tests run in read-only mode until they configure writes=on
    // themselves.
    Configure("clamscan_bin=" + scanner_ + "\nclamdscan_bin=\nrunuser_bin=" + runuser_ +
              "\nclamav_default=on\n");
  }
  Reply Scan(const json& body, const std::string& query = "") {
    return Post("/api/user/clamav/scan" + query, bob_, body);
  }
  Reply Action(const std::string& id, const json& body, const std::string& query = "") {
    return Post("/api/user/clamav/scans/" + id + "/action" + query, bob_, body);
  }
  std::string State(const std::string& user = "bob") const {
    return dir_.Path("zorvik/state/clamav/" + user + ".json");
  }
  // Starts a scan of `path` and waits for its job; the finished record.
  json ScanToEnd(const std::string& path) {
    // Starting a scan only yields a "running" record. The finished one comes from the report
    // request further down: its refresh finds the job stopped, reads the log, and saves the final
    // status, so the wait for the job must come before it.
    Reply r = Scan({{"path", path}});
    EXPECT_EQ(r.code, 200) << r.text;
    if (r.code != 200) return json();
    EXPECT_THAT(httpapi::logintest::Keys(r.text),
                ::testing::ElementsAre("ok", "title", "changes", "job", "scan"));
    auto job = server_->jobsRunner().Get(r.body["job"]["id"].get<std::string>());
    EXPECT_TRUE(job && job->WaitFinished(20s));
    Reply rep = Get("/api/user/clamav/scans/" + r.body["scan"]["id"].get<std::string>(), bob_);
    EXPECT_EQ(rep.code, 200) << rep.text;
    return rep.body["scan"];
  }

  Cookie bob_, admin_;
  std::string home_, hold_, runuser_, scanner_;
};

TEST_F(ClamRouteTest, ScanRunsInReadOnlyModeAndItsReportListsTheFindings) {
  dir_.WriteFile("home/bob/domains/bob.test/public_html/shell.php", "INFECTED");
  // The name holds ": " and " -> ", which also occur in scanner and action output, so a parser
  // that splits at the first such mark would report a wrong path.
  dir_.WriteFile("home/bob/domains/bob.test/public_html/we: ird -> x.php", "INFECTED");
  dir_.WriteFile("home/bob/domains/bob.test/public_html/index.html", "clean");
  // A file already in quarantine still holds the marker; it must not turn up as a new finding, and
  // the exact list checked below would show it.
  dir_.WriteFile("home/bob/.zorvik-quarantine/20260101T000000/old.php", "INFECTED");

  // A blank path stands for the whole home, as the expected title and target show.
  Reply dry = Scan({{"path", " "}}, "?dry_run=1");
  ASSERT_EQ(dry.code, 200) << dry.text;
  // writes_enabled is true although writes are off in this fixture, because the scan's step is
  // declared as changing nothing. The quarantine preview in ClamActionTest shows false under the
  // same settings.
  nlohmann::ordered_json want = {
      {"dry_run", true},
      {"title", "Scan " + home_},
      {"changes",
       {{{"kind", "command"},
         {"target", scanner_ + " \xE2\x80\xA6 " + home_},
         {"why", "runs as bob in the background; nothing is changed by the scan"}}}},
      {"writes_enabled", true}};
  EXPECT_EQ(dry.text, httpapi::EncodeJSON(want));
  // The preview is answered before the job starts and before a record is made, so no state file
  // exists yet.
  EXPECT_FALSE(fs::exists(State()));

  json scan = ScanToEnd("");
  EXPECT_EQ(scan["status"], "infected");
  EXPECT_EQ(scan["exit_code"], 1);
  EXPECT_EQ(scan["engine"], "clamscan");
  EXPECT_EQ(scan["path"], home_);
  EXPECT_EQ(scan["by"], "bob");
  EXPECT_NE(scan["finished"], "0001-01-01T00:00:00Z");
  const std::string pub = home_ + "/domains/bob.test/public_html/";
  std::vector<std::string> found;
  for (const json& f : scan["found"]) found.push_back(f["path"].get<std::string>());
  // The order is left open because find lists files in no fixed order. The paths come back without
  // the "/./" that the command line and the log carry.
  EXPECT_THAT(found, ::testing::UnorderedElementsAre(pub + "shell.php", pub + "we: ird -> x.php"));
  EXPECT_EQ(scan["found"][0]["signature"], "Fake.Sig");
  // The job's command line held every target as <home>/./<name>.
  auto job = server_->jobsRunner().Get(scan["job_id"].get<std::string>());
  ASSERT_TRUE(job);
  // Each target is an entry below the home and follows "--", so a file name that begins with a
  // dash cannot be read as an option.
  EXPECT_THAT(job->Command, HasSubstr(" --cross-fs=no -- " + home_ + "/./"));
  EXPECT_THAT(job->Command, HasSubstr(" " + home_ + "/./domains "));
  EXPECT_EQ(job->Owner(), "bob");

  Reply list = Get("/api/user/clamav", bob_);
  ASSERT_EQ(list.code, 200);
  EXPECT_EQ(list.body["allowed"], true);
  EXPECT_EQ(list.body["installed"], true);
  EXPECT_EQ(list.body["engine"], "clamscan");
  EXPECT_EQ(list.body["home"], home_);
  ASSERT_EQ(list.body["scans"].size(), 1u);
  EXPECT_EQ(list.body["scans"][0]["count"], 2);

  struct stat st {};
  // The mask 07777 includes the setuid, setgid and sticky bits, so the comparison is of the full
  // mode and not just of the nine permission bits.
  ASSERT_EQ(::stat(State().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir_.Path("zorvik/state/clamav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(Audit("clamav_scan").size(), 1u);
  EXPECT_EQ(Audit("clamav_scan")[0]["path"], home_);

  // Another account sees none of it.
  Reply other = Get("/api/user/clamav/scans/" + scan["id"].get<std::string>(), Session("alice", "user"));
  EXPECT_EQ(other.code, 404);
  EXPECT_EQ(other.ErrorMessage(), "no such scan");
}

TEST_F(ClamRouteTest, RefusalsStartNothing) {
  // The raw strings keep "\n" as a JSON escape, so the line break appears only after parsing and
  // the path check has to refuse it. The last body is 3002 bytes, above the 2048 allowed for a
  // scan; its empty message means only the code is compared.
  struct Case {
    std::string body;
    int code;
    std::string error, message;
  } cases[] = {
      {R"({"path":"/home/bob"})", 400, "invalid",
       "give a folder inside your home directory, e.g. domains/bob.test/public_html"},
      {R"({"path":"domains/../../alice"})", 400, "invalid",
       "give a folder inside your home directory, e.g. domains/bob.test/public_html"},
      {R"({"path":"a\nb"})", 400, "invalid",
       "give a folder inside your home directory, e.g. domains/bob.test/public_html"},
      {R"({"path":"x","all":true})", 400, "bad_request",
       "invalid JSON body: json: unknown field \"all\""},
      {"{" + std::string(3000, ' ') + "}", 400, "bad_request", ""},
  };
  for (const Case& c : cases) {
    // The bodies go out as raw text, since the Scan helper takes parsed JSON and could not send
    // one padded with spaces.
    Reply r = WithCookie("POST", "/api/user/clamav/scan", bob_, c.body);
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.body;
    if (!c.message.empty()) EXPECT_EQ(r.ErrorMessage(), c.message) << c.body;
  }
  // A link below the home leads out of it.
  fs::create_directories(dir_.Path("elsewhere"));
  fs::create_directories(home_);
  // The path "away" itself looks harmless; only following the link shows that it leaves the home,
  // which is why the message differs from the one for a badly written path.
  ASSERT_EQ(::symlink(dir_.Path("elsewhere").c_str(), (home_ + "/away").c_str()), 0);
  Reply link = Scan({{"path", "away"}});
  EXPECT_EQ(link.code, 400);
  EXPECT_EQ(link.ErrorMessage(), "folder outside your home directory");

  // A home holding only the quarantine.
  fs::remove(home_ + "/away");
  for (const auto& e : fs::directory_iterator(home_)) fs::remove_all(e.path());
  fs::create_directories(home_ + "/.zorvik-quarantine");
  // "~" also means the home. What is left there is only the quarantine folder, which is not a
  // target, so the list of targets is empty.
  Reply empty = Scan({{"path", "~"}});
  EXPECT_EQ(empty.code, 400);
  EXPECT_EQ(empty.ErrorMessage(), "nothing to scan");

  // With the feature off a scan is refused, yet the list route still answers and reports allowed
  // as false.
  Configure("clamav_default=off\n");
  Reply off = Scan({{"path", ""}});
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.ErrorCode(), "feature");
  EXPECT_EQ(off.ErrorMessage(), "ClamAV is not enabled for this account");
  EXPECT_EQ(Get("/api/user/clamav", bob_).body["allowed"], false);

  // One check at the end covers the refusals above together: a job or a state file left by any of
  // them would show here.
  EXPECT_TRUE(server_->jobsRunner().List().empty());
  EXPECT_FALSE(fs::exists(State()));
}

TEST_F(ClamRouteTest, OneRunningScanPerAccount) {
  dir_.WriteFile("home/bob/a.txt", "clean");
  dir_.WriteFile("home/alice/a.txt", "clean");
  // With this file in place both scans wait in their first loop, so the "running" state and the
  // clash between two starts do not depend on timing.
  dir_.WriteFile("hold", "");
  Reply first = Scan({{"path", ""}});
  ASSERT_EQ(first.code, 200) << first.text;
  EXPECT_EQ(first.body["scan"]["status"], "running");
  EXPECT_EQ(first.body["scan"]["finished"], "0001-01-01T00:00:00Z");
  // Bob's second start meets the job key "clamav:bob" still in use. Alice's key differs, so her
  // scan starts while bob's is held.
  Reply second = Scan({{"path", ""}});
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.ErrorCode(), "busy");
  // Another account scans side by side.
  Reply alice = Post("/api/user/clamav/scan", Session("alice", "user"), {{"path", ""}});
  EXPECT_EQ(alice.code, 200) << alice.text;
  EXPECT_EQ(Get("/api/user/clamav", bob_).body["scans"][0]["status"], "running");
  fs::remove(hold_);
  auto job = server_->jobsRunner().Get(first.body["job"]["id"].get<std::string>());
  ASSERT_TRUE(job && job->WaitFinished(20s));
  // Each poll of the list also runs the refresh that turns the record from "running" into its
  // final state.
  EXPECT_TRUE(Eventually([&] {
    return Get("/api/user/clamav", bob_).body["scans"][0]["status"] == "clean";
  }));
  // Alice's job was released by the same removal; waiting for it keeps it from outliving the
  // test's folder.
  auto ajob = server_->jobsRunner().Get(alice.body["job"]["id"].get<std::string>());
  ASSERT_TRUE(ajob && ajob->WaitFinished(20s));
}

// A scan that cannot start for the system's own reason (the job log folder
// is a file) is a fault: 500 "internal", logged once, no scan recorded.
TEST_F(ClamRouteTest, JobStartFaultIsInternal) {
  const std::string jobs = dir_.WriteFile("jobs-file", "");
  Configure("jobs_dir=" + jobs + "\n");
  Reply r = Scan({{"path", ""}});
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "internal");
  EXPECT_THAT(r.ErrorMessage(), HasSubstr(jobs));
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  // The client and the log must carry the same text, so a fault that a user reports can be found
  // in the log.
  EXPECT_EQ(logged[0]["err"], r.ErrorMessage());
  EXPECT_TRUE(server_->jobsRunner().List().empty());
  EXPECT_FALSE(fs::exists(State()));
}

TEST_F(ClamRouteTest, RecordsOfJobsTheRunnerNoLongerKnowsFinishFromTheirLogs) {
  const std::string jobs = dir_.MkdirAll("oldjobs");
  // Each log starts with three comment lines, as a job's log does, followed by the case's own
  // output and, where there is one, the footer with the exit code.
  auto log = [&](const std::string& name, const std::string& body) {
    return dir_.WriteFile("oldjobs/" + name, "# ClamAV scan\n# cmd\n# started x by bob\n" + body, 0600);
  };
  const std::string hit = home_ + "/./x.php: Sig FOUND\n";
  // Each case takes one path through refreshClam. A footer with 0, 1 or 2 gives clean, infected
  // through its finding, or error. "cut" has no footer, so it is an error although its code stays
  // 0; "cutfound" has none either, but its finding wins. "gone" has no log at all.
  struct Case {
    std::string id, log_file, status;
    int exit_code;
    size_t found;
  } cases[] = {
      {"footer0", log("a.log", "\n# finished 2026 exit=0\n"), "clean", 0, 0},
      {"footer1", log("b.log", hit + "\n# finished 2026 exit=1\n"), "infected", 1, 1},
      {"footer2", log("c.log", "\n# finished 2026 exit=2\n"), "error", 2, 0},
      {"cut", log("d.log", "partial output\n"), "error", 0, 0},
      {"cutfound", log("e.log", hit), "infected", 0, 1},
      {"gone", jobs + "/missing.log", "error", 0, 0},
  };
  json doc = json::array();
  for (const Case& c : cases) {
    // No job with such an id was ever started here, so the runner's lookup fails, just as it does
    // after a restart.
    doc.push_back({{"id", c.id},
                   {"job_id", "unknown-" + c.id},
                   {"log_file", c.log_file},
                   {"path", home_},
                   {"engine", "clamscan"},
                   {"started", "2026-01-01T00:00:00Z"},
                   {"finished", "0001-01-01T00:00:00Z"},
                   {"exit_code", 0},
                   {"status", "running"},
                   {"by", "bob"}});
  }
  // This record is already final and must pass through the refresh unchanged. It is last in the
  // file but has the latest start, so the list has to show it first.
  doc.push_back({{"id", "done"}, {"status", "clean"}, {"started", "2027-01-01T00:00:00.5Z"}});
  dir_.WriteFile("zorvik/state/clamav/bob.json", doc.dump(), 0600);

  Reply r = Get("/api/user/clamav", bob_);
  ASSERT_EQ(r.code, 200);
  ASSERT_EQ(r.body["scans"].size(), 7u);
  EXPECT_EQ(r.body["scans"][0]["id"], "done");  // newest first
  for (const Case& c : cases) {
    // If a record is missing from the answer, got stays null and the comparisons below fail
    // instead of passing unnoticed.
    json got;
    for (const json& s : r.body["scans"]) {
      if (s["id"] == c.id) got = s;
    }
    EXPECT_EQ(got["status"], c.status) << c.id;
    EXPECT_EQ(got["exit_code"], c.exit_code) << c.id;
    EXPECT_EQ(got["count"], c.found) << c.id;
  }
  // The refresh was saved, oldest first as before.
  json saved = json::parse(testing::ReadFileOrEmpty(State()));
  EXPECT_EQ(saved[0]["id"], "footer0");
  EXPECT_EQ(saved[0]["status"], "clean");
  EXPECT_EQ(saved[6]["id"], "done");

  // A file that does not parse gives an empty list with a normal answer, not a server error.
  dir_.WriteFile("zorvik/state/clamav/bob.json", "{broken", 0600);
  EXPECT_EQ(Get("/api/user/clamav", bob_).body["scans"], json::array());
}

TEST_F(ClamRouteTest, HistoryKeepsTheNewestFifty) {
  // One more than the limit of 50: record "0", at the front, is dropped, and "1" to "50" remain in
  // order.
  std::vector<ClamScan> list(51);
  for (int i = 0; i < 51; ++i) {
    list[i].ID = std::to_string(i);
    list[i].Status = "clean";
  }
  ASSERT_TRUE(saveClamScans(*server_, "bob", list));
  std::vector<ClamScan> back = clamScans(*server_, "bob");
  ASSERT_EQ(back.size(), 50u);
  EXPECT_EQ(back.front().ID, "1");
  EXPECT_EQ(back.back().ID, "50");
  // This pins the file's layout: two spaces of indent, and "id" as the first key, which holds only
  // as long as the records are written with ordered JSON.
  EXPECT_THAT(testing::ReadFileOrEmpty(State()), HasSubstr("[\n  {\n    \"id\": \"1\",\n"));
}

TEST_F(ClamRouteTest, AdminOverviewSortsByOpenFindings) {
  // Builds a record with `found` findings, the first `handled` of which carry a mark. found 3 and
  // handled 1 therefore leave 2 open.
  auto rec = [](const std::string& id, const std::string& started, int found, int handled) {
    json r = {{"id", id}, {"status", found ? "infected" : "clean"}, {"started", started}};
    json f = json::array();
    json h = json::object();
    for (int i = 0; i < found; ++i) {
      f.push_back({{"path", "/home/x/" + std::to_string(i)}, {"signature", "S"}});
      if (i < handled) h["/home/x/" + std::to_string(i)] = "deleted";
    }
    if (found) r["found"] = f;
    if (handled) r["handled"] = h;
    return r;
  };
  // Only bob's second record counts, with 3 - 1 = 2 open; the five findings of the older one are
  // ignored. That ties him with alice, so the name decides, and carol follows with 0.
  dir_.WriteFile("zorvik/state/clamav/bob.json",
                 json::array({rec("1", "2026-01-01T00:00:00Z", 5, 0),
                              rec("2", "2026-01-02T00:00:00Z", 3, 1)})
                     .dump(),
                 0600);
  dir_.WriteFile("zorvik/state/clamav/alice.json",
                 json::array({rec("3", "2026-01-03T00:00:00Z", 2, 0)}).dump(), 0600);
  dir_.WriteFile("zorvik/state/clamav/carol.json",
                 json::array({rec("4", "2026-01-04T00:00:00Z", 0, 0)}).dump(), 0600);
  dir_.WriteFile("zorvik/state/clamav/empty.json", "[]", 0600);
  // If this file were accepted, its nine open findings would put it at the top. It is skipped for
  // its name, empty.json for having no records, and the .tmp file for its ending.
  dir_.WriteFile("zorvik/state/clamav/Bad.json", json::array({rec("5", "x", 9, 0)}).dump(), 0600);
  dir_.WriteFile("zorvik/state/clamav/bob.json.tmp", "[]", 0600);

  Reply r = Get("/api/admin/clamav", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["installed"], true);
  std::vector<std::string> order;
  for (const json& row : r.body["accounts"]) order.push_back(row["user"]);
  EXPECT_THAT(order, ElementsAre("alice", "bob", "carol"));
  EXPECT_EQ(r.body["accounts"][1],
            json({{"user", "bob"},
                  {"scans", 2},
                  {"last", "2026-01-02T00:00:00Z"},
                  {"status", "infected"},
                  {"infected", 3},
                  {"open", 2}}));

  EXPECT_EQ(Get("/api/admin/clamav", bob_).code, 403);
  EXPECT_EQ(Get("/api/admin/clamav", Session("resel", "reseller")).code, 403);
  // The third argument makes this a session on bob's account opened by the administrator; it has
  // bob's rights, so the overview stays closed to it.
  EXPECT_EQ(Get("/api/admin/clamav", Session("bob", "user", "admin")).code, 403);
}

// Starts each test with a finished scan that reported three files, one of them with " -> " in its
// name. Writes are still off here; tests that move or delete files turn them on first.
class ClamActionTest : public ClamRouteTest {
 protected:
  void SetUp() override {
    ClamRouteTest::SetUp();
    dir_.WriteFile("home/bob/a.php", "INFECTED");
    dir_.WriteFile("home/bob/sub/x -> y.php", "INFECTED");
    dir_.WriteFile("home/bob/sub/c.php", "INFECTED");
    scan_ = ScanToEnd("");
    ASSERT_EQ(scan_["status"], "infected");
    id_ = scan_["id"];
  }
  json Record() { return Get("/api/user/clamav/scans/" + id_, bob_).body["scan"]; }

  json scan_;
  std::string id_;
};

TEST_F(ClamActionTest, RefusalsBeforeAnythingRuns) {
  // One path above the limit of 5000. Sent with the unknown id "nope" it must still give 400,
  // while one path with the same id gives 404, which shows that the request's form is checked
  // before the scan is looked up.
  std::vector<std::string> many(5001, home_ + "/a.php");
  // The last two cases pin exact matching: "/a" is only the beginning of a reported path, and
  // "/./a.php" names the same file in another spelling. In the first of them a valid path comes
  // along too, and its file must survive as well.
  struct Case {
    std::string id;
    json body;
    int code;
    std::string message;
  } cases[] = {
      {id_, {{"action", "shred"}, {"paths", {home_ + "/a.php"}}}, 400,
       "action quarantine or delete, with paths from the report"},
      {id_, {{"action", "delete"}, {"paths", json::array()}}, 400,
       "action quarantine or delete, with paths from the report"},
      {"nope", {{"action", "delete"}, {"paths", many}}, 400,
       "action quarantine or delete, with paths from the report"},
      {"nope", {{"action", "delete"}, {"paths", {home_ + "/a.php"}}}, 404, "no such scan"},
      {id_, {{"action", "delete"}, {"paths", {home_ + "/a.php", home_ + "/a"}}}, 400,
       "not in this report: " + home_ + "/a"},
      {id_, {{"action", "delete"}, {"paths", {home_ + "/./a.php"}}}, 400,
       "not in this report: " + home_ + "/./a.php"},
  };
  for (const Case& c : cases) {
    Reply r = Action(c.id, c.body);
    EXPECT_EQ(r.code, c.code) << c.body.dump().substr(0, 200);
    EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  Reply dry = Action(id_, {{"action", "quarantine"}, {"paths", {home_ + "/a.php"}}}, "?dry_run=1");
  ASSERT_EQ(dry.code, 200);
  nlohmann::ordered_json want = {
      {"dry_run", true},
      {"title", "Quarantine 1 file(s)"},
      {"changes",
       {{{"kind", "file"},
         {"target", home_ + "/a.php"},
         {"why", "moved to " + home_ + "/.zorvik-quarantine with no permissions"}}}},
      {"writes_enabled", false}};
  EXPECT_EQ(dry.text, httpapi::EncodeJSON(want));
  // The same kind of request that could be previewed is refused once it is meant to run, and it
  // leaves no mark and no audit entry.
  Reply ro = Action(id_, {{"action", "delete"}, {"paths", {home_ + "/a.php"}}});
  EXPECT_EQ(ro.code, 403);
  EXPECT_EQ(ro.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));
  EXPECT_TRUE(fs::exists(home_ + "/a.php"));
  EXPECT_FALSE(Record().contains("handled"));
  EXPECT_TRUE(Audit("clamav_action").empty());
}

TEST_F(ClamActionTest, QuarantineThenDeleteMarkTheFullPaths) {
  Configure("writes=on\n");
  const std::string odd = home_ + "/sub/x -> y.php";
  Reply q = Action(id_, {{"action", "quarantine"}, {"paths", {home_ + "/a.php", odd}}});
  ASSERT_EQ(q.code, 200) << q.text;
  EXPECT_THAT(httpapi::logintest::Keys(q.text),
              ::testing::ElementsAre("ok", "title", "changes", "output"));
  EXPECT_EQ(q.body["title"], "Done");
  EXPECT_FALSE(fs::exists(home_ + "/a.php"));
  // The stamp folder holds each file under its path below the home, mode 000.
  std::vector<std::string> stamps;
  for (const auto& e : fs::directory_iterator(home_ + "/.zorvik-quarantine")) {
    stamps.push_back(e.path().string());
  }
  // Both files went into one stamp folder, because the folder is named once for each request.
  ASSERT_EQ(stamps.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat((stamps[0] + "/sub/x -> y.php").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  ASSERT_EQ(::stat((stamps[0] + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(Record()["handled"],
            json({{home_ + "/a.php", "quarantined"}, {odd, "quarantined"}}));

  // a.php was moved away by the first action, so deleting it finds nothing and its mark changes
  // from "quarantined" to "gone". The request still succeeds, since a missing file is not a
  // failure.
  Reply again = Action(id_, {{"action", "delete"}, {"paths", {home_ + "/a.php", home_ + "/sub/c.php"}}});
  ASSERT_EQ(again.code, 200) << again.text;
  EXPECT_FALSE(fs::exists(home_ + "/sub/c.php"));
  EXPECT_EQ(Record()["handled"], json({{home_ + "/a.php", "gone"},
                                       {odd, "quarantined"},
                                       {home_ + "/sub/c.php", "deleted"}}));
  ASSERT_EQ(Audit("clamav_action").size(), 2u);
  // The audit holds the number of paths asked for, 2, although only one file was really deleted.
  EXPECT_EQ(Audit("clamav_action")[1]["count"], 2);
  // The overview counts what is still open.
  EXPECT_EQ(Get("/api/admin/clamav", admin_).body["accounts"][0]["open"], 0);
}

TEST_F(ClamActionTest, AFailingLastFileAnswers500AndKeepsTheEarlierMarks) {
  Configure("writes=on\n");
  // The first file is gone already; the quarantine root is a plain file, so
  // no folder can be made below it (for root too).
  fs::remove(home_ + "/a.php");
  dir_.WriteFile("home/bob/.zorvik-quarantine", "not a folder");
  // The order matters: a.php yields its "gone" mark first, and only then does c.php fail. The mark
  // is saved although the answer is a 500.
  Reply r = Action(id_, {{"action", "quarantine"}, {"paths", {home_ + "/a.php", home_ + "/sub/c.php"}}});
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "action");
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("gone: " + home_ + "/a.php"));
  EXPECT_TRUE(fs::exists(home_ + "/sub/c.php"));
  EXPECT_EQ(Record()["handled"], json({{home_ + "/a.php", "gone"}}));
  EXPECT_EQ(Audit("clamav_action").size(), 1u);
}

// A real clamscan as a throwaway account, with a signature of the test's
// own file; the account's view of its home decides what is reported.
class ClamRealScanTest : public domains::ThrowawayAccountTest {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/clamscan", X_OK) != 0) GTEST_SKIP() << "clamscan is not installed";
    ThrowawayAccountTest::SetUp();
    // A skip inside the base class's SetUp only returns from that function, so without this check
    // the code below would go on with a half-built fixture.
    if (IsSkipped()) return;
    const std::string sample = "zorvik clamav test sample\n";
    // printf turns "\\n", which reaches the shell as \n, into a line break, so the hash covers the
    // same 26 bytes as `sample`. A single different byte would leave the signature matching
    // nothing.
    auto md5 = testing::Exec({"/bin/sh", "-c", "printf 'zorvik clamav test sample\\n' | md5sum"});
    ASSERT_EQ(md5.exit_code, 0);
    // A ClamAV hash signature is one line of MD5, file size and name, separated by colons. The
    // first 32 characters of md5sum's output are the hash; the rest is the file name column.
    const std::string hdb = dir_.WriteFile(
        "sig/test.hdb", md5.out.substr(0, 32) + ":" + std::to_string(sample.size()) + ":Zorvik.Test\n",
        0644);
    // The scan runs as the throwaway account, which must be able to enter this folder to run the
    // wrapper and read the signature file.
    ASSERT_EQ(::chmod(dir_.Path("sig").c_str(), 0755), 0);
    const std::string wrapper = dir_.WriteFile(
        "sig/clamscan", "#!/bin/sh\nexec /usr/bin/clamscan --database=" + hdb + " \"$@\"\n", 0755);
    Configure("clamscan_bin=" + wrapper + "\nclamdscan_bin=\nclamav_default=on\nwrites=on\n");
    sample_ = sample;
    cookie_ = Session(user_, "user");
  }
  std::string sample_;
  Cookie cookie_;
};

TEST_F(ClamRealScanTest, ReportsExactlyTheInfectedFilesTheAccountCanRead) {
  const std::string pub = "domains/" + domain_ + "/public_html/";
  // The name imitates a scanner line about clean.txt and adds a " -> " as well. Splitting the log
  // at the wrong place would blame the clean file, and an action on the finding would then move
  // that one.
  const std::string crafted = "clean.txt: Zorvik.Test FOUND\nz -> y";
  dir_.WriteFile("home/" + user_ + "/" + pub + "bad.php", sample_);
  dir_.WriteFile("home/" + user_ + "/" + pub + "clean.txt", "nothing here\n");
  dir_.WriteFile("home/" + user_ + "/" + pub + crafted, sample_);
  dir_.WriteFile("outside/infected/x.php", sample_);
  // Ownership is handed over before rootonly.php is written, so that file stays root's with mode
  // 0600. Moving this call further down would make the file readable to the account and add a
  // finding.
  ChownTree(home_);
  ASSERT_EQ(::symlink(dir_.Path("outside/infected").c_str(), (home_ + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.Path("outside/infected").c_str(),
                      (home_ + "/" + pub + "linked-dir").c_str()),
            0);
  // Root's own file inside the home: the account cannot read it.
  dir_.WriteFile("home/" + user_ + "/rootonly.php", sample_, 0600);

  Reply r = Post("/api/user/clamav/scan", cookie_, {{"path", ""}});
  ASSERT_EQ(r.code, 200) << r.text;
  auto job = server_->jobsRunner().Get(r.body["job"]["id"].get<std::string>());
  ASSERT_TRUE(job && job->WaitFinished(60s));
  const std::string id = r.body["scan"]["id"];
  json scan = Get("/api/user/clamav/scans/" + id, cookie_).body["scan"];
  // The scanner's own output is attached to a failure, since the status alone would not tell why a
  // real scan went wrong.
  EXPECT_EQ(scan["status"], "infected") << job->Buffer();
  std::vector<std::string> found;
  for (const json& f : scan["found"]) found.push_back(f["path"]);
  EXPECT_THAT(found, ::testing::UnorderedElementsAre(home_ + "/" + pub + "bad.php",
                                                      home_ + "/" + pub + crafted))
      << job->Buffer();
  // ClamAV adds ".UNOFFICIAL" to the names of signatures that are not from its own signed
  // databases.
  EXPECT_EQ(scan["found"][0]["signature"], "Zorvik.Test.UNOFFICIAL");

  Reply q = Post("/api/user/clamav/scans/" + id + "/action", cookie_,
                 {{"action", "quarantine"}, {"paths", {home_ + "/" + pub + crafted}}});
  ASSERT_EQ(q.code, 200) << q.text;
  // Only the file with the crafted name may have moved; the one its name points at has to stay.
  EXPECT_TRUE(fs::exists(home_ + "/" + pub + "clean.txt"));
  EXPECT_FALSE(fs::exists(home_ + "/" + pub + crafted));
  scan = Get("/api/user/clamav/scans/" + id, cookie_).body["scan"];
  EXPECT_EQ(scan["handled"], json({{home_ + "/" + pub + crafted, "quarantined"}}));
  // Moved as the account: its own file, no permissions.
  std::vector<fs::path> stamps;
  for (const auto& e : fs::directory_iterator(home_ + "/.zorvik-quarantine")) stamps.push_back(e.path());
  ASSERT_EQ(stamps.size(), 1u);
  struct stat st {};
  // lstat looks at the entry itself, so a link left in the file's place would not pass unnoticed.
  ASSERT_EQ(::lstat((stamps[0].string() + "/" + pub + crafted).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  EXPECT_EQ(st.st_uid, uid_);
  EXPECT_TRUE(fs::exists(dir_.Path("outside/infected/x.php")));
}

}  // namespace
}  // namespace zorvik::admin
