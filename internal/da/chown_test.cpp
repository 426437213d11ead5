/*
 * Checks the ownership functions against real temporary files and the system's user and group
 * databases, reading results back with lstat so that a link and its target can be told apart.
 * Tests that give files to other ids skip themselves unless run as root, while the error and
 * lookup tests run under any account. The last test covers the atomic file writer, which has to
 * carry an existing owner over to the new content.
 */
#include "internal/da/chown.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/da/kv.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using testing::TempDir;

struct Owner {
  uid_t uid;
  gid_t gid;
  bool operator==(const Owner&) const = default;
};

// lstat reports the link itself; stat would show the target's owner and hide a call that followed
// the link.
Owner LOwner(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid};
}

// This is a macro because GTEST_SKIP returns from the function it is expanded in; inside a helper
// function it would leave the test running.
#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners to other ids needs root"

TEST(ChownLike, NoStatusChangesNothing) {
  // lchown on this missing path would fail, so success shows that no call was made.
  EXPECT_TRUE(chownLike("/nonexistent/zorvik", nullptr).has_value());
}

TEST(ChownLike, CopiesOwnerWithoutFollowingLinks) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  std::string target = dir.WriteFile("target", "x");
  std::string link = dir.Path("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  struct stat info {};
  info.st_uid = 1000;
  info.st_gid = 1001;
  ASSERT_TRUE(chownLike(link, &info).has_value());
  EXPECT_EQ(LOwner(link), (Owner{1000, 1001}));
  // The target was created by root and must still be 0:0, which proves the change stopped at the
  // link.
  EXPECT_EQ(LOwner(target), (Owner{0, 0}));
}

TEST(ChownLike, ReportsLchownError) {
  TempDir dir;
  struct stat info {};
  std::string p = dir.Path("missing");
  // No root is needed, since a missing path fails before ownership permission matters.
  auto res = chownLike(p, &info);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "lchown " + p + ": no such file or directory");
}

TEST(ChownSpec, Specs) {
  SKIP_UNLESS_ROOT();
  // Read-only lookups of existing entries; nothing in the user database changes.
  struct passwd* nobody = ::getpwnam("nobody");
  struct group* daemon_group = ::getgrnam("daemon");
  if (nobody == nullptr || daemon_group == nullptr)
    GTEST_SKIP() << "needs user nobody, group daemon";
  // getpwnam and getgrnam return shared static storage that later lookups may overwrite, so the
  // ids are copied out first.
  const Owner nobody_primary{nobody->pw_uid, nobody->pw_gid};
  const gid_t daemon_gid = daemon_group->gr_gid;
  // If the two groups were equal, "nobody:daemon" could not show that a named group overrides the
  // primary one.
  ASSERT_NE(nobody_primary.gid, daemon_gid);

  struct Case {
    std::string spec;
    Owner want;  // from a file owned by 0:0
  };
  const Case cases[] = {
      {"1000", {1000, 0}},
      {"1000:1001", {1000, 1001}},
      {":1001", {0, 1001}},
      {"1000:", {1000, 0}},
      {"nobody", nobody_primary},
      {"nobody:", nobody_primary},
      {"nobody:daemon", {nobody_primary.uid, daemon_gid}},
      {"nobody:1001", {nobody_primary.uid, 1001}},
      {":daemon", {0, daemon_gid}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string p = dir.WriteFile("f", "x");
    // The file name is reused in each round, and a wanted 0 stands for an id left unchanged, so
    // every case has to start from 0:0.
    ASSERT_EQ(::lchown(p.c_str(), 0, 0), 0);
    auto res = chownSpec(p, c.spec);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(LOwner(p), c.want);
  }
}

TEST(ChownSpec, DoesNotFollowLinks) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  std::string target = dir.WriteFile("target", "x");
  std::string link = dir.Path("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(chownSpec(link, "1000:1000").has_value());
  EXPECT_EQ(LOwner(link), (Owner{1000, 1000}));
  EXPECT_EQ(LOwner(target), (Owner{0, 0}));
}

TEST(ChownSpec, Errors) {
  TempDir dir;
  std::string p = dir.WriteFile("f", "x");
  struct Case {
    std::string spec, want;
  };
  const Case cases[] = {
      {"", "empty owner spec"},
      {":", "empty owner spec"},
      {"zorvik-no-such-user", "user: unknown user zorvik-no-such-user"},
      {"zorvik-no-such-user:0", "user: unknown user zorvik-no-such-user"},
      {"0:zorvik-no-such-group", "group: unknown group zorvik-no-such-group"},
      {"-1", "user: unknown user -1"},
  };
  // Each spec fails while being resolved, before lchown, so the file is untouched and root is not
  // needed. "-1" holds a non-digit and is therefore looked up as a user name.
  for (const Case& c : cases) {
    auto res = chownSpec(p, c.spec);
    ASSERT_FALSE(res.has_value()) << c.spec;
    EXPECT_EQ(res.error().message(), c.want);
  }
  std::string missing = dir.Path("missing");
  // A decimal spec resolves without a lookup, so the error can only come from lchown on the
  // missing path.
  auto res = chownSpec(missing, std::to_string(::geteuid()));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "lchown " + missing + ": no such file or directory");
}

TEST(ChownLookups, SystemDefaults) {
  EXPECT_EQ(SystemUID("root").value(), 0);
  EXPECT_EQ(SystemPrimaryGID("root").value(), 0);
  EXPECT_EQ(SystemGID("root").value(), 0);
  EXPECT_EQ(SystemUID("zorvik-no-such-user").error().message(),
            "user: unknown user zorvik-no-such-user");
  EXPECT_EQ(SystemGID("zorvik-no-such-group").error().message(),
            "group: unknown group zorvik-no-such-group");
  // The replaceable lookups have not been replaced here, so they must answer like the system
  // functions above.
  EXPECT_EQ(LookupUID("root").value(), 0);
  EXPECT_EQ(LookupGID("root").value(), 0);
  EXPECT_EQ(LookupPrimaryGID("root").value(), 0);
}

// WriteFileAtomic keeps the owner of the file it replaces, not its mode.
TEST(ChownWriteFileAtomic, KeepsOwnerOfReplacedFile) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  std::string p = dir.WriteFile("user.conf", "old\n", 0644);
  ASSERT_EQ(::chown(p.c_str(), 1000, 1000), 0);
  ASSERT_TRUE(WriteFileAtomic(p, "new\n", 0600).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 1000u);
  // The mask drops the file type bits and leaves the permission bits, which must be the requested
  // 0600 and not the old 0644.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::ReadFileOrEmpty(p), "new\n");
}

}  // namespace
}  // namespace zorvik::da
