// The login brute-force guard: failed sign-ins counted in memory per client
// address and per user name; a key that fails too often within a sliding
// window is blocked for a fixed time. A reaper thread drops stale records
// every five minutes.
//
// Memory is bounded: user names longer than kMaxUserKey bytes are all counted
// under one shared key, and each map keeps at most `max_keys` records; a new
// key beyond that drops the record with the oldest failure.
#ifndef ZORVIK_INTERNAL_AUTH_BRUTE_H_
#define ZORVIK_INTERNAL_AUTH_BRUTE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/auth/clock.h"

namespace zorvik::da {
class Config;
}

namespace zorvik::auth {

class BruteForce {
 public:
  static constexpr int64_t kDefaultIPLimit = 20;
  static constexpr int64_t kDefaultUserLimit = 100;
  static constexpr Duration kDefaultWindow = std::chrono::minutes(20);
  static constexpr Duration kDefaultBlockFor = std::chrono::hours(24);
  static constexpr Duration kReapInterval = std::chrono::minutes(5);
  // The longest user key kept as it is: a 32-character login name, "|" and a
  // 32-character target, the form failures of malformed names are recorded
  // under.
  static constexpr size_t kMaxUserKey = 32 + 1 + 32;
  // The most records each map holds.
  static constexpr size_t kMaxKeys = 100000;

  // Values of zero or less become the defaults above (address limit 20, user
  // limit 100, window 20 minutes, block 24 hours). Starts the reaper, which runs
  // every `reap_every` until the guard is destroyed. `clock` nullptr means
  // RealClock().
  BruteForce(int64_t ip_limit, int64_t user_limit, Duration window, Duration block_for,
             std::shared_ptr<const Clock> clock = nullptr, Duration reap_every = kReapInterval,
             size_t max_keys = kMaxKeys);
  ~BruteForce();
  BruteForce(const BruteForce&) = delete;
  BruteForce& operator=(const BruteForce&) = delete;

  int64_t IPLimit() const { return ip_limit_; }
  int64_t UserLimit() const { return user_limit_; }
  Duration Window() const { return window_; }
  Duration BlockFor() const { return block_for_; }

  // True when the address, or else the user name, is blocked after now. A
  // record that was never blocked answers false however many failures it has.
  bool Blocked(std::string_view ip, std::string_view user) const;

  // Counts one failure for the address and, when `user` is not empty, for the
  // user name, both at the same now. True when either failure started a block.
  bool Fail(std::string_view ip, std::string_view user);

  // Forgets the address and the user name: counts and blocks.
  void Success(std::string_view ip, std::string_view user);

  // One reaper pass: drops every record whose block is over and whose newest
  // failure is older than the window.
  void Reap();

  // The number of records of each map.
  size_t IPKeys() const;
  size_t UserKeys() const;

 private:
  struct Record {
    std::deque<MonoTime> times;            // counted failures, oldest first
    std::optional<MonoTime> blocked;       // blocked until then; nullopt: never
    MonoTime last;                         // the latest failure, for eviction
    std::list<std::string>::iterator pos;  // place in the eviction order
  };
  struct Map {
    std::unordered_map<std::string, Record> records;
    std::list<std::string> order;  // keys, least recent failure first
  };

  // The user name as a map key: itself, or the shared key of long names.
  static std::string_view UserKey(std::string_view user);
  static bool BlockedIn(const Map& m, std::string_view key, MonoTime now);
  bool record(Map& m, std::string_view key, MonoTime now, int64_t limit);
  void Remove(Map& m, std::string_view key);
  void ReapMap(Map& m, MonoTime now);

  const int64_t ip_limit_;
  const int64_t user_limit_;
  const Duration window_;
  const Duration block_for_;
  const size_t max_keys_;
  const std::shared_ptr<const Clock> clock_;
  mutable std::mutex mu_;
  Map ip_fails_;                      // guarded by mu_
  Map user_fails_;                    // guarded by mu_
  std::unique_ptr<Periodic> reaper_;  // last: stopped before the maps go
};

// A guard with the given limits and the real clock.
std::unique_ptr<BruteForce> NewBruteForce(int64_t ip_limit, int64_t user_limit, Duration window,
                                          Duration block_for);

// The server's guard: `ip_brutecount` (fallback 100), `user_brutecount`
// (fallback 100), `brute_force_time_limit` (fallback 1200 seconds) and
// `unblock_brute_ip_time` (fallback 86400 seconds), each read as an integer.
std::unique_ptr<BruteForce> NewBruteForceFromConfig(const da::Config& cfg);

}  // namespace zorvik::auth

#endif  // ZORVIK_INTERNAL_AUTH_BRUTE_H_
