#include "internal/domains/confine.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::domains {
namespace {

// bob's home below a temporary home root, with alice beside it and a folder
// outside every home.
class ConfineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("home/bob/domains/bob.test/public_html/index.html", "hi\n");
    dir_.MkdirAll("home/bob/domains/bob.test/public_ftp");
    dir_.WriteFile("home/alice/secret.txt", "alice\n");
    dir_.WriteFile("outside/file", "x\n");
    Link("./public_html", "home/bob/domains/bob.test/private_html");
    Link("./domains/bob.test/public_html", "home/bob/public_html");
    Link(dir_.Path("home/bob/domains/bob.test"), "home/bob/site");
    Link("domains/bob.test/public_html/new.txt", "home/bob/dangling");
    Link("../alice", "home/bob/neighbour");
    Link(dir_.Path("home/alice/secret.txt"), "home/bob/stolen");
    Link(dir_.Path("outside"), "home/bob/out");
    Link(dir_.Path("outside/missing"), "home/bob/dangling_out");
    Link("..", "home/bob/up");
    Link("loop2", "home/bob/loop1");
    Link("loop1", "home/bob/loop2");
    ASSERT_EQ(::mkfifo(dir_.Path("home/bob/pipe").c_str(), 0600), 0);
    MakeSocket(dir_.Path("home/bob/sock"));
    da::SetPathSetting("home_root", dir_.Path("home"));
  }
  void TearDown() override {
    if (sock_ >= 0) ::close(sock_);
    da::ResetPathSettingsForTesting();
  }

  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), dir_.Path(rel).c_str()), 0) << rel;
  }
  void MakeSocket(const std::string& path) {
    sock_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }

  testing::TempDir dir_;
  int sock_ = -1;
};

TEST_F(ConfineTest, ResolvesInsideTheHomeAndRefusesTheRest) {
  struct Case {
    std::string path;  // below the temporary directory, or absolute when it starts with "/"
    std::string want;  // resolved path below the temporary directory; "" for "invalid path"
  };
  const std::vector<Case> cases = {
      // Plain paths, existing and not.
      {"home/bob", "home/bob"},
      {"home/bob/domains/bob.test/public_html/index.html",
       "home/bob/domains/bob.test/public_html/index.html"},
      {"home/bob/domains/bob.test/public_html/.htaccess",
       "home/bob/domains/bob.test/public_html/.htaccess"},
      {"home/bob/domains/new.test/public_html/.htaccess",
       "home/bob/domains/new.test/public_html/.htaccess"},
      {"home/bob//domains/./bob.test/", "home/bob/domains/bob.test"},
      // Links that stay inside: relative, absolute, chained, dangling.
      {"home/bob/domains/bob.test/private_html/index.html",
       "home/bob/domains/bob.test/public_html/index.html"},
      {"home/bob/public_html/.htaccess", "home/bob/domains/bob.test/public_html/.htaccess"},
      {"home/bob/site/private_html", "home/bob/domains/bob.test/public_html"},
      {"home/bob/dangling", "home/bob/domains/bob.test/public_html/new.txt"},
      // ".." as the file system takes it: after a link, the parent of where it led.
      {"home/bob/domains/bob.test/../bob.test/public_html/index.html",
       "home/bob/domains/bob.test/public_html/index.html"},
      {"home/bob/public_html/../public_ftp", "home/bob/domains/bob.test/public_ftp"},
      // Out of the home: "..", links relative and absolute, dangling, a loop.
      {"home/bob/..", ""},
      {"home/bob/../alice/secret.txt", ""},
      {"home/bob/neighbour/secret.txt", ""},
      {"home/bob/stolen", ""},
      {"home/bob/out/file", ""},
      {"home/bob/dangling_out", ""},
      {"home/bob/up/alice/secret.txt", ""},
      {"home/bob/loop1", ""},
      // Not below bob's home at all.
      {"home/alice/secret.txt", ""},
      {"outside/file", ""},
      {"relative/path", ""},
      // Existing entries that are not regular files or folders.
      {"home/bob/pipe", ""},
      {"home/bob/sock", ""},
      // Nothing can be below a file; ".." after a missing folder is not resolved.
      {"home/bob/domains/bob.test/public_html/index.html/x", ""},
      {"home/bob/nope/../domains", ""},
  };
  for (const Case& c : cases) {
    const std::string in = c.path == "relative/path" ? c.path : dir_.Path(c.path);
    auto got = confinedPath("bob", in);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.path << " -> " << *got;
      EXPECT_EQ(got.error().message(), "invalid path") << c.path;
    } else {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, dir_.Path(c.want)) << c.path;
    }
  }
}

TEST_F(ConfineTest, HomeRootBehindALinkAnswersTheResolvedPath) {
  Link(dir_.Path("home"), "homes");
  da::SetPathSetting("home_root", dir_.Path("homes"));
  // Paths built from the configured root and from the resolved one.
  for (const std::string& base : {dir_.Path("homes/bob"), dir_.Path("home/bob")}) {
    auto got = confinedPath("bob", base + "/public_html/index.html");
    ASSERT_TRUE(got) << base << ": " << got.error().message();
    EXPECT_EQ(*got, dir_.Path("home/bob/domains/bob.test/public_html/index.html"));
  }
  // An absolute link through the configured root stays inside.
  Link(dir_.Path("homes/bob/domains"), "home/bob/via_root");
  auto got = confinedPath("bob", dir_.Path("homes/bob/via_root/bob.test"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, dir_.Path("home/bob/domains/bob.test"));
}

TEST_F(ConfineTest, BadUserOrMissingHome) {
  auto bad = confinedPath("../bob", dir_.Path("home/bob/x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid username \"../bob\"");
  auto missing = confinedPath("carol", dir_.Path("home/carol/x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "invalid path");
}

}  // namespace
}  // namespace zorvik::domains
