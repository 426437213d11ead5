// The DirectAdmin status report against a fake `directadmin` executable in
// the test's tree: `v` and `l` print canned texts or fail as its mode files
// say.
#include "internal/admin/dastatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/admin/hosttools_testutil.h"
#include "internal/base/buildinfo.h"

namespace zorvik::admin {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using testutil::Reply;

// v prints v.txt (exits with v.rc, after sleeping v.sleep seconds); l prints
// l.txt and exits with l.rc.
constexpr const char* kDirectAdmin = R"sh(#!/bin/sh
d="$(dirname "$0")/fake"
echo "$@" >> "$d/calls"
[ -f "$d/$1.sleep" ] && sleep "$(cat "$d/$1.sleep")"
cat "$d/$1.txt" 2>/dev/null
exit "$(cat "$d/$1.rc" 2>/dev/null || echo 0)"
)sh";

// Without the leading blank line and the final line feed there are eight lines, the comment and
// the three secret ones among them, which is the number expected as license_raw_lines. `vps` has
// no "=" and is expected as a key with an empty value.
constexpr const char* kStatus =
    "\n# licence\nname=Example Hosting\nlid=12345\nlicense_key=SECRET-A\nLicenseKey=SECRET-B\n"
    "API_SECRET=SECRET-C\nexpiry=2027-06-30\nvps\n";

// The script appends to fake/calls beside itself, so the fake directory has to exist before it
// runs. Install does not write there but Canned does, and each test that installs the executable
// also cans at least one text.
class LicenseTest : public testutil::HostToolsTest {
 protected:
  std::string Bin() const { return Tree() + "/directadmin"; }
  void Install() { dir_.WriteFile("directadmin/directadmin", kDirectAdmin, 0755); }
  void Canned(const std::string& name, const std::string& text) {
    dir_.WriteFile("directadmin/fake/" + name, text);
  }
  // One entry per run of the script, holding its arguments joined by blanks. The file's final line
  // feed leaves an empty last piece, which is dropped: "v\nl\n" gives "v" and "l".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const std::string& l : Split(testing::ReadFileOrEmpty(Tree() + "/fake/calls"), "\n")) {
      if (!l.empty()) out.push_back(l);
    }
    return out;
  }
  Reply Report() { return Get("/api/license", admin_); }
};

TEST_F(LicenseTest, WithoutTheExecutableNothingRuns) {
  json want = {{"zorvik_version", BuildVersion()},
               {"zorvik_build_time", BuildTime()},
               {"directadmin_bin", Bin()},
               {"update_channel", "current"},
               {"directadmin_missing", true}};
  Reply r = Report();
  ASSERT_EQ(r.code, 200);
  // The whole body is compared, so a stray key such as license_error fails the test as well as a
  // wrong value.
  EXPECT_EQ(r.body, want);
  // The key file's time is reported even without the executable; the text put in the file is not
  // expected anywhere in the answer.
  dir_.WriteFile("directadmin/conf/license.key", "never read");
  r = Report();
  EXPECT_TRUE(r.body.contains("license_key_mtime"));
  EXPECT_THAT(r.body["license_key_mtime"].get<std::string>(),
              ::testing::MatchesRegex("[0-9-]+T[0-9:]+(Z|[+-][0-9:]+)"));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(LicenseTest, ReportMatchesTheExecutable) {
  Install();
  Canned("v.txt", "  DirectAdmin v.1.680 55ab0e\n\n");
  Canned("l.txt", kStatus);
  Configure("update_channel=beta\n");
  Reply r = Report();
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["directadmin_version"], "DirectAdmin v.1.680 55ab0e");
  // Keys holding "key" or "secret" in any case are dropped; the line count
  // still counts them.
  EXPECT_EQ(r.text.find("SECRET"), std::string::npos);
  EXPECT_EQ(
      r.body["license"],
      json({{"name", "Example Hosting"}, {"lid", "12345"}, {"expiry", "2027-06-30"}, {"vps", ""}}));
  EXPECT_EQ(r.body["license_raw_lines"], 8);
  EXPECT_EQ(r.body["update_channel"], "beta");
  EXPECT_TRUE(r.body.contains("directadmin_bin_mtime"));
  EXPECT_FALSE(r.body.contains("directadmin_missing"));
  EXPECT_FALSE(r.body.contains("license_error"));
  EXPECT_FALSE(r.body.contains("license_key_mtime"));
  // One report runs the executable exactly twice, the version first.
  EXPECT_THAT(Calls(), ElementsAre("v", "l"));
}

TEST_F(LicenseTest, FailedRunsBecomeKeys) {
  Install();
  Canned("v.txt", "cannot open /usr/local/directadmin/conf/directadmin.conf\n");
  // The text above was still printed, so this shows that the exit status, not the presence of
  // output, decides whether directadmin_version is set.
  Canned("v.rc", "2");
  // A failing status run prints its key lines too: none leaves the server.
  Canned("l.txt", "License is not valid\nlicense_key=SECRET-A\nApiSecret = SECRET-B\nuid=77\n");
  Canned("l.rc", "1");
  Reply r = Report();
  ASSERT_EQ(r.code, 200);
  EXPECT_FALSE(r.body.contains("directadmin_version"));
  EXPECT_FALSE(r.body.contains("license"));
  EXPECT_FALSE(r.body.contains("license_raw_lines"));
  EXPECT_EQ(r.body["license_error"], "License is not valid\nuid=77");
  // l.rc still says 1, so this run fails as well, now without output. The key has to be there with
  // an empty string: a missing one would read as null here, which does not equal "".
  Canned("l.txt", "");
  EXPECT_EQ(Report().body["license_error"], "");
}

TEST_F(LicenseTest, BothRunsShareOneLimit) {
  Install();
  // Only the version run is slow. The status run would answer at once with exit status 0, so
  // license_error can appear only because the first run used up the time both share. The bound of
  // 20 seconds lies below the 30 of the sleep, which shows that the report did not wait for it to
  // end.
  Canned("v.sleep", "30");
  Canned("l.txt", kStatus);
  auto start = std::chrono::steady_clock::now();
  Reply r = Report();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.code, 200);
  EXPECT_FALSE(r.body.contains("directadmin_version"));
  EXPECT_TRUE(r.body.contains("license_error"));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// A line goes only when it has an "=" and the text before the first one holds "key" or "secret" in
// any letter case. The words after the "=", or in a line without one, do not count, so plain error
// messages survive.
TEST(RedactStatusOutput, Lines) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"error: bad\nkey=1\nmykey=2\nSecretX=3\nok=4", "error: bad\nok=4"},
      {"value holds key=no", ""},  // "key" before the "=" drops the line
      {"x=the key is here", "x=the key is here"},
      {"no equals key secret", "no equals key secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactStatusOutput(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorvik::admin
