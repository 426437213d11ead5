#include "internal/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "testing/tempdir.h"

namespace zorvik {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(MkdirAll, MakesMissingParentsWithTheModeAndKeepsExistingOnes) {
  testing::TempDir dir;
  const std::string kept = dir.MkdirAll("kept");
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
  for (const std::string& path : {file, file + "/git"}) {
    auto made = MkdirAll(path, 0700);
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error().message(), "mkdir " + file + ": not a directory");
  }
}

}  // namespace
}  // namespace zorvik
