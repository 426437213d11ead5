/*
 * Checks with two threads that a guard shuts out the other thread, refuses a second guard on its
 * own thread and keeps its hold after that refusal.
 */
#include "internal/da/writelock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zorvik::da {
namespace {

TEST(WriteLock, ExcludesOtherThreadsAndRefusesReentry) {
  EXPECT_FALSE(WriteLockHeld());
  std::atomic<bool> other_in{false};
  std::thread other;
  {
    WriteLockGuard guard;
    EXPECT_TRUE(WriteLockHeld());
    EXPECT_THROW({ WriteLockGuard again; }, std::logic_error);
    EXPECT_TRUE(WriteLockHeld()) << "the failed re-entry must not release the lock";
    other = std::thread([&] {
      EXPECT_FALSE(WriteLockHeld());
      WriteLockGuard g;
      other_in = true;
    });
    // Gives the other thread time to reach its guard; without the wait, other_in could be false
    // merely because that thread had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_in) << "a second writer waits for the first";
  }
  EXPECT_FALSE(WriteLockHeld());
  other.join();
  EXPECT_TRUE(other_in);
}

}  // namespace
}  // namespace zorvik::da
