/*
 * Supplies a shared real clock, a hand-moved clock and a worker thread that repeats a step.
 * FakeClock's two readings share one mutex. Periodic's constructor starts Run, which waits on cv_
 * with mu_ held until the interval passes or the destructor requests a stop.
 */
#include "internal/auth/clock.h"

#include <utility>

namespace zorvik::auth {

std::shared_ptr<const Clock> RealClock() {
  static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

FakeClock::FakeClock(WallTime wall) : wall_(wall), mono_(MonoTime(std::chrono::hours(1000))) {}

WallTime FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

MonoTime FakeClock::Monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
}

void FakeClock::SetWall(WallTime wall) {
  std::lock_guard lock(mu_);
  wall_ = wall;
}

Duration ClampedDuration(int64_t count, Duration unit) {
  const int64_t u = unit.count();
  if (u <= 0) return Duration::zero();
  // Dividing the limit first keeps count * u from overflowing: with a unit of one hour max_count
  // is 876000, so 1000000 hours come back as kMaxDuration.
  const int64_t max_count = kMaxDuration.count() / u;
  if (count > max_count) return kMaxDuration;
  if (count < -max_count) return -kMaxDuration;
  return Duration(count * u);
}

Periodic::Periodic(Duration every, std::function<void()> step)
    : every_(every), step_(std::move(step)), thread_([this](std::stop_token st) { Run(st); }) {}

Periodic::~Periodic() {
  thread_.request_stop();  // wakes the wait through cv_'s stop callback
  if (thread_.joinable()) thread_.join();
}

void Periodic::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    // Sleeps the whole interval; only a stop request ends the wait early.
    cv_.wait_for(lock, stop, every_, [] { return false; });
    if (stop.stop_requested()) return;
    // The step runs without mu_, which only the wait needs.
    lock.unlock();
    step_();
    lock.lock();
  }
}

}  // namespace zorvik::auth
