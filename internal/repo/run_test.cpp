/*
 * Runs whole Syncer passes against a local HTTPS server and checks the log, the report and the
 * files in the destination. SetUp scripts the server's pages, writes a manifest whose {s} marks
 * stand for the server's address, and gives the Syncer a fake clock. A test then changes the
 * listing, a page or the manifest, syncs, and looks at the result. Server, Syncer and destination
 * last for the whole test, so a second pass builds on what the first one left. Page changes count
 * at once, but an edit of manifest_ needs a call to Load.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "internal/base/strings.h"
#include "internal/repo/repo_testutil.h"

namespace zorvik::repo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A golden file that cannot be read comes back empty and so fails the comparison.
std::string Golden(const std::string& name) {
  return testing::ReadFileOrEmpty(testing::SourceDir() + "/internal/repo/testdata/sync/" + name);
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Comes before the client is made, so that SSL_CERT_FILE already names the test CA whenever
    // the client looks for it.
    TrustTestCA();
    clock_.Install(s_);
    s_.client = NewCurlClient(std::chrono::seconds(30), [](std::string_view) { return true; });
    // A directory that does not exist yet, so Run has to create it. The manifest and other test
    // files lie beside it and do not disturb checks of its contents.
    s_.Dest = dest_.Path("mirror");
    // Not 0, because Defaults would take that as unset and put in its own, much larger value.
    s_.MinFree = 1;
    s_.Log = [this](const std::string& line) { log_.push_back(line); };
    Listing({"2.4.9", "2.4.10"});
    server_.Body("/alpha/alpha-2.4.9.tar.gz", "alpha 2.4.9\n");
    server_.Body("/alpha/alpha-2.4.10.tar.gz", "alpha 2.4.10 <&>\n");
    server_.Body("/alpha/alpha-2.4.11.tar.gz", "alpha 2.4.11\n");
    server_.Body("/alpha/alpha-2.4.12.tar.gz", "alpha 2.4.12\n");
    // One shared checksum list for the directory (sha256sum's own output).
    server_.Body("/alpha/SUMS", std::string(64, '1') + "  other.tar.gz\n" + std::string(64, '2') +
                                    "  alpha-2.4.10.tar.gz.asc\n" +
                                    SumLine("alpha 2.4.9\n", "alpha-2.4.9.tar.gz") +
                                    SumLine("alpha 2.4.10 <&>\n", "alpha-2.4.10.tar.gz") +
                                    SumLine("alpha 2.4.11\n", "alpha-2.4.11.tar.gz") +
                                    SumLine("alpha 2.4.12\n", "alpha-2.4.12.tar.gz"));
    // The integer division gives 123456 bytes, which the page shows as 0.1 MB.
    server_.Body("/beta-1.0.bin", std::string(123456789 / 1000, 'b'));
    for (const char* v : {"2.4.9", "2.4.10", "2.4.11", "2.4.12"})
      server_.Body(std::string("/gamma/") + v + "/readme", std::string("readme of ") + v + "\n");
    // The order matters: tests pick results by position (alpha 0, big 1, broken 2, gamma 3, beta
    // 4), and gamma must follow alpha to take over its version. broken asks for a page the server
    // does not have, so a normal pass has one component error.
    manifest_ = R"({"components": [
      {"name": "alpha", "group": "web", "track": "2.4.", "keep": 2,
       "discover": {"type": "listing", "url": "{s}/alpha/", "pattern": "alpha-([0-9.]+[0-9])\\.tar"},
       "files": [{"url": "{s}/alpha/alpha-{v}.tar.gz", "verify": "sums", "sums": "{s}/alpha/SUMS"}]},
      {"name": "big", "group": "db", "large": true,
       "discover": {"type": "pinned", "version": "9"},
       "files": [{"url": "{s}/big-{v}", "verify": "tofu"}]},
      {"name": "broken", "group": "tools",
       "discover": {"type": "jsonfield", "url": "{s}/missing.json", "field": "version"},
       "files": []},
      {"name": "gamma", "group": "web",
       "discover": {"type": "same", "as": "alpha"},
       "files": [{"url": "{s}/gamma/{v}/readme", "name": "gamma-{mm}.txt", "verify": "tofu"}]},
      {"name": "beta", "group": "tools",
       "discover": {"type": "pinned", "version": "1.0"},
       "files": [{"url": "{s}/beta-{v}.bin", "verify": "tofu"}]}
    ]})";
    Load();
  }

  // Gets the digest from sha256sum, so the expected value does not come from the code under test.
  // SetUp places these lines after two decoys, one for a name that merely starts with
  // alpha-2.4.10.tar.gz, so a lookup has to match the whole name.
  static std::string SumLine(const std::string& content, const std::string& name) {
    testing::TempDir d;
    // The test's own SHA-256, through the system's tool.
    std::string f = d.WriteFile("f", content);
    std::string cmd = "sha256sum " + f;
    FILE* p = popen(cmd.c_str(), "r");
    // The tool prints 64 hex digits first; the zeroed 65th byte ends the string.
    char buf[65] = {0};
    EXPECT_EQ(fread(buf, 1, 64, p), 64u);
    pclose(p);
    return std::string(buf) + "  " + name + "\n";
  }

  // Replaces alpha's listing page. Two decoys are added each time: 2.5.0 lies outside the track
  // "2.4.", and 2.4.13-rc1 does not match the pattern because "-rc1" stands where ".tar" must
  // follow the digits.
  void Listing(const std::vector<std::string>& versions) {
    std::string body = "<pre>\n";
    for (const auto& v : versions)
      body += "<a href=\"alpha-" + v + ".tar.gz\">alpha-" + v + ".tar.gz</a>\n";
    body += "<a href=\"alpha-2.5.0.tar.gz\">x</a> alpha-2.4.13-rc1.tar.gz\n";
    server_.Body("/alpha/", body);
  }

  // Fills in the server's address on a copy, so manifest_ keeps its {s} marks and can be edited
  // and loaded again. A failed ASSERT here only leaves Load; the calling test goes on.
  void Load() {
    std::string text = manifest_;
    for (size_t p; (p = text.find("{s}")) != std::string::npos;) text.replace(p, 3, server_.URL());
    auto m = LoadManifest(dest_.WriteFile("manifest.json", text));
    ASSERT_TRUE(m) << m.error().message();
    s_.manifest = *m;
  }

  // Clears the log first, so log_ holds the lines of the latest pass only. Just errors of the
  // whole run fail here; component errors are left for the test to check.
  Syncer::Outcome Sync() {
    log_.clear();
    Syncer::Outcome out = s_.Run(ctx_);
    EXPECT_FALSE(out.error) << out.error->message();
    return out;
  }

  // A catalogue file with the server's address made fixed.
  std::string Catalogue(const std::string& name) {
    std::string text = testing::ReadFileOrEmpty(s_.Dest + "/" + name);
    for (size_t p; (p = text.find(server_.URL())) != std::string::npos;)
      text.replace(p, server_.URL().size(), "https://upstream.test");
    return text;
  }

  ScriptedServer server_;
  Syncer s_;
  FakeTime clock_;
  Context ctx_;
  testing::TempDir dest_;
  std::string manifest_;
  std::vector<std::string> log_;
};

TEST_F(RunTest, FirstSyncWritesTheCatalogue) {
  auto out = Sync();
  ASSERT_TRUE(out.report);
  // big has no line because a skipped large component is reported but not logged. Names are padded
  // to 24 characters and followed by a space.
  EXPECT_THAT(log_, ElementsAre("alpha                    2.4.10 fetched (1 files)",
                                "broken                   discover: " +
                                    server_.URL("/missing.json") + ": not found (HTTP 404)",
                                "gamma                    2.4.10 fetched (1 files)",
                                "beta                     1.0 fetched (1 files)"));
  EXPECT_EQ(out.report->errors, 1);
  for (const char* name :
       {"index.json", "SHA256SUMS", "versions.txt", "index.html", "report.json"}) {
    // With this variable set, the current output is written over the golden file just before the
    // comparison, which then passes whatever the contents. Look over the changed files before
    // keeping them.
    if (getenv("ZORVIK_UPDATE_GOLDEN") != nullptr) {
      FILE* f = fopen((testing::SourceDir() + "/internal/repo/testdata/sync/" + name).c_str(), "w");
      fputs(Catalogue(name).c_str(), f);
      fclose(f);
    }
    EXPECT_EQ(Catalogue(name), Golden(name)) << name;
    struct stat st;
    ASSERT_EQ(stat((s_.Dest + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
  }
  struct stat st;
  ASSERT_EQ(stat((s_.Dest + "/alpha/2.4.10").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The system's checker agrees with SHA256SUMS.
  std::string cmd = "cd '" + s_.Dest + "' && sha256sum --quiet -c SHA256SUMS";
  // The paths in SHA256SUMS are relative, hence the cd; one wrong digest or missing file makes the
  // exit status non-zero.
  EXPECT_EQ(std::system(cmd.c_str()), 0);

  // A second run fetches nothing, reports "(mirrored)" and rewrites the files.
  const size_t requests = server_.Targets().size();
  // Set without the clock's lock, which is fine here because no pass is running.
  clock_.t += std::chrono::hours(1);
  auto again = Sync();
  EXPECT_EQ(again.report->downloaded, 0);
  EXPECT_THAT(log_, ::testing::Contains("alpha                    2.4.10 (mirrored)"));
  EXPECT_THAT(log_, ::testing::Contains("beta                     1.0 (mirrored)"));
  EXPECT_EQ(server_.Targets().size(), requests + 2);  // the listing and broken's document
  // The match stops before the seconds because each recorded pause also moves the fake clock
  // forward.
  EXPECT_THAT(Catalogue("index.json"), HasSubstr("\"generated\": \"2026-12-27T01:00:"));
  EXPECT_EQ(Catalogue("SHA256SUMS"), Golden("SHA256SUMS"));
}

TEST_F(RunTest, PruneKeepsTheNewestAndALoweredKeepAppliesAtTheNextVersion) {
  Listing({"2.4.9"});
  Sync();
  Listing({"2.4.9", "2.4.10"});
  Sync();
  // Components come in byte order and versions newest first. gamma sets no keep and still holds
  // two versions.
  EXPECT_EQ(Catalogue("versions.txt"),
            "alpha:2.4.10\nalpha:2.4.9\nbeta:1.0\ngamma:2.4.10\ngamma:2.4.9\n");
  // Lowered to 1: nothing changes until a new version comes.
  manifest_.replace(manifest_.find("\"keep\": 2"), 9, "\"keep\": 1");
  Load();
  // 2.4.10 is already mirrored, so Run does not reach prune and the lower keep has no effect yet.
  Sync();
  EXPECT_TRUE(std::filesystem::exists(s_.Dest + "/alpha/2.4.9"));
  Listing({"2.4.9", "2.4.10", "2.4.11"});
  auto out = Sync();
  // The order is 2.4.11, 2.4.10, 2.4.9; with keep 1, everything from index 1 on goes in one pass.
  EXPECT_THAT((*out.report->components)[0].removed, ElementsAre("2.4.10", "2.4.9"));
  EXPECT_FALSE(std::filesystem::exists(s_.Dest + "/alpha/2.4.9"));
  EXPECT_FALSE(std::filesystem::exists(s_.Dest + "/alpha/2.4.10"));
  EXPECT_EQ(Catalogue("versions.txt"), "alpha:2.4.11\nbeta:1.0\ngamma:2.4.11\ngamma:2.4.10\n");
  EXPECT_THAT(Catalogue("SHA256SUMS"), ::testing::Not(HasSubstr("alpha/2.4.10")));
}

TEST_F(RunTest, FailedFetchKeepsTheOlderVersion) {
  Listing({"2.4.9"});
  Sync();
  Listing({"2.4.9", "2.4.12"});
  // SUMS still holds the digest of the original content, so the download no longer matches it.
  server_.Body("/alpha/alpha-2.4.12.tar.gz", "tampered\n");
  auto out = Sync();
  const ComponentRun& alpha = (*out.report->components)[0];
  EXPECT_THAT(alpha.error, ::testing::StartsWith("alpha-2.4.12.tar.gz: checksum mismatch"));
  // The report pairs the error with the version that is still being served.
  EXPECT_EQ(alpha.mirrored, "2.4.9");
  EXPECT_FALSE(std::filesystem::exists(s_.Dest + "/alpha/2.4.12"));
  EXPECT_TRUE(std::filesystem::exists(s_.Dest + "/alpha/2.4.9/alpha-2.4.9.tar.gz"));
  EXPECT_THAT(Catalogue("versions.txt"), HasSubstr("alpha:2.4.9\n"));
  EXPECT_THAT(Catalogue("versions.txt"), ::testing::Not(HasSubstr("alpha:2.4.12")));
}

// Discovery runs as usual, so requests are made and gamma still learns alpha's version. The
// destination directory is created, but nothing is put into it.
TEST_F(RunTest, CheckRunWritesNothing) {
  s_.DryRun = true;
  auto out = Sync();
  EXPECT_THAT(log_, ::testing::Contains("alpha                    2.4.10 (new; dry run)"));
  EXPECT_THAT(log_, ::testing::Contains("gamma                    2.4.10 (new; dry run)"));
  EXPECT_TRUE(out.report->dry_run);
  EXPECT_TRUE(std::filesystem::is_directory(s_.Dest));
  EXPECT_TRUE(std::filesystem::is_empty(s_.Dest));
}

TEST_F(RunTest, OnlyAndLarge) {
  s_.Only = std::set<std::string>{"beta", "big", "nosuch"};
  auto out = Sync();
  // nosuch matches no component and leaves no trace. The results follow the manifest, so big comes
  // before beta although the set orders them the other way.
  ASSERT_EQ(out.report->components->size(), 2u);
  EXPECT_EQ((*out.report->components)[0].skipped, "large (use --large)");
  EXPECT_EQ((*out.report->components)[1].name, "beta");
  EXPECT_THAT(log_, ElementsAre("beta                     1.0 fetched (1 files)"));
  // "same" naming a component the run did not select.
  s_.Only = std::set<std::string>{"gamma"};
  // Versions found earlier are not carried over between passes, and Only passes over alpha before
  // its discovery, so gamma has nothing to follow even though alpha does stand first in the
  // manifest.
  out = Sync();
  EXPECT_EQ((*out.report->components)[0].error,
            "discover: alpha must come before gamma in the manifest");
}

TEST_F(RunTest, OddIndexVersionIsNeverAPath) {
  Sync();
  // A hand-edited index with a version key that is no version.
  std::string idx = testing::ReadFileOrEmpty(s_.Dest + "/index.json");
  // The first match belongs to alpha, which sorts before the other components. From mirror/alpha,
  // the added key ../../victim would lead to the victim directory beside the mirror.
  const std::string key = "\"2.4.10\": {";
  idx.replace(idx.find(key), key.size(), "\"../../victim\": {\"files\": null},\n        " + key);
  dest_.WriteFile("victim/keep", "x");
  dest_.WriteFile("mirror/index.json", idx);
  manifest_.replace(manifest_.find("\"keep\": 2"), 9, "\"keep\": 1");
  Load();
  Listing({"2.4.9", "2.4.10", "2.4.11"});
  // The new 2.4.11 with keep 1 makes prune go through all the older entries, including the odd
  // one.
  Sync();
  EXPECT_THAT(log_, ::testing::Contains(
                        "alpha                    prune ../../victim: refusing odd version string "
                        "\"../../victim\""));
  EXPECT_TRUE(std::filesystem::exists(dest_.Path("victim/keep")));
  // A refused entry is kept in the index, not quietly dropped.
  EXPECT_THAT(Catalogue("index.json"), HasSubstr("\"../../victim\""));
}

TEST_F(RunTest, CancelStopsTheDownloadAndKeepsAWholeIndex) {
  Sync();
  Listing({"2.4.10", "2.4.11"});
  // A large body sent slowly, so that the cancel arrives while the download is still going on.
  server_.On("/alpha/alpha-2.4.11.tar.gz", [](const testing::TestRequest&) {
    return testing::TestReply{.body = std::string(4 << 20, 'x'),
                              .trickle = std::chrono::milliseconds(100)};
  });
  std::thread canceller([&] {
    auto asked = [&] {
      const std::vector<std::string> t = server_.Targets();
      return std::find(t.begin(), t.end(), "/alpha/alpha-2.4.11.tar.gz") != t.end();
    };
    while (!asked()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The request shows up before its body has been read; the extra wait lets the transfer get
    // under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx_.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto out = s_.Run(ctx_);
  canceller.join();
  // Measured in real time, because the fake clock would not show a download that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(out.report);
  // A cancelled download counts as that component's error. Run still goes on to the end and writes
  // a complete catalogue.
  EXPECT_FALSE(out.error);
  for (const ComponentRun& c : *out.report->components) {
    if (c.name == "alpha") {
      EXPECT_EQ(c.error, "alpha-2.4.11.tar.gz: context canceled");
    }
    if (c.name == "beta") {
      EXPECT_EQ(c.error, "");  // pinned and mirrored: no request
    }
  }
  EXPECT_FALSE(std::filesystem::exists(s_.Dest + "/alpha/2.4.11"));
  EXPECT_TRUE(readIndex(s_.Dest));
  EXPECT_THAT(Catalogue("versions.txt"), HasSubstr("alpha:2.4.10\n"));
}

TEST_F(RunTest, RateLimitNoteNamesTheHostThatAnsweredAndLargeRunsWithTheSwitch) {
  ScriptedServer other;
  other.Status("/limited", 429, {{"RateLimit-Remaining", "0"}, {"RateLimit-Reset", "30"}});
  // The redirect makes the address asked for and the host that answers differ, so the checks below
  // can tell whether the note mixes them up.
  server_.Status("/missing.json", 302, {{"Location", other.URL("/limited")}});
  server_.Body("/big-9", "big");
  s_.Large = true;
  auto out = Sync();
  ASSERT_EQ(out.report->rate_limits.size(), 1u);
  const RateLimitNote& note = out.report->rate_limits[0];
  EXPECT_EQ(note.host, other.Host());
  EXPECT_EQ(note.url, server_.URL("/missing.json"));
  EXPECT_EQ(note.status, 429);
  EXPECT_EQ(note.remaining, "0");
  EXPECT_EQ(note.reset, "30");
  // Position 2 is broken. Its error names the host it asked, while the note names the one that
  // sent the 429.
  EXPECT_EQ((*out.report->components)[2].error,
            server_.Host() + ": rate limited by upstream (HTTP 429)");
  // The host asked is blocked for the rest of the run: nothing after it
  // reached the server.
  EXPECT_EQ((*out.report->components)[3].error,
            "gamma-2.4.txt: " + server_.Host() +
                ": rate limited by upstream (status 429 earlier this run)");
  // big stands before broken in the manifest, so it was fetched before the host was blocked.
  EXPECT_THAT((*out.report->components)[1].fetched, ElementsAre("big-9"));
}

// The file name holds all five characters that EscapeHTML replaces, and the component name shows
// that cells are escaped too. The size rounds from 123.456789 to 123.5.
TEST(IndexHTMLTest, EscapesIndexTextsAndShowsMegabytes) {
  setenv("TZ", "UTC", 1);
  tzset();
  Index idx;
  IndexVersion v;
  v.files.emplace();
  v.files->push_back(IndexFile{.name = "a<b>&'\"",
                               .path = "c/1/a",
                               .size = 123456789,
                               .sha256 = "ff",
                               .upstream = "u",
                               .verified = "tofu"});
  idx.components["c&d"].versions["1"] = v;
  const std::string page = indexHTML(idx, {"c&d"});
  EXPECT_THAT(page, HasSubstr("<tr><td>c&amp;d</td><td>1</td><td><a href=\"c/1/a\">"
                              "a&lt;b&gt;&amp;&#39;&#34;</a></td><td>123.5 MB</td>"
                              "<td>tofu (unverified)</td><td><code>ff</code></td></tr>\n"));
  // idx.generated was left unset, so the page falls back to the zero date.
  EXPECT_THAT(page, HasSubstr("Updated Mon, 01 Jan 0001 00:00:00 UTC."));
}

}  // namespace
}  // namespace zorvik::repo
