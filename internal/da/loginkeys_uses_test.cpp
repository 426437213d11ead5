/*
 * Tests the use counter of login keys: counting up to a limit, refusing beyond it, rejecting bad
 * names and missing directories, and staying exact when threads and a second process compete. The
 * tests share one key directory layout and check the count both through LoginKeyUses and in the
 * file itself.
 */
#include "internal/da/loginkeys_uses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

// Sets up a key directory with key.conf but no count file, so the first use taken has to create
// it.
class LoginKeyUsesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("data/users/admin/login_keys/script/key.conf", "key=$6$x$y\n", 0600);
    root_ = Root::Open(dir_.path());
  }
  std::string CountFile() const {
    return dir_.Path("data/users/admin/login_keys/script/zorvik_uses");
  }

  testing::TempDir dir_;
  Root root_;
};

TEST_F(LoginKeyUsesTest, CountsUpToTheLimit) {
  // The fallback of -1 keeps an error from passing as a count of 0.
  EXPECT_EQ(LoginKeyUses(root_, "admin", "script").value_or(-1), 0);
  for (int i = 0; i < 3; i++) {
    auto took = TakeLoginKeyUse(root_, "admin", "script", 3);
    ASSERT_TRUE(took) << took.error().message();
    EXPECT_TRUE(*took) << i;
  }
  // The fourth use is refused and leaves the count at 3. The fallback is true so that an error
  // fails the check too.
  EXPECT_EQ(TakeLoginKeyUse(root_, "admin", "script", 3).value_or(true), false);
  EXPECT_EQ(LoginKeyUses(root_, "admin", "script").value_or(-1), 3);
  EXPECT_EQ(testing::ReadFileOrEmpty(CountFile()), "3\n");
  struct stat st;
  ASSERT_EQ(::stat(CountFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A raised limit admits more.
  EXPECT_EQ(TakeLoginKeyUse(root_, "admin", "script", 4).value_or(false), true);
  // No limit: nothing counted.
  EXPECT_EQ(TakeLoginKeyUse(root_, "admin", "script", 0).value_or(false), true);
  // The raised limit moved the count from 3 to 4; the unlimited call left it there.
  EXPECT_EQ(LoginKeyUses(root_, "admin", "script").value_or(-1), 4);
}

TEST_F(LoginKeyUsesTest, Errors) {
  EXPECT_EQ(LoginKeyUses(root_, "Admin", "script").error().message(), "invalid username");
  EXPECT_EQ(TakeLoginKeyUse(root_, "admin", "../x", 1).error().message(), "invalid login key name");
  // A key whose directory is gone is not revived by counting.
  auto gone = TakeLoginKeyUse(root_, "admin", "deleted", 1);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotExist(gone.error()));
  // Opening with O_CREAT makes the file but no parent directory, so the call fails and leaves
  // nothing behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("data/users/admin/login_keys/deleted")));
  // A damaged count reads as 0.
  dir_.WriteFile("data/users/admin/login_keys/script/zorvik_uses", "junk", 0600);
  EXPECT_EQ(LoginKeyUses(root_, "admin", "script").value_or(-1), 0);
}

TEST_F(LoginKeyUsesTest, ConcurrentSignInsShareTheLimit) {
  // Far below the 60 attempts made (20 in the child, 8 times 5 in the threads), so the limit is
  // reached, and small enough to fit in an exit status.
  constexpr int kLimit = 7;
  // Threads of this process and a second process race for the uses.
  pid_t child = ::fork();
  // The fork comes before the threads start, so the child cannot inherit a lock held by one of
  // them. It leaves through _exit, which skips the fixture's teardown and the rest of the test
  // run.
  if (child == 0) {
    int got = 0;
    for (int i = 0; i < 20; i++) {
      auto took = TakeLoginKeyUse(root_, "admin", "script", kLimit);
      if (took && *took) got++;
    }
    ::_exit(got);
  }
  std::atomic<int> granted = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; i++) {
        auto took = TakeLoginKeyUse(root_, "admin", "script", kLimit);
        if (took && *took) granted++;
      }
    });
  }
  for (auto& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status holds the child's count only if it ended normally.
  ASSERT_TRUE(WIFEXITED(status));
  // A larger sum would mean one use was granted twice, a smaller one that a use was counted but
  // not granted.
  EXPECT_EQ(granted.load() + WEXITSTATUS(status), kLimit);
  EXPECT_EQ(LoginKeyUses(root_, "admin", "script").value_or(-1), kLimit);
}

}  // namespace
}  // namespace zorvik::da
