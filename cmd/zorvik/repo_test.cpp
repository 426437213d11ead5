// zorvik repo sync|check, run as the real executable against a local HTTPS
// server; what it writes is checked with coreutils' sha256sum.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/repo/repo_testutil.h"
#include "testing/exec.h"
#include "testing/tempdir.h"

// POSIX leaves declaring this variable to the program. The interrupt test copies it into the
// child's environment.
extern char** environ;

namespace zorvik::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Spelt out again because the command's own text is private to its source file; a change there has
// to be repeated here.
const char kUsage[] =
    "zorvik repo sync  --dest DIR   fetch new upstream versions, verify, prune, rewrite the "
    "catalogue\n"
    "zorvik repo check --dest DIR   discover only: show what's new upstream (downloads nothing)\n"
    "  --manifest FILE  component list (default: built in)\n"
    "  --only a,b       limit to these components\n"
    "  --large          include components marked large (e.g. the 890 MB MySQL binary tarball)\n"
    "  --json           print the run report as JSON\n";

// ZORVIK_BIN picks the executable under test; without it the bare name is used.
std::string Bin() {
  const char* bin = std::getenv("ZORVIK_BIN");
  return bin != nullptr ? bin : "zorvik";
}

// Puts the program and "repo" in front, so {"sync"} runs as `zorvik repo sync`.
testing::ExecResult Repo(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), {Bin(), "repo"});
  return testing::Exec(args, env);
}

TEST(RepoCmdTest, UsageFlagsAndDestination) {
  // No mode, an unknown mode and a flag in the mode's place all stop at the first check, which
  // prints the usage to stderr.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"update"}, {"--help"}}) {
    auto r = Repo(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, kUsage);
  }
  // Once a mode is given, --help reaches the flag parser, which prints its own text but still
  // exits with 2.
  auto help = Repo({"sync", "--help"});
  EXPECT_EQ(help.exit_code, 2);
  EXPECT_THAT(help.err, StartsWith("Usage of repo sync:\n"));
  EXPECT_THAT(help.err, HasSubstr("comma-separated component names"));
  auto bad = Repo({"check", "--nosuch"});
  EXPECT_EQ(bad.exit_code, 2);
  auto nodest = Repo({"sync"});
  EXPECT_EQ(nodest.exit_code, 2);
  EXPECT_EQ(nodest.err, "--dest is required\n");
}

TEST(RepoCmdTest, RootRefusesAccountTrees) {
  // The refusal applies to effective uid 0 only, and the chown below needs root as well.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir dir;
  const std::string account = dir.MkdirAll("account");
  ASSERT_EQ(chown(account.c_str(), 4321, 4321), 0);
  const std::string writable = dir.MkdirAll("open");
  // An explicit chmod, since the umask does not apply to it.
  ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
  std::filesystem::create_directory_symlink(account, dir.Path("link"));
  const char kRefusal[] =
      "refusing to write under /home as root; run as the owning account (runuser -u <user> -- "
      "zorvik repo ...)\n";
  // Only the first path matches the plain "/home/" prefix. The next two reach /home by another
  // spelling, and the last three lie under a directory owned by another uid, a link to it, and a
  // world-writable directory.
  for (const std::string& dest :
       {std::string("/home/web/mirror"), std::string("//home/u/m"), std::string("/usr/../home/u"),
        dir.Path("account/mirror"), dir.Path("link/mirror"), dir.Path("open/mirror")}) {
    auto r = Repo({"sync", "--dest", dest});
    EXPECT_EQ(r.exit_code, 2) << dest;
    EXPECT_EQ(r.err, kRefusal) << dest;
  }
  // Accepted destinations go on to the manifest, which fails here before
  // anything is touched.
  const std::string broken = dir.WriteFile("broken.json", "{");
  // "/home" itself lacks the trailing slash of the refused prefix. Exit code 1 instead of 2 shows
  // that the destination check was passed and the manifest load failed.
  for (const std::string& dest : {std::string("/home"), dir.Path("fine/mirror")}) {
    auto r = Repo({"check", "--dest", dest, "--manifest", broken});
    EXPECT_EQ(r.exit_code, 1) << dest;
    EXPECT_THAT(r.err, StartsWith("FAIL: manifest: ")) << dest;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("fine")));
}

// Gives each test its own HTTPS server, manifest and destination path. The destination is only
// named, so tests can check whether a run created it.
class RepoSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo::TrustTestCA();
    // The manifest's pattern wants ".tar" right after the digits, so 1.28.0-rc1 does not match and
    // 1.27.3 is the newest of the two that do.
    server_.Body("/nginx/", "nginx-1.26.1.tar.gz nginx-1.27.3.tar.gz nginx-1.28.0-rc1.tar.gz");
    server_.Body("/nginx/nginx-1.27.3.tar.gz", "nginx source\n");
    server_.Body("/gh/owner/redis/releases.atom",
                 "<link href=\"/owner/redis/releases/tag/v7.4.2\"/>");
    server_.Body("/redis-7.4.2.tar.gz", "redis source\n");
    server_.Body("/pecl/rest/r/igbinary/allreleases.xml",
                 "<a><r><v>3.2.16</v><s>stable</s></r></a>");
    server_.Body("/igbinary-3.2.16.tgz", "igbinary\n");
    manifest_ = dir_.WriteFile("manifest.json", Manifest(server_.URL()));
    dest_ = dir_.Path("mirror");
  }

  // Fills in {s} with the server's URL and leaves {v} for the program, which puts the discovered
  // version there.
  static std::string Manifest(const std::string& s) {
    std::string text = R"json({"components": [
      {"name": "nginx", "group": "web", "keep": 1,
       "discover": {"type": "listing", "url": "{s}/nginx/", "pattern": "nginx-([0-9.]+[0-9])\\.tar"},
       "files": [{"url": "{s}/nginx/nginx-{v}.tar.gz", "verify": "tofu"}]},
      {"name": "redis", "group": "tools",
       "discover": {"type": "github", "repo": "owner/redis", "tag": "v([0-9.]+)"},
       "files": [{"url": "{s}/redis-{v}.tar.gz", "verify": "tofu"}]},
      {"name": "php_igbinary", "group": "php-ext",
       "discover": {"type": "pecl", "package": "igbinary"},
       "files": [{"url": "{s}/igbinary-{v}.tgz", "verify": "tofu"}]}
    ]})json";
    // Searches from the start each time, which ends only because the inserted URL does not itself
    // contain "{s}".
    for (size_t p; (p = text.find("{s}")) != std::string::npos;) text.replace(p, 3, s);
    return text;
  }

  // Points GitHub and PECL discovery at the local server; nginx needs no entry because its URL is
  // in the manifest. The GitHub entry must stay first, as the rate limit test replaces env[0].
  // SSL_CERT_FILE must be set by the time this is called, since a null pointer cannot be appended
  // to a string.
  std::vector<std::string> Env() const {
    return {"ZORVIK_REPO_GITHUB=" + server_.URL("/gh"), "ZORVIK_REPO_PECL=" + server_.URL("/pecl"),
            std::string("SSL_CERT_FILE=") + getenv("SSL_CERT_FILE")};
  }

  testing::ExecResult Run(const std::string& mode, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {mode, "--dest", dest_, "--manifest", manifest_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Repo(args, Env());
  }

  repo::ScriptedServer server_;
  testing::TempDir dir_;
  std::string manifest_, dest_;
};

// The three runs share one destination, so their order matters: the dry run must leave everything
// new for the sync, and the sync must leave nothing new for the last run.
TEST_F(RepoSyncTest, CheckThenSyncThenNothingNew) {
  auto check = Run("check");
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out,
            "nginx                    1.27.3 (new; dry run)\n"
            "redis                    7.4.2 (new; dry run)\n"
            "php_igbinary             3.2.16 (new; dry run)\n"
            "\n3 components, 3 new, 0 errors, 0.0 MB downloaded\n");
  // is_empty throws for a missing path, so this also shows that the dry run leaves the directory
  // itself in place.
  EXPECT_TRUE(std::filesystem::is_empty(dest_));

  auto sync = Run("sync", {"--json"});
  EXPECT_EQ(sync.exit_code, 0) << sync.err;
  EXPECT_THAT(sync.out, StartsWith("nginx                    1.27.3 fetched (1 files)\n"
                                   "redis                    7.4.2 fetched (1 files)\n"
                                   "php_igbinary             3.2.16 fetched (1 files)\n{\n"));
  // 35 bytes are the three bodies, 13 + 13 + 9, which the summary rounds to 0.0 MB.
  EXPECT_THAT(sync.out, HasSubstr("  \"downloaded_bytes\": 35\n}\n"
                                  "\n3 components, 3 new, 0 errors, 0.0 MB downloaded\n"));
  for (const char* f : {"index.json", "SHA256SUMS", "versions.txt", "index.html", "report.json",
                        "nginx/1.27.3/nginx-1.27.3.tar.gz"}) {
    struct stat st;
    ASSERT_EQ(stat((dest_ + "/" + f).c_str(), &st), 0) << f;
    // 0644 lets other accounts, such as a web server's, read the published files.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << f;
  }
  // The listed paths are relative to the mirror, hence the cd before sha256sum reads them.
  auto verify = testing::Exec({"/bin/sh", "-c", "cd '" + dest_ + "' && sha256sum -c SHA256SUMS"});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_THAT(verify.out, HasSubstr("nginx/1.27.3/nginx-1.27.3.tar.gz: OK"));

  // The User-Agent names the program, its version and a contact.
  const auto requests = server_.Requests();
  EXPECT_THAT(requests.back().headers.at("user-agent"), StartsWith("ZorvikPanel-repo/"));
  EXPECT_THAT(requests.back().headers.at("user-agent"), HasSubstr(" (+https://"));

  // The spaces around the names test the trimming. Redis is left out of this run, yet must keep
  // its line in versions.txt, which describes the whole mirror.
  auto again = Run("sync", {"--only", " nginx , php_igbinary "});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out,
            "nginx                    1.27.3 (mirrored)\n"
            "php_igbinary             3.2.16 (mirrored)\n"
            "\n2 components, 0 new, 0 errors, 0.0 MB downloaded\n");
  EXPECT_EQ(testing::ReadFileOrEmpty(dest_ + "/versions.txt"),
            "nginx:1.27.3\nphp_igbinary:3.2.16\nredis:7.4.2\n");
}

TEST_F(RepoSyncTest, RateLimitAndFailuresExitOne) {
  // A second server for GitHub alone, so the host in the rate limit lines differs from the one
  // serving the other components.
  repo::ScriptedServer gh;
  gh.Status("/owner/redis/releases.atom", 429,
            {{"Retry-After", "60"}, {"X-RateLimit-Limit", "60"}});
  std::vector<std::string> env = Env();
  env[0] = "ZORVIK_REPO_GITHUB=" + gh.URL();
  // Replaces the body scripted in SetUp: nginx is still discovered, but its download fails.
  server_.Status("/nginx/nginx-1.27.3.tar.gz", 404);
  auto r = Repo({"sync", "--dest", dest_, "--manifest", manifest_}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out,
              HasSubstr("nginx                    1.27.3: nginx-1.27.3.tar.gz: " +
                        server_.URL("/nginx/nginx-1.27.3.tar.gz") + ": not found (HTTP 404)\n"));
  // "RATE LIMIT" is the progress line logged during the run; "RATE LIMITED" below is the command's
  // closing note, which adds the limit. Headers the server did not send show as empty quotes.
  EXPECT_THAT(r.out, HasSubstr("RATE LIMIT " + gh.Host() +
                               ": HTTP 429 retry-after=\"60\" remaining=\"\" reset=\"\"\n"));
  // Nginx fails at download and redis at discovery, which makes two errors; php_igbinary is the
  // one new component.
  EXPECT_THAT(r.out, HasSubstr("\n3 components, 1 new, 2 errors, 0.0 MB downloaded\n"
                               "RATE LIMITED: " +
                               gh.Host() +
                               " (HTTP 429) retry-after=\"60\" limit=\"60\" remaining=\"\" "
                               "reset=\"\"\n"));
  EXPECT_FALSE(std::filesystem::exists(dest_ + "/nginx/1.27.3"));

  // A plain http base is refused while the environment is read, before the run starts, so nothing
  // needs to listen on that port.
  auto http_base = Repo({"check", "--dest", dest_, "--manifest", manifest_},
                        {"ZORVIK_REPO_GITHUB=http://127.0.0.1:1"});
  EXPECT_EQ(http_base.exit_code, 1);
  EXPECT_THAT(http_base.err, StartsWith("FAIL: ZORVIK_REPO_GITHUB"));
}

// The manifest is checked before the syncer runs, so a bad one must not even create the
// destination.
TEST_F(RepoSyncTest, ManifestErrorTouchesNothing) {
  const std::string bad = dir_.WriteFile(
      "bad.json", R"({"components":[{"name":"x","files":[{"url":"http://example.org/x"}]}]})");
  auto r = Repo({"sync", "--dest", dest_, "--manifest", bad}, Env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "FAIL: manifest: x: only https sources are allowed: http://example.org/x\n");
  EXPECT_FALSE(std::filesystem::exists(dest_));
}

TEST_F(RepoSyncTest, InterruptEndsWithinASecondWithAWholeIndex) {
  // Builds a complete mirror at 1.27.3 first, so there is an intact index for the interrupted run
  // to preserve.
  ASSERT_EQ(Run("sync").exit_code, 0);
  server_.Body("/nginx/", "nginx-1.27.4.tar.gz");
  // An 8 MiB body sent slowly, so that the download is still in progress when the signal arrives.
  server_.On("/nginx/nginx-1.27.4.tar.gz", [](const testing::TestRequest&) {
    return testing::TestReply{.body = std::string(8 << 20, 'n'),
                              .trickle = std::chrono::milliseconds(50)};
  });
  // Started by hand because the test needs the pid while the child is running, whereas the Repo
  // helper hands back a finished result.
  std::vector<std::string> args = {Bin(), "repo", "sync", "--dest", dest_, "--manifest", manifest_};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& e : Env()) env.push_back(e);
  // These pointers borrow the strings in `args` and `env`, which must not change until the spawn.
  // Both arrays need the closing null.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // True once the server has seen the request for the new tarball, which proves that the child got
  // as far as the download.
  auto asked = [&] {
    for (const auto& t : server_.Targets())
      if (t == "/nginx/nginx-1.27.4.tar.gz") return true;
    return false;
  };
  // The deadline keeps a child that does not ask for the file from hanging the test here.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!asked() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The request is recorded before the body is through; the pause lets some of it arrive, so the
  // signal hits a transfer under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The signal wakes the command's watcher at once, and joining that thread adds at most about one
  // 50 ms tick, so the limit mainly measures how fast the transfer is given up.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  // A normal exit, not death by SIGINT, shows that the signal was turned into a cancel and was not
  // left pending when the mask was restored.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(std::filesystem::exists(dest_ + "/nginx/1.27.4"));
  // The index still names 1.27.3, in step with the files on disk, because the unfinished 1.27.4
  // was dropped.
  EXPECT_EQ(testing::ReadFileOrEmpty(dest_ + "/versions.txt"),
            "nginx:1.27.3\nphp_igbinary:3.2.16\nredis:7.4.2\n");
  // The report is written for a cancelled run too, with the cancel as that component's error.
  EXPECT_THAT(testing::ReadFileOrEmpty(dest_ + "/report.json"),
              HasSubstr("\"error\": \"nginx-1.27.4.tar.gz: context canceled\""));
}

}  // namespace
}  // namespace zorvik::cmd
