// Operating-system packages: the two listing shapes, the update's command
// line and body, and the routes against recording fakes of apt and dnf (canned
// listings, exit status 100, a hold file that keeps the update job running).
#include "internal/admin/ospackages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/hosttools_testutil.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/server.h"

namespace zorvik::admin {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using testutil::Reply;
using Args = std::vector<std::string>;

// Each case feeds one line, and an empty list means the line is skipped. A comma list after the
// slash stays whole as one repository string, and the lone word "upgradable" is dropped because it
// makes one field where two are needed.
TEST(ParseAptUpgradable, LineShapes) {
  struct Case {
    std::string line;
    std::vector<SysPackage> want;
  } const cases[] = {
      {"curl/stable-security 7.88.1-10+deb12u8 amd64 [upgradable from: 7.88.1-10+deb12u7]",
       {{"curl", "7.88.1-10+deb12u8", "stable-security", "7.88.1-10+deb12u7"}}},
      {"tzdata/stable-updates,stable 2024b-0+deb12u1 all [upgradable from: 2024a-0+deb12u1]",
       {{"tzdata", "2024b-0+deb12u1", "stable-updates,stable", "2024a-0+deb12u1"}}},
      // No "/": no repository; no "upgradable from: ": no installed version.
      {"localpkg 2.0 amd64 [upgradable]", {{"localpkg", "2.0", "", ""}}},
      {"Listing... Done", {}},
      {"WARNING: apt does not have a stable CLI interface.", {}},
      {"vim/stable 2:9.0.1378-2 amd64 [installed]", {}},
      {"upgradable", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAptUpgradable(c.line), c.want) << c.line;
}

// "Obsoleting x y" and "Lastpkg 1 repo" both have three fields, so it is the prefix rule that
// drops them, and "Last" need not be a whole word. An epoch such as "1:" stays in the version, and
// a "\r" before the newline does not end up in the repository.
TEST(ParseCheckUpdate, LineShapes) {
  struct Case {
    std::string text;
    std::vector<SysPackage> want;
  } const cases[] = {
      {"kernel.x86_64  5.14.0-503.el9  baseos\n",
       {{"kernel.x86_64", "5.14.0-503.el9", "baseos", ""}}},
      {"\nopenssl-libs.x86_64 1:3.2.2-6.el9 baseos\r\n",
       {{"openssl-libs.x86_64", "1:3.2.2-6.el9", "baseos", ""}}},
      {"Last metadata expiration check: 0:12:01 ago.\n", {}},
      {"Obsoleting Packages\n", {}},
      {"Obsoleting x y\nLastpkg 1 repo\n", {}},
      {"two fields\nfour fields in line\n", {}},
      // A line over 64 KiB ends the parse.
      {"a 1 r\n" + std::string(70000, 'x') + "\nb 1 r\n", {{"a", "1", "r", ""}}},
  };
  // The 70000 characters exceed the limit of 65536, so "a" from before that line is kept and "b"
  // after it is lost. A failure prints just the first 40 characters, which keeps that long case
  // readable.
  for (const auto& c : cases) EXPECT_EQ(ParseCheckUpdate(c.text), c.want) << c.text.substr(0, 40);
}

// The tool's whole base name decides the form: /opt/aptitude begins with "apt" but still gets the
// plain "-y update" arguments. Names come last and keep the order they were given in.
TEST(UpdateArgs, PerTool) {
  const Args force = {"-y", "-o", "Dpkg::Options::=--force-confold"};
  // Copies the shared options and appends the tail, so "force" stays unchanged for the next case.
  auto with = [&](Args tail) {
    Args a = force;
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  struct Case {
    std::string tool;
    Args names, want;
  } const cases[] = {
      {"/usr/bin/apt-get", {}, with({"upgrade"})},
      {"/usr/bin/apt-get",
       {"curl", "tzdata"},
       with({"install", "--only-upgrade", "curl", "tzdata"})},
      {"/usr/bin/apt", {}, with({"upgrade"})},
      {"/usr/bin/apt", {"curl"}, with({"install", "--only-upgrade", "curl"})},
      {"/usr/bin/dnf", {}, {"-y", "update"}},
      {"/usr/bin/yum", {"kernel", "bash"}, {"-y", "update", "kernel", "bash"}},
      {"/opt/aptitude", {"x"}, {"-y", "update", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateArgs(c.tool, c.names), c.want) << c.tool;
}

// The two long names mark the boundary: 121 letters are one first character plus the 120 that may
// follow, and 122 is one too many. "-y" must fail because the tool would read it as an option, and
// "a\n" shows that a trailing newline is not overlooked.
TEST(ValidSysPackageName, Rule) {
  for (const std::string ok :
       std::vector<std::string>{"curl", "openssl-libs.x86_64", "g++", "libc6:amd64", "a", "0ad",
                                std::string(121, 'a')}) {
    EXPECT_TRUE(ValidSysPackageName(ok)) << ok;
  }
  for (const std::string bad : std::vector<std::string>{"", "-y", ".x", "a b", "a;b", "a/b", "a\n",
                                                        "$(id)", std::string(122, 'a')}) {
    EXPECT_FALSE(ValidSysPackageName(bad)) << bad;
  }
}

// dnf: `-q check-update` prints check.txt and exits 100; an update waits
// while hold exists (at most 30 s) and records DEBIAN_FRONTEND.
constexpr const char* kPkgTool = R"sh(
echo "DEBIAN_FRONTEND=$DEBIAN_FRONTEND" >> "$d/env"
case "$1" in
  -q) cat "$d/check.txt"; exit 100 ;;
  list) cat "$d/apt.txt"; exit 0 ;;
  *) i=0; while [ -f "$d/hold" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
     echo "updated"; exit 0 ;;
esac
)sh";

// Points the server at a fake dnf whose answers are files beside the script. The script reads them
// on each run, so a test can replace the listing or add a hold file after set-up.
class PackagesTest : public testutil::HostToolsTest {
 protected:
  // The listing names zlib before bash so that sorting shows in the reply. Writes are not turned
  // on here: a test that starts a job has to add writes=on, and a later Configure call leaves the
  // settings it does not name in force.
  void SetUp() override {
    HostToolsTest::SetUp();
    dnf_ = Fake("dnf", "dnf", kPkgTool);
    Beside("dnf", "check.txt",
           "Last metadata expiration check: 0:01:00 ago.\n\nzlib.x86_64 1.2.11-41.el9 baseos\n"
           "bash.x86_64 5.1.8-9.el9 baseos\nObsoleting Packages\n");
    Configure("pkg_bin=" + dnf_ + "\njobs_dir=" + dir_.Path("jobs") + "\n");
  }
  // Takes the body as raw text, so malformed JSON can be sent too. The query is appended as it
  // stands and must bring its own "?".
  Reply Update(const std::string& body, const std::string& query = "") {
    return WithCookie("POST", "/api/admin/system-packages/update" + query, admin_, body);
  }
  // Waits for every job to end.
  void WaitJobs() {
    // The 30 seconds apply to each job in turn, which matches the longest time the fake waits on
    // its hold file (300 rounds of 0.1 s).
    for (const auto& job : server_->jobsRunner().List())
      job->WaitFinished(std::chrono::seconds(30));
  }
  std::string dnf_;
};

// The fake exits with 100 and the route still answers 200 with what was printed.
TEST_F(PackagesTest, CheckUpdateListing) {
  Reply r = Get("/api/admin/system-packages", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  // Five lines, one of them blank, give two packages, sorted by name. The "installed" key is
  // absent because this listing carries no installed version.
  EXPECT_EQ(r.body["packages"], json::parse(R"([
      {"name":"bash.x86_64","version":"5.1.8-9.el9","repo":"baseos"},
      {"name":"zlib.x86_64","version":"1.2.11-41.el9","repo":"baseos"}])"));
  // The manager comes from the host's detected family, not from the configured tool path.
  EXPECT_EQ(r.body["manager"], server_->os().PackageManager());
  EXPECT_THAT(r.body["raw"].get<std::string>(), HasSubstr("Obsoleting Packages"));
  EXPECT_EQ(Calls("dnf"), (std::vector<Args>{{"-q", "check-update"}}));
}

TEST_F(PackagesTest, RawKeepsTheEndOfALongListing) {
  std::string text;
  // A line is 23 bytes plus the digits of i, so the text has 23000 + 10 + 180 + 2700 = 25890
  // bytes, above the 20000 limit.
  for (int i = 0; i < 1000; i++) text += fmt::format("pkg{:04}.noarch 1.{} repo\n", i, i);
  Beside("dnf", "check.txt", text);
  Reply r = Get("/api/admin/system-packages", admin_);
  ASSERT_EQ(r.code, 200);
  // All 1000 packages are found although the first 5890 bytes are missing from "raw", so parsing
  // has to happen before the output is cut.
  EXPECT_EQ(r.body["packages"].size(), 1000u);
  EXPECT_EQ(r.body["raw"], text.substr(text.size() - kMaxRawOutput));
}

// Two settings meet here: pkg_bin decides which kind of listing is wanted, and apt_bin is the
// program run for the Debian kind. The fake is set as apt_bin alone, so a recorded call proves
// that apt-get itself was not used for listing.
TEST_F(PackagesTest, DebianListingRunsAptUnlessTheToolIsDnfOrYum) {
  std::string apt = Fake("apt", "apt", kPkgTool);
  Beside("apt", "apt.txt",
         "Listing... Done\n"
         "tzdata/stable-updates 2024b-0+deb12u1 all [upgradable from: 2024a-0+deb12u1]\n"
         "curl/stable-security 7.88.1-10+deb12u8 amd64 [upgradable from: 7.88.1-10+deb12u7]\n");
  Configure("apt_bin=" + apt + "\npkg_bin=/usr/bin/apt-get\n");
  RemakeServer("debian");
  Reply r = Get("/api/admin/system-packages", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["manager"], "apt-get");
  // curl comes first although the file lists tzdata first.
  EXPECT_EQ(r.body["packages"][0], json::parse(R"({"name":"curl","version":"7.88.1-10+deb12u8",
      "repo":"stable-security","installed":"7.88.1-10+deb12u7"})"));
  EXPECT_EQ(r.body["packages"].size(), 2u);
  EXPECT_EQ(Calls("apt"), (std::vector<Args>{{"list", "--upgradable"}}));
  // A pkg_bin naming dnf is asked for check-update, also on Debian.
  Configure("pkg_bin=" + dnf_ + "\n");
  // The new setting takes effect without remaking the server. Both listings hold two packages, so
  // the recorded calls below are what tells them apart.
  EXPECT_EQ(Get("/api/admin/system-packages", admin_).body["packages"].size(), 2u);
  EXPECT_EQ(Calls("dnf"), (std::vector<Args>{{"-q", "check-update"}}));
  EXPECT_EQ(Calls("apt").size(), 1u);
}

// An empty pkg_bin falls back to the host's family, and an unknown family names no tool. The
// update sends a valid {} so that the 501 cannot be mistaken for a refused body.
TEST_F(PackagesTest, NoPackageTool) {
  Configure("pkg_bin=\n");
  RemakeServer("unknown");
  for (Reply r : {Get("/api/admin/system-packages", admin_),
                  Post("/api/admin/system-packages/update", admin_, json::object())}) {
    EXPECT_EQ(r.code, 501);
    EXPECT_EQ(r.ErrorCode(), "unsupported");
    EXPECT_EQ(r.ErrorMessage(), "no supported package manager");
  }
}

// A body that is misread as empty would update the whole host, so a misspelled key, a null list
// and an oversized body with an empty list must all be refused. Every case is a dry run with
// writes off, which also shows that the preview is available then.
TEST_F(PackagesTest, UpdateBodies) {
  const std::string every = dnf_ + " -y update";
  struct Case {
    std::string body;
    int code;
    // The command line expected in the preview when the code is 200, else the error code.
    std::string target_or_error;
  } const cases[] = {
      {"", 200, every},
      {" \n\t", 200, every},
      {"{}", 200, every},
      {R"({"packages":[]})", 200, every},
      {R"({"packages":["zlib.x86_64","bash"]})", 200, every + " zlib.x86_64 bash"},
      // Anything else is refused, never taken for "every package".
      {"not json", 400, "bad_request"},
      {"null", 400, "bad_request"},
      {"[]", 400, "bad_request"},
      {R"({"packages":null})", 400, "bad_request"},
      {R"({"packages":"bash"})", 400, "bad_request"},
      {R"({"packages":[1]})", 400, "bad_request"},
      {R"({"pkgs":["bash"]})", 400, "bad_request"},
      {R"({"packages":[],"pad":")" + std::string(1 << 20, 'x') + R"("})", 400, "bad_request"},
      {R"({"packages":["bash","-y remove"]})", 400, "invalid"},
      {R"j({"packages":["$(reboot)"]})j", 400, "invalid"},
  };
  for (const auto& c : cases) {
    Reply r = Update(c.body, "?dry_run=1");
    EXPECT_EQ(r.code, c.code) << c.body.substr(0, 60);
    if (c.code == 200) {
      nlohmann::ordered_json want = {{"changes",
                                      {{{"kind", "command"},
                                        {"target", c.target_or_error},
                                        {"why", "runs in the background; follow the log"}}}},
                                     {"dry_run", true},
                                     {"title", "Update system packages"},
                                     {"writes_enabled", false}};
      // Compares the encoded text rather than parsed JSON, so the order of the keys is checked as
      // well.
      EXPECT_EQ(r.text, httpapi::EncodeJSON(want));
    } else {
      EXPECT_EQ(r.ErrorCode(), c.target_or_error) << c.body.substr(0, 60);
    }
  }
  // Sent without dry_run while writes are off: the name error wins, so names are checked before
  // the write setting.
  EXPECT_EQ(Update(R"({"packages":["a b"]})").ErrorMessage(), "invalid package name a b");
  EXPECT_TRUE(Calls("dnf").empty());
}

// Without dry_run the same empty body that previews above is refused, and no job is registered.
TEST_F(PackagesTest, ReadOnlyStartsNothing) {
  Reply r = Update("");
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));
  EXPECT_TRUE(server_->jobsRunner().List().empty());
}

TEST_F(PackagesTest, UpdateRunsAsOnePackagesJob) {
  Configure("writes=on\n");
  // Keeps the first update running. Without the hold file it could finish before the second
  // request, which would then succeed instead of getting 409.
  Beside("dnf", "hold", "");
  Reply first = Update(R"({"packages":["bash"]})");
  ASSERT_EQ(first.code, 200) << first.text;
  EXPECT_EQ(first.body["ok"], true);
  EXPECT_THAT(httpapi::logintest::Keys(first.text), ::testing::ElementsAre("ok", "job"));
  EXPECT_EQ(first.body["job"]["kind"], "packages");
  EXPECT_EQ(first.body["job"]["title"], "Update system packages");
  EXPECT_EQ(first.body["job"]["command"], dnf_ + " -y update bash");
  EXPECT_EQ(first.body["job"]["user"], "admin");
  // Asks for different packages than the first and is still refused, because the limit goes by job
  // kind and not by command.
  Reply second = Update("");
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.ErrorCode(), "busy");
  EXPECT_EQ(second.ErrorMessage(),
            "another packages job (Update system packages) is still running");
  // Removing the file lets the fake leave its loop within about 0.1 s.
  ASSERT_EQ(::unlink(dir_.Path("bin/dnf/hold").c_str()), 0);
  WaitJobs();
  // Read after the wait, since the job runs in the background. One call shows that the refused
  // request started nothing.
  EXPECT_EQ(Calls("dnf"), (std::vector<Args>{{"-y", "update", "bash"}}));
  // The fake appends a line on each run, so the exact match also confirms a single run.
  EXPECT_EQ(testing::ReadFileOrEmpty(dir_.Path("bin/dnf/env")), "DEBIAN_FRONTEND=noninteractive\n");
  auto started = Audit("job_start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["kind"], "packages");
  EXPECT_EQ(started[0]["cmd"], dnf_ + " -y update bash");
  // The audit entry carries the id given to the client, which ties the two together.
  EXPECT_EQ(started[0]["job"], first.body["job"]["id"]);
  // The kind is free again once the job has ended.
  Reply third = Update("{}");
  EXPECT_EQ(third.code, 200) << third.text;
  WaitJobs();
}

// A job that cannot start for the system's own reason (its log folder is a
// file) is a fault: 500 "internal", logged once, nothing audited.
TEST_F(PackagesTest, JobStartFaultIsInternal) {
  // Writes must be on, or the request would stop at 403 before reaching the job start.
  Configure("writes=on\n");
  // The folder has to go first, because a file cannot be written where a directory stands.
  std::filesystem::remove_all(dir_.Path("jobs"));
  dir_.WriteFile("jobs", "");
  Reply r = Update("");
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "internal");
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  // The log and the reply carry the same message.
  EXPECT_EQ(logged[0]["err"], r.ErrorMessage());
  EXPECT_TRUE(Audit("job_start").empty());
  EXPECT_TRUE(server_->jobsRunner().List().empty());
}

// Here pkg_bin itself names apt, and the update runs that path with the apt options. The listing's
// apt_bin plays no part in updates.
TEST_F(PackagesTest, AptToolGetsAptGetArguments) {
  std::string apt = Fake("apt", "apt", kPkgTool);
  Configure("pkg_bin=" + apt + "\nwrites=on\n");
  RemakeServer("debian");
  Reply r = Update(R"({"packages":["curl"]})");
  ASSERT_EQ(r.code, 200) << r.text;
  WaitJobs();
  EXPECT_EQ(Calls("apt"), (std::vector<Args>{{"-y", "-o", "Dpkg::Options::=--force-confold",
                                              "install", "--only-upgrade", "curl"}}));
}

}  // namespace
}  // namespace zorvik::admin
