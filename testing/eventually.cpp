/*
 * Polls a condition against the monotonic clock, testing it before the first sleep and once more
 * after the last one.
 */
#include "testing/eventually.h"

#include <thread>

namespace zorvik::testing {

bool Eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zorvik::testing
