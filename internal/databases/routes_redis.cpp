/*
 * Answers the Redis routes on top of the functions in redis.h: a handler reads its input, checks
 * what its route requires and replies in JSON. Enable, disable and the administrator's resize
 * change nothing themselves; they pass planAndCommit a callback that builds the change set. Enable
 * and resize both plan with RedisEnable and differ in where the limit comes from, the stored or
 * default one against the request's. Flush has no change set, so it runs through a JobStep, which
 * must answer dry runs and refusals before the command is sent.
 */
#include "internal/databases/routes_redis.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/databases/redis.h"
#include "internal/databases/routes.h"
#include "internal/databases/routes_mysql_steps.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/routes_access.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::databases {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

namespace {

constexpr size_t kBodyLimit = 1024;

bool redisAllowed(const Server& s, const da::Account& account) {
  return httpapi::featureAllowed(s, account, "redis");
}

}  // namespace

// A value below 8 is replaced by 64, not raised to 8: 4 gives 64, while 8 and 96 stand. A value
// that is too large passes through here and is refused when RedisEnable plans with it.
int64_t redisDefaultMB(const Server& s) {
  int64_t mb = s.Config()->cfg.Int("redis_maxmemory_mb", 64);
  return mb < 8 ? 64 : mb;
}

void handleRedisGet(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const RedisBinaryPair bins = RedisBinaries();
  RequestContext ctx(r);
  auto in = LoadRedisInstance(ctx.token(), account.Username);
  if (!in) {
    httpapi::writeError(w, 500, "internal", in.error().message());
    return;
  }
  // 0 stands for no stored limit. Only the answer is filled in; nothing is written back.
  if (in->MaxMemory == 0) in->MaxMemory = redisDefaultMB(s);
  ordered_json out = ordered_json::object();
  // Reported, not enforced, so an owner whose feature was withdrawn still sees the instance.
  out["allowed"] = redisAllowed(s, account);
  out["installed"] = !bins.server.empty();
  out["server"] = bins.server;
  out["instance"] = *in;
  httpapi::writeJSON(w, 200, out);
}

void handleRedisEnable(Server& s, ResponseWriter& w, Request& r) {
  bool rotate = false;
  if (!httpapi::readJSON(w, r, BodyFields().Add("rotate", &rotate), kBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  if (!redisAllowed(s, account)) {
    httpapi::writeError(w, 403, "feature", "Redis is not enabled for this account");
    return;
  }
  httpapi::planAndCommit(s, w, r, "redis_enable", [&]() -> Result<da::ChangeSet> {
    // The stored limit, so re-enabling keeps one an administrator set.
    int64_t mb = readRedisConf(account.Username).maxmemory_mb;
    // A first enable has no stored limit and takes the default.
    if (mb <= 0) mb = redisDefaultMB(s);
    return RedisEnable(account.Username, mb, rotate);
  });
}

void handleRedisDisable(Server& s, ResponseWriter& w, Request& r) {
  bool wipe = false;
  if (!httpapi::readJSON(w, r, BodyFields().Add("wipe", &wipe), kBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(s, w, r, "redis_disable",
                         [&] { return RedisDisable(account.Username, wipe); });
}

void handleRedisFlush(Server& s, ResponseWriter& w, Request& r) {
  httpapi::JobStep step(s, r, {.layout = httpapi::PreviewLayout::kTitleFirst});
  // True means the reply is already written, either the preview or a refusal. This has to come
  // before RedisFlush, or a dry run would empty the instance.
  if (step.Answered(w, [] {
        da::PreviewItem change;
        change.Kind = "command";
        change.Target = "FLUSHALL";
        change.Why = "deletes every key in every database of your Redis";
        return httpapi::JobPreview{"Empty Redis", {change}};
      })) {
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  RequestContext ctx(r);
  // A failure returns before step.Done, so no audit record claims a flush that did not happen.
  if (auto ok = RedisFlush(ctx.token(), account.Username); !ok) {
    httpapi::WriteErrorOf(s.log(), w, r, ok.error());
    return;
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Redis emptied";
  out["changes"] = ordered_json::array();
  step.Done(w, "redis_flush", {{"user", account.Username}, {"ip", step.ip()}}, out);
}

void handleRedisAdmin(Server& s, ResponseWriter& w, Request& r) {
  const RedisBinaryPair bins = RedisBinaries();
  const std::vector<std::string> users = RedisUsers();
  RequestContext ctx(r);

  // Each reading has its own 5-second limit; a few at a time keeps hundreds
  // of running instances within the request's limits. Results keep the
  // listing's order.
  std::vector<std::optional<RedisInstance>> found(users.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // fetch_add gives each index to exactly one worker, so the slots of found need no lock. With
    // 20 users, eight workers start on 0 to 7 and whoever finishes first takes 8. Each worker
    // stops at its first index past the end.
    for (size_t i; (i = next.fetch_add(1)) < users.size();) {
      auto in = LoadRedisInstance(ctx.token(), users[i]);
      // A failed reading leaves its slot empty; that account is missing from the list and the rest
      // is still shown.
      if (in) found[i] = std::move(*in);
    }
  };
  const size_t n = std::min<size_t>(users.size(), kRedisAdminParallel);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) threads.emplace_back(worker);
  // The workers use this function's locals by reference, so all must have ended before found is
  // read or the function returns.
  for (std::thread& t : threads) t.join();

  ordered_json list = ordered_json::array();
  for (std::optional<RedisInstance>& in : found) {
    if (!in) continue;
    in->Password.clear();
    list.push_back(*in);
  }
  ordered_json out = ordered_json::object();
  out["server"] = bins.server;
  out["cli"] = bins.cli;
  out["instances"] = std::move(list);
  out["default_mb"] = redisDefaultMB(s);
  out["policy"] = httpapi::featurePolicy(s, "redis");
  httpapi::writeJSON(w, 200, out);
}

void handleRedisAdminSet(Server& s, ResponseWriter& w, Request& r) {
  int64_t mb = 0;
  if (!httpapi::readJSON(w, r, BodyFields().Add("maxmemory_mb", &mb), kBodyLimit)) return;
  const std::string user = r.PathValue("user");
  auto account = da::LoadAccount(s.root(), user);
  if (!account) {
    httpapi::writeError(w, 404, "not_found", "no such account");
    return;
  }
  // RedisEnable also serves a first enable, so without this check a resize would create an
  // instance the account never asked for.
  if (!readRedisConf(account->Username).found) {
    httpapi::writeError(w, 409, "not_enabled", account->Username + " has not enabled Redis");
    return;
  }
  // mb is not checked here: a missing field stays 0 and the planning refuses it as out of range.
  // The final false keeps the password.
  httpapi::planAndCommit(s, w, r, "redis_admin_set",
                         [&] { return RedisEnable(account->Username, mb, false); });
}

}  // namespace zorvik::databases
