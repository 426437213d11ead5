// The session store: every signed-in browser login of the running panel, in
// memory only (a restart signs everybody out).
//
// Sessions are kept under the SHA-256 of their token, never under the token
// itself, and are never handed out: every operation returns a copy, and every
// change of a stored session after Create goes through Update under the
// store's one lock. A reaper thread removes expired sessions every minute.
#ifndef ZORVIK_INTERNAL_AUTH_SESSION_H_
#define ZORVIK_INTERNAL_AUTH_SESSION_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/auth/clock.h"
#include "internal/base/result.h"

namespace zorvik::da {
class Config;
}

namespace zorvik::auth {

// One login. Times are wall-clock values, kept for display; expiry is judged
// on the monotonic clock.
struct Session {
  std::string ID;        // the token; only in memory, never returned by List
  std::string Username;  // the account the session acts as
  std::string LoginAs;   // while acting as another account: who signed in
  std::string Level;     // "user", "reseller" or "admin"
  std::string MaxLevel;  // the highest level it may switch to
  std::string CSRF;      // the anti-forgery token; never returned by List
  std::string RemoteIP;
  std::string UserAgent;
  WallTime Created;
  WallTime LastSeen;  // the last successful Get
  bool PendingMFA = false;
  std::string ActiveDomain;

  bool operator==(const Session&) const = default;
};

// The fields of a stored session that Update may change.
struct SessionChange {
  std::string Username;
  std::string LoginAs;
  std::string Level;
  std::string MaxLevel;
  bool PendingMFA = false;
  std::string ActiveDomain;
};

// The JSON object of a session in the session list: the field names in
// declaration order, "ID" and "CSRF" always "" (a token is never written),
// times as RFC 3339 with up to nine fractional digits in the local zone.
void to_json(nlohmann::ordered_json& j, const Session& s);

// The SHA-256 of the token as 64 lower-case hexadecimal digits.
std::string hashID(std::string_view token);

class Store {
 public:
  static constexpr Duration kDefaultIdle = std::chrono::hours(1);
  static constexpr Duration kDefaultAbsolute = std::chrono::hours(12);
  static constexpr Duration kReapInterval = std::chrono::seconds(60);

  // An idle limit of zero or less becomes 1 hour, an absolute limit of zero or
  // less 12 hours. Starts the reaper, which runs every `reap_every` until the
  // store is destroyed. `clock` nullptr means RealClock().
  Store(Duration idle, Duration absolute, std::shared_ptr<const Clock> clock = nullptr,
        Duration reap_every = kReapInterval);
  // Stops the reaper promptly and drops every session.
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Duration idle() const { return idle_; }
  Duration absolute() const { return absolute_; }

  // Draws the token, then the CSRF token (RandomToken), and stores a new
  // session with Created = LastSeen = now. Fails only when the random source
  // fails; then nothing is stored.
  Result<Session> Create(std::string_view username, std::string_view level,
                         std::string_view max_level, std::string_view remote_ip,
                         std::string_view user_agent);

  // The live session of the token with LastSeen renewed to now. An empty or
  // unknown token gives nullopt; an expired session is removed and gives
  // nullopt.
  std::optional<Session> Get(std::string_view token);

  // Applies `change` to the stored session under the lock and returns a copy of
  // the changed session; nullopt (nothing changed) for an unknown token.
  // Neither checks the limits nor renews LastSeen. `change` sees the session's
  // current values and must not call into the store.
  std::optional<Session> Update(std::string_view token,
                                const std::function<void(SessionChange&)>& change);

  // Removes the token's session; nothing happens for an unknown token.
  void Delete(std::string_view token);

  // Removes every session whose Username equals `username`, except the one of
  // `keep` (an empty `keep` keeps none); returns how many were removed.
  size_t DeleteOthers(std::string_view username, std::string_view keep);

  // Copies of every session whose Username equals `username`, ID and CSRF
  // emptied, in no particular order.
  std::vector<Session> List(std::string_view username) const;

  // One reaper pass: removes every expired session now.
  void Reap();

  // The number of stored sessions.
  size_t Len() const;

 private:
  struct Entry {
    Session session;
    MonoTime created;
    MonoTime last_seen;
  };

  bool Expired(const Entry& e, MonoTime now) const;

  const Duration idle_;
  const Duration absolute_;
  const std::shared_ptr<const Clock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> sessions_;  // by hashID, guarded by mu_
  std::unique_ptr<Periodic> reaper_;                 // last: stopped before the map goes
};

// A store with the given limits and the real clock.
std::unique_ptr<Store> NewStore(Duration idle, Duration absolute);

// The server's store: the idle limit is the configuration's `session_minutes`
// (integer, fallback 60) minutes, the absolute limit 12 hours.
std::unique_ptr<Store> NewStoreFromConfig(const da::Config& cfg);

}  // namespace zorvik::auth

#endif  // ZORVIK_INTERNAL_AUTH_SESSION_H_
