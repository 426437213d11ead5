// Per-account Redis instances: one private server per account, listening
// only on a Unix socket in the account's home, with a password and a memory
// ceiling, run by systemd as the account from one shared template unit.
//
// This is the data-tree side: finding the executables, rendering the
// instance configuration and the unit, the change sets that enable, resize
// and disable an instance, and the direct reads (state, listing) and the
// flush. Nothing is kept between calls: every call reads the files again.
// Locations come from the path settings (home_root, redis_conf_dir,
// redis_unit_path, redis_server_bin, redis_cli_bin, systemctl_bin, mkdir_bin,
// chown_bin, runuser_bin) at the moment of use.
#ifndef ZORVIK_INTERNAL_DATABASES_REDIS_H_
#define ZORVIK_INTERNAL_DATABASES_REDIS_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/platform/process.h"

namespace zorvik::databases {

// The state of one account's instance. JSON keys in this order: user,
// enabled, active, socket, password (omitted when empty), maxmemory_mb,
// used_memory and keys (each omitted when empty), conf_path.
struct RedisInstance {
  std::string User;
  bool Enabled = false;  // the configuration file exists and opened
  std::string Active;    // "inactive" when not enabled, else systemctl's word
  std::string Socket;
  std::string Password;
  int64_t MaxMemory = 0;  // MB; 0 when the file has none
  std::string UsedMemory;
  std::string Keys;
  std::string ConfPath;
};
void to_json(nlohmann::ordered_json& j, const RedisInstance& in);

// A server executable with its client.
struct RedisBinaryPair {
  std::string server;
  std::string cli;
  bool operator==(const RedisBinaryPair&) const = default;
};

// redis_server_bin (with redis_cli_bin, possibly empty) when set; otherwise
// the first probed pair whose server path exists (its client is not
// checked); both empty when none does ("not installed").
RedisBinaryPair RedisBinaries();

// The probed pairs in order: /usr/bin/redis-server, /usr/bin/valkey-server,
// /usr/local/bin/redis-server, each with its -cli beside it. Tests replace
// the list; the previous one is returned.
std::vector<RedisBinaryPair> SetRedisProbesForTesting(std::vector<RedisBinaryPair> probes);

// The per-account names for an account `user` (not validated here).
std::string redisDir(std::string_view user);     // <home_root>/U/.redis, cleaned
std::string redisSocket(std::string_view user);  // redisDir + "/redis.sock"
std::string redisConf(std::string_view user);    // <redis_conf_dir>/U.conf

// The instance configuration (twenty lines, each ending in a line feed).
std::string redisConfText(std::string_view user, std::string_view password, int64_t maxmemory_mb);
// The template unit for the server executable `server`.
std::string redisUnit(std::string_view server);

// What readRedisConf found in an account's configuration file.
struct StoredRedisConf {
  std::string password;      // the last "requirepass" value, trimmed
  int64_t maxmemory_mb = 0;  // the last "maxmemory" value without "mb"; 0 if not a number
  bool found = false;        // the file opened
};
StoredRedisConf readRedisConf(std::string_view user);

// 24 random bytes as URL-safe base64 without padding (32 characters). Fails
// only when the random source fails.
Result<std::string> newRedisPassword();

// The owner of a configuration file, "root:" + the account by default (the
// server reads it as the account's group; the account cannot change it).
// Replaceable once at start or by tests; null restores the default.
using RedisConfOwnerFn = std::function<std::string(std::string_view user)>;
void SetRedisConfOwner(RedisConfOwnerFn fn);
std::string redisConfOwner(std::string_view user);

// The set that enables an instance or changes its limit: the unit (only when
// its text differs from the file at redis_unit_path or that file cannot be
// read) and the configuration (a secret file: it holds the password), then
// daemon-reload (only with the unit), mkdir and chown (of the entry, never a
// link's target) of the instance directory, enable and restart. The stored
// password is kept unless `rotate`, the file is missing or its password is
// empty.
// Errors: "invalid user"; the not-installed text; "memory limit must be
// 8-65536 MB"; a random-source failure.
Result<da::ChangeSet> RedisEnable(std::string_view user, int64_t maxmemory_mb, bool rotate);

// The set that disables an instance: deletes the configuration, runs
// `systemctl disable --now` (the server saves its data as it stops) and, with
// `wipe`, then removes the data file as the account (runuser, a cleared
// environment, rm -f), so root never deletes through a link the account put
// in ~/.redis. The unit and the instance directory stay.
// Errors: "invalid user".
Result<da::ChangeSet> RedisDisable(std::string_view user, bool wipe);

// The instance's state. Not enabled: "inactive" and nothing runs. Enabled:
// `systemctl is-active` and, when the client is known and the answer is
// "active", the client's INFO, both within one 5-second limit under `ctx`. A
// failed run only leaves fields empty. The client always runs as the account
// (runuser -u) with the password only in REDISCLI_AUTH.
// Errors: "invalid user".
Result<RedisInstance> LoadRedisInstance(const platform::CancelToken& ctx, std::string_view user);

// FLUSHALL through the client as the account (15 seconds under `ctx`):
// succeeds when the run succeeded and its output holds "OK". Errors: "Redis
// is not enabled for this account"; "redis-cli / valkey-cli not found";
// "FLUSHALL: <output> <run error or <nil>>" (kFault: the instance failed).
Result<void> RedisFlush(const platform::CancelToken& ctx, std::string_view user);

// The accounts with a configuration file: entries "<U>.conf" of
// redis_conf_dir whose U passes the account-name rule, in name order. A
// missing or unreadable directory gives none.
std::vector<std::string> RedisUsers();

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_REDIS_H_
