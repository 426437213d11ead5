/*
 * Checks the path helpers on real files in temporary directories, comparing permission bits and
 * exact error texts.
 */
#include "internal/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/tempdir.h"

namespace zorvik {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  return st.st_mode & 07777;
}

TEST(MkdirAll, MakesMissingParentsWithTheModeAndKeepsExistingOnes) {
  testing::TempDir dir;
  const std::string kept = dir.MkdirAll("kept");
  // Set by chmod, which ignores the umask, so the later check has a known mode that differs from
  // the 0700 asked for.
  ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);

  ASSERT_TRUE(MkdirAll(dir.Path("kept/state/git"), 0700));
  EXPECT_EQ(ModeOf(kept), 0755u);
  EXPECT_EQ(ModeOf(dir.Path("kept/state")), 0700u);
  EXPECT_EQ(ModeOf(dir.Path("kept/state/git")), 0700u);
  // Again, and with a final slash: nothing to do.
  EXPECT_TRUE(MkdirAll(dir.Path("kept/state/git"), 0755));
  EXPECT_TRUE(MkdirAll(dir.Path("kept/state/"), 0755));
  EXPECT_EQ(ModeOf(dir.Path("kept/state")), 0700u);
}

TEST(MkdirAll, AFileInTheWayIsNotADirectory) {
  testing::TempDir dir;
  const std::string file = dir.WriteFile("state", "x");
  // Both paths report the file itself: for the longer one the recursion reaches the parent, finds
  // a file there and passes its error up.
  for (const std::string& path : {file, file + "/git"}) {
    auto made = MkdirAll(path, 0700);
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error().message(), "mkdir " + file + ": not a directory");
  }
}

TEST(Exists, FilesFoldersAndLinksThatResolve) {
  testing::TempDir dir;
  const std::string file = dir.WriteFile("f", "x");
  const std::string folder = dir.MkdirAll("d");
  ASSERT_EQ(::symlink(file.c_str(), dir.Path("good").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("nothing").c_str(), dir.Path("dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool want;
  };
  // The dangling link counts as missing because stat follows it to its absent target, and "/below"
  // fails because a file cannot be a parent.
  const Case cases[] = {
      {file, true},         {folder, true},           {dir.Path("good"), true},
      {dir.Path("dangling"), false}, {dir.Path("nothing"), false}, {file + "/below", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Exists(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace zorvik
