// The clock seam of the session store and the brute-force guard, and the
// periodic worker behind their reapers.
//
// A Clock gives two readings: the wall-clock time, which is shown to people
// and kept in sessions, and a monotonic reading, by which every elapsed time
// is measured so that a change of the system's wall clock neither expires nor
// extends anything. SystemClock reads the host's clocks; FakeClock is moved by
// hand in tests.
#ifndef ZORVIK_INTERNAL_AUTH_CLOCK_H_
#define ZORVIK_INTERNAL_AUTH_CLOCK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zorvik::auth {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Safe for concurrent use by every implementation.
class Clock {
 public:
  virtual ~Clock() = default;
  // The wall-clock time.
  virtual WallTime Now() const = 0;
  // A monotonic reading, only meaningful as a difference to another one.
  virtual MonoTime Monotonic() const = 0;
};

// The host's system_clock and steady_clock.
class SystemClock : public Clock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
  MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }
};

// The process-wide SystemClock.
std::shared_ptr<const Clock> RealClock();

// A clock that stands still until a test moves it. Advance moves both readings;
// SetWall moves only the wall clock, as a change of the system time does.
class FakeClock : public Clock {
 public:
  // Starts at `wall` (2024-01-01T00:00:00Z by default) and at a monotonic
  // reading far from the steady clock's epoch.
  explicit FakeClock(WallTime wall = WallTime(std::chrono::seconds(1704067200)));

  WallTime Now() const override;
  MonoTime Monotonic() const override;

  void Advance(Duration d);
  void SetWall(WallTime wall);

 private:
  mutable std::mutex mu_;
  WallTime wall_;
  MonoTime mono_;
};

// The longest duration a setting can ask for (100 years): longer values are cut
// to it so that adding one to a time point cannot overflow.
inline constexpr Duration kMaxDuration = std::chrono::hours(24 * 365 * 100);

// `count` units as a Duration, cut to kMaxDuration (and to -kMaxDuration below).
Duration ClampedDuration(int64_t count, Duration unit);

// Runs `step` on its own thread every `every` (the first run one interval after
// construction) until the object is destroyed. The destructor wakes the thread
// at once and joins it; a step that is running is finished first.
class Periodic {
 public:
  Periodic(Duration every, std::function<void()> step);
  ~Periodic();
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

 private:
  void Run(std::stop_token stop);

  const Duration every_;
  const std::function<void()> step_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;  // last: started after, and joined before, the rest
};

}  // namespace zorvik::auth

#endif  // ZORVIK_INTERNAL_AUTH_CLOCK_H_
