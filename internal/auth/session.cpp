/*
 * Keeps signed-in sessions in one map keyed by the hash of their token, so a lookup hashes the
 * presented token first and then searches. Create draws the secrets and inserts an entry; Get
 * checks the limits and renews the entry; Update lets a callback edit part of it. Expiry is
 * settled by one test that Get and the reaper share, on monotonic times kept beside the session
 * rather than in it. Operations take the store's mutex after hashing, and hand back copies.
 */
#include "internal/auth/session.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "internal/auth/password.h"
#include "internal/base/log.h"
#include "internal/da/config.h"

namespace zorvik::auth {

void to_json(nlohmann::ordered_json& j, const Session& s) {
  j = nlohmann::ordered_json::object();
  j["ID"] = "";
  j["Username"] = s.Username;
  j["LoginAs"] = s.LoginAs;
  j["Level"] = s.Level;
  j["MaxLevel"] = s.MaxLevel;
  j["CSRF"] = "";
  j["RemoteIP"] = s.RemoteIP;
  j["UserAgent"] = s.UserAgent;
  j["Created"] = FormatRFC3339Nano(s.Created);
  j["LastSeen"] = FormatRFC3339Nano(s.LastSeen);
  j["PendingMFA"] = s.PendingMFA;
  j["ActiveDomain"] = s.ActiveDomain;
}

// OpenSSL's own SHA-256 functions, not EVP: the first EVP digest sets up the
// library's providers (some 2 MiB of its pages and heap, kept for the
// process's life), which a signed-in panel that serves plain HTTP needs for
// nothing else. Same code, same digest. Deprecated in OpenSSL 3, still there.
std::string hashID(std::string_view token) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  const bool ok = SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, token.data(), token.size()) == 1 &&
                  SHA256_Final(digest, &ctx) == 1;
  // Wiped before ok is looked at, so the throwing path leaves no token-derived state on the stack
  // either.
  OPENSSL_cleanse(&ctx, sizeof ctx);
  if (!ok) {
    // SHA-256 of a memory buffer has no failure mode short of a broken
    // library; no token may ever match then.
    throw std::runtime_error("sha-256 failed");
  }
#pragma GCC diagnostic pop
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  // High half first: the byte 0xba becomes "ba". The bytes are unsigned, so both indexes stay
  // within 0 to 15.
  for (unsigned int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

Store::Store(Duration idle, Duration absolute, std::shared_ptr<const Clock> clock,
             Duration reap_every)
    : idle_(idle > Duration::zero() ? idle : kDefaultIdle),
      absolute_(absolute > Duration::zero() ? absolute : kDefaultAbsolute),
      clock_(clock ? std::move(clock) : RealClock()) {
  // Started in the body, when the members that Reap uses are already built.
  reaper_ = std::make_unique<Periodic>(reap_every, [this] { Reap(); });
}

Store::~Store() { reaper_.reset(); }

// Takes no lock itself, so callers hold mu_. Both comparisons are strict: with a one-hour idle
// limit, exactly one hour unused still passes and one nanosecond more does not.
bool Store::Expired(const Entry& e, MonoTime now) const {
  return now - e.last_seen > idle_ || now - e.created > absolute_;
}

Result<Session> Store::Create(std::string_view username, std::string_view level,
                              std::string_view max_level, std::string_view remote_ip,
                              std::string_view user_agent) {
  // Both draws come before the entry is built, so a failure leaves the map untouched.
  std::string token = TRY(RandomToken());
  std::string csrf = TRY(RandomToken());
  Entry e;
  e.session.ID = token;
  e.session.Username = username;
  e.session.Level = level;
  e.session.MaxLevel = max_level;
  e.session.CSRF = std::move(csrf);
  e.session.RemoteIP = remote_ip;
  e.session.UserAgent = user_agent;
  e.session.Created = e.session.LastSeen = clock_->Now();
  e.created = e.last_seen = clock_->Monotonic();
  // Copied before e is moved into the map; afterwards its strings could no longer be relied on.
  Session copy = e.session;
  std::string key = hashID(token);
  std::lock_guard lock(mu_);
  sessions_.insert_or_assign(std::move(key), std::move(e));
  return copy;
}

std::optional<Session> Store::Get(std::string_view token) {
  if (token.empty()) return std::nullopt;
  const std::string key = hashID(token);
  std::lock_guard lock(mu_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  // Read under the lock, so that racing calls cannot set last_seen back to an earlier moment.
  const MonoTime now = clock_->Monotonic();
  // Must precede the renewal below, or a late request would revive an expired session.
  if (Expired(it->second, now)) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.last_seen = now;
  it->second.session.LastSeen = clock_->Now();
  return it->second.session;
}

std::optional<Session> Store::Update(std::string_view token,
                                     const std::function<void(SessionChange&)>& change) {
  const std::string key = hashID(token);
  std::lock_guard lock(mu_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  Session& s = it->second.session;
  // Filled by position, so this order must match the declaration of SessionChange; swapped strings
  // would still compile.
  SessionChange c{s.Username, s.LoginAs, s.Level, s.MaxLevel, s.PendingMFA, s.ActiveDomain};
  // Runs on the copy with mu_ held. If it throws, the stored session is unchanged, because the
  // write-back comes after it.
  change(c);
  s.Username = std::move(c.Username);
  s.LoginAs = std::move(c.LoginAs);
  s.Level = std::move(c.Level);
  s.MaxLevel = std::move(c.MaxLevel);
  s.PendingMFA = c.PendingMFA;
  s.ActiveDomain = std::move(c.ActiveDomain);
  return s;
}

void Store::Delete(std::string_view token) {
  const std::string key = hashID(token);
  std::lock_guard lock(mu_);
  sessions_.erase(key);
}

size_t Store::DeleteOthers(std::string_view username, std::string_view keep) {
  // An empty keep stays empty instead of being hashed, which the loop reads as "spare none".
  const std::string keep_key = keep.empty() ? std::string() : hashID(keep);
  std::lock_guard lock(mu_);
  size_t removed = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.session.Username == username && (keep_key.empty() || it->first != keep_key)) {
      // erase returns the next element, so the loop must not advance again.
      it = sessions_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

std::vector<Session> Store::List(std::string_view username) const {
  std::vector<Session> out;
  std::lock_guard lock(mu_);
  for (const auto& [key, e] : sessions_) {
    if (e.session.Username != username) continue;
    // The secrets are cleared in a copy; the stored session needs its own. Limits are not checked
    // here, so an expired session is listed until Get or Reap removes it.
    Session s = e.session;
    s.ID.clear();
    s.CSRF.clear();
    out.push_back(std::move(s));
  }
  return out;
}

void Store::Reap() {
  std::lock_guard lock(mu_);
  const MonoTime now = clock_->Monotonic();
  std::erase_if(sessions_, [&](const auto& kv) { return Expired(kv.second, now); });
}

size_t Store::Len() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::unique_ptr<Store> NewStore(Duration idle, Duration absolute) {
  return std::make_unique<Store>(idle, absolute);
}

std::unique_ptr<Store> NewStoreFromConfig(const da::Config& cfg) {
  // A limit of zero or less would be replaced by kDefaultIdle in the constructor.
  return std::make_unique<Store>(
      ClampedDuration(cfg.Int("session_minutes", 60), std::chrono::minutes(1)),
      std::chrono::hours(12));
}

}  // namespace zorvik::auth
