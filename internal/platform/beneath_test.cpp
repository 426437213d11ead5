/*
 * Runs the confined file operations against a real temporary tree in which some links lead out of
 * the base. Each test gets a fresh fixture holding an O_PATH descriptor of the base, and most open
 * "sub" below it and pass that descriptor to the call under test. Outcomes are checked through the
 * returned value or error and, where the disk matters, by ordinary path access, which shows
 * whether a call reached through a link.
 */
#include "internal/platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/tempdir.h"

namespace zorvik::platform {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempDir;

// A base directory "home" with a subdirectory, a file, a link to a directory
// outside and a link to a file outside.
class BeneathTest : public ::testing::Test {
 protected:
  // The files come before the links because symlink needs the parent directory to exist. A failed
  // ASSERT here keeps the test body from running with an invalid home_.
  void SetUp() override {
    dir_.WriteFile("outside/secret", "outside content");
    dir_.WriteFile("home/sub/file", "inside");
    ASSERT_EQ(::symlink(dir_.Path("outside").c_str(), dir_.Path("home/dirlink").c_str()), 0);
    ASSERT_EQ(
        ::symlink(dir_.Path("outside/secret").c_str(), dir_.Path("home/sub/filelink").c_str()), 0);
    auto fd = OpenDirPath(dir_.Path("home"));
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
    home_ = std::move(*fd);
  }

  TempDir dir_;
  // Declared after dir_, so it is destroyed first and the descriptor is closed before the tree's
  // owner goes away.
  UniqueFd home_;
};

TEST_F(BeneathTest, OpenResolvesOnlyBeneathWithoutLinks) {
  struct Case {
    std::string rel;
    int want_errno;  // 0: opens
  };
  // The targets of the escaping paths exist, so a plain lookup would succeed and the expected
  // errno can only come from the confinement. In "sub/../../outside" the first ".." is back at the
  // base and the second one leaves it, hence EXDEV. "missing/x" stands for an ordinary failure.
  const Case cases[] = {
      {"", 0},
      {"sub", 0},
      {"sub/file", 0},
      {"sub/./file", 0},
      {"dirlink", ELOOP},
      {"dirlink/secret", ELOOP},
      {"sub/filelink", ELOOP},
      {"../outside/secret", EXDEV},
      {"sub/../../outside", EXDEV},
      {dir_.Path("outside/secret"), EXDEV},
      {"missing/x", ENOENT},
  };
  for (const Case& c : cases) {
    // O_PATH opens files and directories alike, so one call fits every case.
    auto fd = OpenBeneath(home_.get(), c.rel, O_PATH);
    if (c.want_errno == 0) {
      EXPECT_TRUE(fd.has_value()) << c.rel << ": " << fd.error().message();
    } else {
      ASSERT_FALSE(fd.has_value()) << c.rel;
      EXPECT_EQ(fd.error().Errno(), c.want_errno) << c.rel << ": " << fd.error().message();
      // ENOENT is the one expected error that must not count as a refusal.
      EXPECT_EQ(IsBeneathRefusal(fd.error()), c.want_errno != ENOENT) << c.rel;
    }
  }
}

TEST_F(BeneathTest, MkdirAllCreatesLevelsAndRefusesLinks) {
  auto made = MkdirAllBeneath(home_.get(), "sub/a/b", 0755);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  struct stat st;
  ASSERT_EQ(::stat(dir_.Path("home/sub/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  auto via_link = MkdirAllBeneath(home_.get(), "dirlink/new", 0755);
  ASSERT_FALSE(via_link.has_value());
  EXPECT_TRUE(IsBeneathRefusal(via_link.error())) << via_link.error().message();
  // The refusal alone is not enough: the directory must not have appeared behind the link either.
  EXPECT_NE(::access(dir_.Path("outside/new").c_str(), F_OK), 0);
}

TEST_F(BeneathTest, WriteReplacesALinkInsteadOfWritingThroughIt) {
  auto sub = OpenBeneath(home_.get(), "sub", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(sub.has_value());
  auto ok = WriteFileAtomicAt(sub->get(), "filelink", "new", 0640, "/h/sub/filelink");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("outside/secret")), "outside content");
  struct stat st;
  ASSERT_EQ(::lstat(dir_.Path("home/sub/filelink").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask also covers the setuid, setgid and sticky bits. The mode must be exact whatever the
  // umask: under 077 a bare create with 0640 would give 0600.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("home/sub/filelink")), "new");

  // A name with a slash is not a single component. The error must start with the display path;
  // rfind with position 0 matches only at the start.
  auto bad = WriteFileAtomicAt(sub->get(), "a/b", "x", 0600, "/h/sub/a/b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("create temp for /h/sub/a/b: ", 0), 0u)
      << bad.error().message();
}

TEST_F(BeneathTest, RemoveTakesTheLinkNotItsTarget) {
  auto sub = OpenBeneath(home_.get(), "sub", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(sub.has_value());
  ASSERT_TRUE(RemoveAt(sub->get(), "filelink", "x").has_value());
  EXPECT_EQ(ReadFileOrEmpty(dir_.Path("outside/secret")), "outside content");
  EXPECT_TRUE(RemoveAt(sub->get(), "filelink", "x").has_value()) << "missing is no error";

  dir_.MkdirAll("home/sub/empty");
  EXPECT_TRUE(RemoveAt(sub->get(), "empty", "x").has_value());
  // "sub" still holds "file", so it cannot be removed.
  auto full = RemoveAt(home_.get(), "sub", "/h/sub");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().Errno(), ENOTEMPTY) << full.error().message();
}

TEST_F(BeneathTest, ReadIsCappedAndTakesOnlyRegularFiles) {
  auto sub = OpenBeneath(home_.get(), "sub", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(sub.has_value());
  // "inside" is 6 bytes: a cap equal to the size passes, and a cap of 5 fails.
  auto data = ReadFileAt(sub->get(), "file", 6, "f");
  ASSERT_TRUE(data.has_value()) << data.error().message();
  EXPECT_EQ(*data, "inside");

  auto big = ReadFileAt(sub->get(), "file", 5, "f");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "read f: file too large");

  auto link = ReadFileAt(sub->get(), "filelink", 100, "f");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().Errno(), ELOOP);

  // No process ever opens this FIFO for writing, so a blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(dir_.Path("home/sub/fifo").c_str(), 0600), 0);
  auto fifo = ReadFileAt(sub->get(), "fifo", 100, "f");  // must not block
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().message(), "read f: not a regular file");

  auto missing = ReadFileAt(sub->get(), "nope", 100, "/h/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

}  // namespace
}  // namespace zorvik::platform
