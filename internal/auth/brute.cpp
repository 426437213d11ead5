/*
 * Counts failed sign-ins in two maps, one keyed by address and one by user name, and blocks a key
 * that reaches its limit within the window. Fail adds to both maps, Blocked reads them, Success
 * erases from them, and a periodic Reap drops what has gone stale. One mutex covers both maps, and
 * the private helpers expect their caller to hold it. Within a map, the records and the order list
 * must hold the same keys, because eviction takes its victim from the front of the list.
 */
#include "internal/auth/brute.h"

#include <utility>

#include "internal/da/config.h"

namespace zorvik::auth {

// A max_keys of zero becomes 1: with zero, the first failure would find the map "full" and take
// the front of an empty list.
BruteForce::BruteForce(int64_t ip_limit, int64_t user_limit, Duration window, Duration block_for,
                       std::shared_ptr<const Clock> clock, Duration reap_every, size_t max_keys)
    : ip_limit_(ip_limit > 0 ? ip_limit : kDefaultIPLimit),
      user_limit_(user_limit > 0 ? user_limit : kDefaultUserLimit),
      window_(window > Duration::zero() ? std::min(window, kMaxDuration) : kDefaultWindow),
      block_for_(block_for > Duration::zero() ? std::min(block_for, kMaxDuration)
                                              : kDefaultBlockFor),
      max_keys_(max_keys > 0 ? max_keys : 1),
      clock_(clock ? std::move(clock) : RealClock()) {
  // Started in the body, once the mutex, clock and maps that the callback uses have been built.
  reaper_ = std::make_unique<Periodic>(reap_every, [this] { Reap(); });
}

BruteForce::~BruteForce() { reaper_.reset(); }

// The view points into the caller's buffer or the static string, so it is for immediate use;
// record copies it before storing.
std::string_view BruteForce::UserKey(std::string_view user) {
  // One byte longer than any key kept as it is, so no real name maps onto it
  // except the long names themselves.
  static const std::string kLongNames(kMaxUserKey + 1, '|');
  return user.size() > kMaxUserKey ? std::string_view(kLongNames) : user;
}

// A block that ends exactly at now no longer counts. Expired records are left for the reaper.
bool BruteForce::BlockedIn(const Map& m, std::string_view key, MonoTime now) {
  auto it = m.records.find(std::string(key));
  return it != m.records.end() && it->second.blocked && *it->second.blocked > now;
}

bool BruteForce::Blocked(std::string_view ip, std::string_view user) const {
  std::lock_guard lock(mu_);
  const MonoTime now = clock_->Monotonic();
  return BlockedIn(ip_fails_, ip, now) || BlockedIn(user_fails_, UserKey(user), now);
}

// Returns true only for the failure that reaches the limit.
bool BruteForce::record(Map& m, std::string_view key, MonoTime now, int64_t limit) {
  auto it = m.records.find(std::string(key));
  if (it == m.records.end()) {
    if (m.records.size() >= max_keys_) {
      // Full: the key with the oldest failure makes room.
      m.records.erase(m.order.front());
      m.order.pop_front();
    }
    m.order.emplace_back(key);
    it = m.records.emplace(std::string(key), Record{}).first;
    it->second.pos = std::prev(m.order.end());
  } else {
    // Splicing moves the node without invalidating pos, so the record needs no update.
    m.order.splice(m.order.end(), m.order, it->second.pos);
  }
  Record& r = it->second;
  r.last = now;
  while (!r.times.empty() && now - r.times.front() >= window_) r.times.pop_front();
  r.times.push_back(now);
  if (static_cast<int64_t>(r.times.size()) < limit) return false;
  r.blocked = now + block_for_;
  // Starting from empty, it takes a full `limit` of new failures to set the block again.
  r.times.clear();
  return true;
}

bool BruteForce::Fail(std::string_view ip, std::string_view user) {
  std::lock_guard lock(mu_);
  const MonoTime now = clock_->Monotonic();
  bool blocked = record(ip_fails_, ip, now, ip_limit_);
  // record stands left of || so that the user is counted even when the address has just been
  // blocked.
  if (!user.empty()) blocked = record(user_fails_, UserKey(user), now, user_limit_) || blocked;
  return blocked;
}

void BruteForce::Remove(Map& m, std::string_view key) {
  auto it = m.records.find(std::string(key));
  if (it == m.records.end()) return;
  // pos lives in the record, so the list entry must go before it.
  m.order.erase(it->second.pos);
  m.records.erase(it);
}

void BruteForce::Success(std::string_view ip, std::string_view user) {
  std::lock_guard lock(mu_);
  Remove(ip_fails_, ip);
  // An empty user finds nothing here, since Fail never records one.
  Remove(user_fails_, UserKey(user));
}

void BruteForce::ReapMap(Map& m, MonoTime now) {
  for (auto it = m.records.begin(); it != m.records.end();) {
    const Record& r = it->second;
    const bool block_over = !r.blocked || *r.blocked < now;
    // Reaching the limit empties times, so a blocked record without newer failures lasts exactly
    // as long as its block.
    const bool stale = r.times.empty() || now - r.times.back() > window_;
    if (block_over && stale) {
      m.order.erase(r.pos);
      it = m.records.erase(it);
    } else {
      ++it;
    }
  }
}

void BruteForce::Reap() {
  std::lock_guard lock(mu_);
  const MonoTime now = clock_->Monotonic();
  ReapMap(ip_fails_, now);
  ReapMap(user_fails_, now);
}

size_t BruteForce::IPKeys() const {
  std::lock_guard lock(mu_);
  return ip_fails_.records.size();
}

size_t BruteForce::UserKeys() const {
  std::lock_guard lock(mu_);
  return user_fails_.records.size();
}

std::unique_ptr<BruteForce> NewBruteForce(int64_t ip_limit, int64_t user_limit, Duration window,
                                          Duration block_for) {
  return std::make_unique<BruteForce>(ip_limit, user_limit, window, block_for);
}

std::unique_ptr<BruteForce> NewBruteForceFromConfig(const da::Config& cfg) {
  const auto second = std::chrono::seconds(1);
  // An address limit that is absent gives 100, but a configured 0 reaches the constructor and
  // becomes 20.
  return std::make_unique<BruteForce>(
      cfg.Int("ip_brutecount", 100), cfg.Int("user_brutecount", 100),
      ClampedDuration(cfg.Int("brute_force_time_limit", 1200), second),
      ClampedDuration(cfg.Int("unblock_brute_ip_time", 86400), second));
}

}  // namespace zorvik::auth
