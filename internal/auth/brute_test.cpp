/*
 * Drives the guard through failures, blocks, expiry and eviction, mostly on a fake clock that
 * moves only when a test advances it, so the edges of the window and the block can be hit to the
 * nanosecond. Each test builds its own guard and sets the limit it is not studying high enough to
 * stay out of the way. The reaper is normally idle at its five-minute real interval, and Reap is
 * called by hand; one test uses a short interval to watch the thread itself.
 */
#include "internal/auth/brute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/da/config.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::auth {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A guard on a fake clock: address limit 3, user limit 3, a 20-minute window
// and a one-hour block, unless a test says otherwise.
struct Fixture {
  // The clock is declared before the guard, so its default initializer has already run when the
  // guard receives it. Swapping the two members would pass on an unbuilt pointer.
  explicit Fixture(int64_t ip_limit = 3, int64_t user_limit = 3, size_t max_keys = 100000)
      : guard(ip_limit, user_limit, minutes(20), hours(1), clock, BruteForce::kReapInterval,
              max_keys) {}
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  BruteForce guard;
};

// The last row shows that positive values are kept, even ones far below the defaults.
TEST(BruteLimits, ZeroOrNegativeGiveDefaults) {
  struct Case {
    int64_t ip, user;
    nanoseconds window, block;
    int64_t want_ip, want_user;
    nanoseconds want_window, want_block;
  } cases[] = {
      {0, 0, nanoseconds(0), nanoseconds(0), 20, 100, minutes(20), hours(24)},
      {-1, -7, -seconds(1), -hours(3), 20, 100, minutes(20), hours(24)},
      {5, 6, seconds(7), seconds(8), 5, 6, seconds(7), seconds(8)},
  };
  for (const Case& c : cases) {
    BruteForce g(c.ip, c.user, c.window, c.block);
    EXPECT_EQ(g.IPLimit(), c.want_ip);
    EXPECT_EQ(g.UserLimit(), c.want_user);
    EXPECT_EQ(g.Window(), c.want_window);
    EXPECT_EQ(g.BlockFor(), c.want_block);
  }
}

// Separates two kinds of bad value. Text that is no integer, such as "x" or "1.5", takes the
// configuration fallback, so the address limit is 100. A readable 0 or -1 gets as far as the
// constructor and takes the class default, so the address limit is 20.
TEST(BruteLimits, FromConfig) {
  struct Case {
    const char* custom;
    int64_t ip, user;
    nanoseconds window, block;
  } cases[] = {
      {"", 100, 100, seconds(1200), seconds(86400)},
      {"ip_brutecount=x\nuser_brutecount=\nbrute_force_time_limit=1.5\nunblock_brute_ip_time=y\n",
       100, 100, seconds(1200), seconds(86400)},
      {"ip_brutecount=0\nuser_brutecount=0\nbrute_force_time_limit=0\nunblock_brute_ip_time=-1\n",
       20, 100, minutes(20), hours(24)},
      {"ip_brutecount=7\nuser_brutecount=9\nbrute_force_time_limit=60\nunblock_brute_ip_time=600\n",
       7, 9, seconds(60), seconds(600)},
      // A huge time is cut, not wrapped into the past.
      {"unblock_brute_ip_time=9223372036854775807\n", 100, 100, seconds(1200), kMaxDuration},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps one case's settings out of the next.
    testing::TempDir dir;
    std::string custom = dir.WriteFile("custom/zorvik.conf", c.custom);
    auto cfg = da::LoadConfigWithOverride(da::Root::Open(dir.path()), custom);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    auto g = NewBruteForceFromConfig(*cfg);
    EXPECT_EQ(g->IPLimit(), c.ip) << c.custom;
    EXPECT_EQ(g->UserLimit(), c.user) << c.custom;
    EXPECT_EQ(g->Window(), c.window) << c.custom;
    EXPECT_EQ(g->BlockFor(), c.block) << c.custom;
  }
}

// The user limit of 100 is never reached, so the blocks seen here come from the address.
TEST(BruteFail, AddressBlockedForAnyUserUntilBlockEnds) {
  Fixture f(3, 100);
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", "alice"));
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", "bob"));
  EXPECT_FALSE(f.guard.Blocked("192.0.2.1", "carol"));  // counting is no block
  // Third failure from this address; the three different names do not split the count.
  EXPECT_TRUE(f.guard.Fail("192.0.2.1", "carol"));
  EXPECT_TRUE(f.guard.Blocked("192.0.2.1", "dave"));
  EXPECT_TRUE(f.guard.Blocked("192.0.2.1", ""));
  EXPECT_FALSE(f.guard.Blocked("192.0.2.2", "alice"));

  // The block runs for one hour from the third failure, and this is its last nanosecond.
  f.clock->Advance(hours(1) - nanoseconds(1));
  EXPECT_TRUE(f.guard.Blocked("192.0.2.1", "alice"));
  f.clock->Advance(nanoseconds(1));  // blocked == now is no block
  EXPECT_FALSE(f.guard.Blocked("192.0.2.1", "alice"));

  // The block emptied the list: the next failure counts as the first.
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", "alice"));
  // Second of three. Had the old failures been kept, all of them inside no window by now, only the
  // count after the block would tell.
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", "alice"));
  EXPECT_TRUE(f.guard.Fail("192.0.2.1", "alice"));
}

// The mirror case: three addresses with one failure each stay far below 100, while the shared name
// reaches 3.
TEST(BruteFail, UserBlockedFromEveryAddress) {
  Fixture f(100, 3);
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", "alice"));
  EXPECT_FALSE(f.guard.Fail("192.0.2.2", "alice"));
  EXPECT_TRUE(f.guard.Fail("192.0.2.3", "alice"));
  EXPECT_TRUE(f.guard.Blocked("198.51.100.9", "alice"));  // a new address too
  EXPECT_FALSE(f.guard.Blocked("198.51.100.9", "bob"));
  EXPECT_FALSE(f.guard.Blocked("198.51.100.9", "Alice"));  // exact names
}

TEST(BruteFail, WindowSlides) {
  // Failures fall at 0, 10, 20, 30 and just under 40 minutes. At 20 the one from 0 drops out, at
  // 30 the one from 10 does, so the count stays at two. At the last step the one from 20 is a
  // nanosecond short of 20 minutes old and still counts, which makes three.
  Fixture f;
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", ""));
  f.clock->Advance(minutes(10));
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", ""));
  f.clock->Advance(minutes(10));  // the first is exactly a window old: dropped
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", ""));
  f.clock->Advance(minutes(10));
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", ""));
  f.clock->Advance(minutes(10) - nanoseconds(1));  // all three inside one window
  EXPECT_TRUE(f.guard.Fail("192.0.2.1", ""));
}

// The first block runs from 0 to 60 minutes. Three more failures at 30 replace its end with 90, so
// the key is still blocked at 75 and free at 90.
TEST(BruteFail, FailuresWhileBlockedMoveTheBlock) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.guard.Fail("192.0.2.1", "");
  f.clock->Advance(minutes(30));
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", ""));
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", ""));
  EXPECT_TRUE(f.guard.Fail("192.0.2.1", ""));  // blocked anew until now + 1 h
  f.clock->Advance(minutes(45));               // the first block would be over
  EXPECT_TRUE(f.guard.Blocked("192.0.2.1", ""));
  f.clock->Advance(minutes(15));
  EXPECT_FALSE(f.guard.Blocked("192.0.2.1", ""));
}

TEST(BruteSuccess, ForgetsCountsAndBlocks) {
  Fixture f(100, 3);
  f.guard.Fail("192.0.2.1", "alice");
  f.guard.Fail("192.0.2.1", "alice");
  f.guard.Success("192.0.2.1", "alice");
  EXPECT_EQ(f.guard.UserKeys(), 0u);
  EXPECT_EQ(f.guard.IPKeys(), 0u);
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", "alice"));  // counts as the first
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", "alice"));
  EXPECT_TRUE(f.guard.Fail("192.0.2.1", "alice"));
  // Success comes from another address, yet it clears the name's block, because the two keys are
  // erased independently.
  f.guard.Success("192.0.2.9", "alice");
  EXPECT_FALSE(f.guard.Blocked("192.0.2.1", "alice"));
}

// Otherwise all sign-ins without a name would add up under one empty key.
TEST(BruteFail, EmptyUserCountsOnlyTheAddress) {
  Fixture f;
  f.guard.Fail("192.0.2.1", "");
  EXPECT_EQ(f.guard.IPKeys(), 1u);
  EXPECT_EQ(f.guard.UserKeys(), 0u);
}

// Eight threads with 50 failures each make exactly the address limit of 400. One lost update would
// leave the count at 399 and no call would return true; the user limit of 1000 is out of reach.
TEST(BruteFail, ConcurrentFailuresAreAllCounted) {
  Fixture f(400, 1000);
  std::atomic<int> blocks = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) blocks += f.guard.Fail("192.0.2.1", "alice") ? 1 : 0;
    });
  }
  // All threads must have finished before the total is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(blocks.load(), 1);  // exactly the 400th failure blocked
  EXPECT_TRUE(f.guard.Blocked("192.0.2.1", "bob"));
}

TEST(BruteReap, DropsStaleRecordsOnly) {
  Fixture f;
  f.guard.Fail("192.0.2.1", "stale");
  for (int i = 0; i < 3; ++i) f.guard.Fail("192.0.2.2", "");  // blocked for an hour
  // One minute past the window: the first address and its name are now stale, while the second
  // address is blocked until minute 60.
  f.clock->Advance(minutes(21));
  f.guard.Fail("192.0.2.3", "recent");
  f.guard.Reap();
  EXPECT_EQ(f.guard.IPKeys(), 2u);  // .2 still blocked, .3 inside its window
  EXPECT_EQ(f.guard.UserKeys(), 1u);
  EXPECT_TRUE(f.guard.Blocked("192.0.2.2", ""));

  // Now at minute 81: the block ended at 60, and the failure from minute 21 is an hour old, so
  // nothing is left to keep.
  f.clock->Advance(hours(1));
  f.guard.Reap();
  EXPECT_EQ(f.guard.IPKeys(), 0u);
  EXPECT_EQ(f.guard.UserKeys(), 0u);
}

TEST(BruteReap, ThreadRunsAndStopsPromptly) {
  auto clock = std::make_shared<FakeClock>();
  // The short interval runs in real time, while the age of the records follows the fake clock.
  auto g = std::make_unique<BruteForce>(3, 3, minutes(20), hours(1), clock,
                                        std::chrono::milliseconds(5));
  g->Fail("192.0.2.1", "alice");
  clock->Advance(hours(1));
  // Polls for about two seconds at most and leaves as soon as the reaper has emptied the address
  // map.
  for (int i = 0; i < 400 && g->IPKeys() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(g->IPKeys(), 0u);
  EXPECT_EQ(g->UserKeys(), 0u);

  // This reaper waits five minutes between passes, so finishing within two seconds shows that
  // destruction interrupts the wait.
  auto slow = std::make_unique<BruteForce>(3, 3, minutes(20), hours(1), clock);
  auto start = std::chrono::steady_clock::now();
  slow.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(2));
}

// The address limit is out of reach. The names of 66, 100000 and 500 bytes are all longer than 65,
// so they add up to three failures under one key.
TEST(BruteMemory, LongUserNamesShareOneKey) {
  Fixture f(1000, 3);
  const std::string login_and_target = std::string(32, 'a') + "|" + std::string(32, 'B');
  ASSERT_EQ(login_and_target.size(), BruteForce::kMaxUserKey);
  EXPECT_FALSE(f.guard.Fail("192.0.2.1", std::string(66, 'x')));
  EXPECT_FALSE(f.guard.Fail("192.0.2.2", std::string(100000, 'y')));
  EXPECT_FALSE(f.guard.Fail("192.0.2.3", login_and_target));  // kept as it is
  EXPECT_EQ(f.guard.UserKeys(), 2u);
  EXPECT_TRUE(f.guard.Fail("192.0.2.4", std::string(500, 'z')));
  // This name never failed itself; it is blocked because it shares the key of the long names.
  EXPECT_TRUE(f.guard.Blocked("192.0.2.5", std::string(70, 'q')));
  EXPECT_FALSE(f.guard.Blocked("192.0.2.5", login_and_target));
  // Sixty-five bars still fit and are kept as they are, so they do not meet the shared key, which
  // is one bar longer.
  EXPECT_FALSE(f.guard.Blocked("192.0.2.5", std::string(BruteForce::kMaxUserKey, '|')));
}

// Eviction follows the latest failure, not the first. After a, b, c and a again the order is b, c,
// a; adding d drops b, and adding b back drops c, which leaves a, d, b.
TEST(BruteMemory, CeilingDropsOldestKey) {
  Fixture f(2, 100, 3);  // at most three records per map
  EXPECT_FALSE(f.guard.Fail("a", ""));
  EXPECT_FALSE(f.guard.Fail("b", ""));
  EXPECT_FALSE(f.guard.Fail("c", ""));
  EXPECT_TRUE(f.guard.Fail("a", ""));  // a blocks and is now the most recent
  EXPECT_TRUE(f.guard.Blocked("a", ""));
  EXPECT_FALSE(f.guard.Fail("d", ""));  // drops b, the oldest
  EXPECT_EQ(f.guard.IPKeys(), 3u);
  EXPECT_FALSE(f.guard.Fail("b", ""));  // forgotten: counts as the first; drops c
  // The block on a outlives both evictions because its second failure moved it to the back.
  EXPECT_TRUE(f.guard.Blocked("a", ""));
  // With a limit of 2, true here means that the first failure of d was still on record.
  EXPECT_TRUE(f.guard.Fail("d", ""));  // d was kept
  EXPECT_EQ(f.guard.IPKeys(), 3u);
}

}  // namespace
}  // namespace zorvik::auth
