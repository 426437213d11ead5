/*
 * Exercises how two-step state is read from an account's user.conf and how a scratch code is
 * struck from its list. TwoStepTree writes a user.conf into a temporary directory, Load takes an
 * Account snapshot of it, ConsumeScratchCode removes the entry a snapshot's index names, and Conf
 * shows the file afterwards. Several tests let the snapshot and the file drift apart, because the
 * removal must find the snapshot's hash in the current file. The last ones run removals from many
 * threads and against a held file lock.
 */
#include "internal/da/twostep.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::ElementsAre;

constexpr const char* kUserConf = "data/users/alice/user.conf";

// A tree with alice's user.conf holding `conf`.
class TwoStepTree {
 public:
  explicit TwoStepTree(std::string_view conf) {
    dir_.WriteFile(kUserConf, conf, 0600);
    root_ = Root::Open(dir_.path());
  }
  const Root& root() const { return root_; }
  std::string ConfPath() const { return dir_.Path(kUserConf); }
  std::string Conf() const { return testing::ReadFileOrEmpty(ConfPath()); }
  // Reads the file anew on each call, so every result is a separate snapshot. A failed load marks
  // the test as failed but still returns an empty Account, which lets the caller run on.
  Account Load() const {
    auto a = LoadAccount(root_, "alice");
    EXPECT_TRUE(a.has_value()) << a.error().message();
    return a.value_or(Account{});
  }

 private:
  // Declared before root_, so the directory is destroyed after the Root opened on it.
  testing::TempDir dir_;
  Root root_;
};

TEST(TwoStepTest, StateOf) {
  struct Case {
    const char* name;
    const char* conf;
    TwoStepState want;
  };
  // Enabled needs both the switch at yes and a non-empty secret. The scratch count depends on
  // neither: in the list rule row the entries are trimmed and the empty ones dropped, which leaves
  // 2 with no switch present.
  const Case cases[] = {
      {"fresh", "username=alice\n", {false, false, 0}},
      {"enabled",
       "zorvik_twostep=yes\nzorvik_twostep_secret=JBDUJ6KNLOQU7WGFHDTLU1RE\n"
       "zorvik_twostep_scratch=$6$a$1,$6$b$2,$6$c$3\n",
       {true, false, 3}},
      {"on without secret", "zorvik_twostep=yes\nzorvik_twostep_secret=\n", {false, false, 0}},
      {"secret but switch off",
       "zorvik_twostep=no\nzorvik_twostep_secret=JBFHX9CSUMMI2IFV\n",
       {false, false, 0}},
      {"directadmin flag only", "twostep_auth=yes\n", {false, true, 0}},
      {"scratch list rule", "zorvik_twostep_scratch= $6$a$1 ,, $6$b$2,\n", {false, false, 2}},
      {"scratch empty", "zorvik_twostep_scratch=\n", {false, false, 0}},
  };
  for (const Case& c : cases) {
    TwoStepTree tree(c.conf);
    EXPECT_EQ(TwoStepStateOf(tree.Load()), c.want) << c.name;
  }
}

TEST(TwoStepTest, StateJSON) {
  // ordered_json keeps the order in which keys were inserted, so comparing the dumped text also
  // pins the key order.
  const nlohmann::ordered_json j = TwoStepState{true, false, 8};
  EXPECT_EQ(j.dump(), R"({"enabled":true,"directadmin_enabled":false,"scratch_remaining":8})");
}

TEST(TwoStepTest, ConsumeRemovesTheIndexedEntry) {
  TwoStepTree tree(
      "zorvik_twostep=yes\nusername=alice\n"
      "zorvik_twostep_scratch= $6$a$1 ,, $6$b$2,$6$c$3\nemail=a@alpha.test\n");
  const Account account = tree.Load();
  EXPECT_THAT(ScratchHashes(account), ElementsAre("$6$a$1", "$6$b$2", "$6$c$3"));

  // The index counts entries of the cleaned list, not of the raw text: the second raw entry is
  // empty, yet index 1 names $6$b$2.
  auto left = ConsumeScratchCode(tree.root(), account, 1);
  ASSERT_TRUE(left.has_value()) << left.error().message();
  EXPECT_EQ(*left, 2);
  // Whole file rewritten sorted by key, every other key kept.
  EXPECT_EQ(tree.Conf(),
            "email=a@alpha.test\nusername=alice\nzorvik_twostep=yes\n"
            "zorvik_twostep_scratch=$6$a$1,$6$c$3\n");
  struct stat st;
  ASSERT_EQ(::stat(tree.ConfPath().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; the rewritten file must keep mode 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(TwoStepTest, ConsumeLastCodeLeavesEmptyKey) {
  TwoStepTree tree("zorvik_twostep_scratch=$6$a$1\n");
  // Taking the only code keeps the key with an empty value, which then counts as 0 codes.
  auto left = ConsumeScratchCode(tree.root(), tree.Load(), 0);
  ASSERT_TRUE(left.has_value()) << left.error().message();
  EXPECT_EQ(*left, 0);
  EXPECT_EQ(tree.Conf(), "zorvik_twostep_scratch=\n");
  EXPECT_EQ(TwoStepStateOf(tree.Load()).ScratchRemaining, 0);
}

TEST(TwoStepTest, ConsumeErrors) {
  const std::string conf = "zorvik_twostep_scratch=$6$a$1,$6$b$2\n";
  struct Case {
    const char* name;
    int64_t index;
    const char* want;
  };
  // With two codes in the list, indexes 0 and 1 are valid, so 2 is the first one past the end.
  const Case cases[] = {
      {"negative", -1, "bad scratch index"},
      {"past the end", 2, "bad scratch index"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so the check that an error leaves the file byte for byte
    // unchanged does not depend on the case before.
    TwoStepTree tree(conf);
    auto r = ConsumeScratchCode(tree.root(), tree.Load(), c.index);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    EXPECT_EQ(tree.Conf(), conf) << c.name;
  }

  TwoStepTree tree(conf);
  Account account = tree.Load();
  // The name is changed only after loading, so the hashes and the index are valid and the name
  // alone can cause the error.
  account.Username = "../bob";
  auto bad_name = ConsumeScratchCode(tree.root(), account, 0);
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().message(), "invalid username \"../bob\"");

  account = tree.Load();
  // Removed after the load: the snapshot still holds the code, but there is no file left to take
  // it from.
  ASSERT_EQ(::unlink(tree.ConfPath().c_str()), 0);
  auto gone = ConsumeScratchCode(tree.root(), account, 0);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(kNotFound)) << gone.error().message();
}

// The removal works on user.conf as it is now, not on the caller's copy.
TEST(TwoStepTest, ConsumeUsesTheFileAsItIsNow) {
  TwoStepTree tree("zorvik_twostep_scratch=$6$a$1,$6$b$2,$6$c$3\n");
  const Account first = tree.Load();
  const Account second = tree.Load();  // loaded before either removal

  // Another change to user.conf after loading survives the removal.
  ASSERT_TRUE(WriteFileAtomic(tree.ConfPath(),
                              "email=new@alpha.test\nzorvik_twostep_scratch=$6$a$1,$6$b$2,$6$c$3\n",
                              0600)
                  .has_value());
  // Index 0 of the snapshot is $6$a$1. The new email line survives because the rest of the file
  // comes from disk, not from the snapshot.
  ASSERT_TRUE(ConsumeScratchCode(tree.root(), first, 0).has_value());
  EXPECT_EQ(tree.Conf(), "email=new@alpha.test\nzorvik_twostep_scratch=$6$b$2,$6$c$3\n");

  // A stale index still names the code the caller checked ($6$b$2, not $6$c$3).
  auto left = ConsumeScratchCode(tree.root(), second, 1);
  ASSERT_TRUE(left.has_value()) << left.error().message();
  EXPECT_EQ(*left, 1);
  EXPECT_EQ(tree.Conf(), "email=new@alpha.test\nzorvik_twostep_scratch=$6$c$3\n");

  // The same code presented again from a stale copy is refused.
  auto again = ConsumeScratchCode(tree.root(), second, 0);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "scratch code already used");
  EXPECT_EQ(tree.Conf(), "email=new@alpha.test\nzorvik_twostep_scratch=$6$c$3\n");
}

TEST(TwoStepTest, ConcurrentSignInsUseOneCodeOnce) {
  TwoStepTree tree("zorvik_twostep_scratch=$6$a$1,$6$b$2,$6$c$3\n");
  constexpr int kThreads = 16;
  std::vector<Account> copies;
  // All copies are loaded before a thread starts, so each still lists $6$b$2 at index 1.
  for (int i = 0; i < kThreads; ++i) copies.push_back(tree.Load());

  // Holds the threads in a spin until all have been created, so that their calls overlap as much
  // as possible.
  std::atomic<bool> go{false};
  std::atomic<int> ok{0}, used{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      auto r = ConsumeScratchCode(tree.root(), copies[i], 1);
      if (r.has_value()) {
        ++ok;
      } else if (r.error().message() == "scratch code already used") {
        ++used;
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  // One thread wins and the other 15 must see this exact refusal; a different error would be
  // counted in neither total and leave the sum below 16.
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(used.load(), kThreads - 1);
  EXPECT_EQ(tree.Conf(), "zorvik_twostep_scratch=$6$a$1,$6$c$3\n");
}

TEST(TwoStepTest, ConcurrentRemovalsOfDifferentCodesAreAllKept) {
  std::vector<std::string> hashes;
  for (int i = 0; i < 8; ++i) hashes.push_back("$6$s" + std::to_string(i) + "$h");
  TwoStepTree tree("zorvik_twostep_scratch=" + Join(hashes, ",") + "\nother=kept\n");
  const Account account = tree.Load();

  std::atomic<bool> go{false};
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // All threads use indexes of the same eight-entry snapshot, so thread 7 must still remove
      // $6$s7$h after the list in the file has shrunk.
      if (ConsumeScratchCode(tree.root(), account, i).has_value()) ++ok;
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  // A lost update would leave a hash behind here, even though all eight calls reported success.
  EXPECT_EQ(tree.Conf(), "other=kept\nzorvik_twostep_scratch=\n");
}

// Another process holding the advisory lock on user.conf keeps the removal
// waiting until it lets go.
TEST(TwoStepTest, ConsumeWaitsForTheFileLock) {
  TwoStepTree tree("zorvik_twostep_scratch=$6$a$1,$6$b$2\n");
  const Account account = tree.Load();
  const int fd = ::open(tree.ConfPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so this one also conflicts with a separate open
  // in the same process and can stand in for another process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  auto done =
      std::async(std::launch::async, [&] { return ConsumeScratchCode(tree.root(), account, 0); });
  // A timeout means the call is still waiting; the file must not have changed by then either.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(tree.Conf(), "zorvik_twostep_scratch=$6$a$1,$6$b$2\n");

  ::close(fd);
  // Closing the descriptor released the lock, so the removal can go on and get returns its result.
  auto r = done.get();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(tree.Conf(), "zorvik_twostep_scratch=$6$b$2\n");
}

}  // namespace
}  // namespace zorvik::da
