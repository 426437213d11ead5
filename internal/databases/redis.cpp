/*
 * Plans, inspects and empties one Redis or Valkey server per account, run by a systemd template
 * unit and reached over a socket in the account's home. The configuration file is the only record:
 * its presence means enabled, and readRedisConf takes the password and memory limit back out of
 * the text redisConfText wrote. RedisEnable and RedisDisable only return a ChangeSet for the
 * caller to apply, whereas LoadRedisInstance and RedisFlush run commands at once. The probe list
 * and the owner hook are shared state under g_mu.
 */
#include "internal/databases/redis.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"

namespace zorvik::databases {

namespace {

constexpr std::string_view kNotInstalled =
    "redis-server / valkey-server is not installed (dnf install redis, or valkey on EL10; apt "
    "install redis-server)";
// Both bounds are allowed values. The error text in RedisEnable spells the numbers out, so change
// them together.
constexpr int64_t kMinMB = 8;
constexpr int64_t kMaxMB = 65536;
// The unit is a root-owned system file; anything larger is not ours.
constexpr size_t kUnitReadCap = 1 << 20;
// readRedisConf stops at a longer line.
constexpr size_t kConfLineCap = 64 << 10;
// One budget for the two commands of LoadRedisInstance together, not for each of them.
constexpr auto kStatusLimit = std::chrono::seconds(5);
constexpr auto kFlushLimit = std::chrono::seconds(15);

// Guards g_probes and g_owner. It is held only while they are copied or replaced, never during
// file access or a call of the hook.
std::mutex g_mu;
// In order of preference: the first pair whose server exists is used, so Redis wins over Valkey
// when /usr/bin has both.
std::vector<RedisBinaryPair> g_probes = {
    {"/usr/bin/redis-server", "/usr/bin/redis-cli"},
    {"/usr/bin/valkey-server", "/usr/bin/valkey-cli"},
    {"/usr/local/bin/redis-server", "/usr/local/bin/redis-cli"},
};
RedisConfOwnerFn g_owner;

// The part after "@" is what systemd puts in for %i in the template unit, so zorvik-redis@alice
// runs as alice with alice.conf.
std::string ServiceName(std::string_view user) { return "zorvik-redis@" + std::string(user); }

// The file's whole content, or nothing when it cannot be read (or is over
// the cap).
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::string data;
  char buf[8192];
  // The last, short read sets the fail state but still delivers bytes, hence the check of gcount.
  // A file of 10000 bytes arrives as 8192 and then 1808.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    data.append(buf, static_cast<size_t>(f.gcount()));
    if (data.size() > kUnitReadCap) return std::nullopt;
  }
  if (f.bad()) return std::nullopt;
  return data;
}

// Base64 with the URL alphabet and no padding: three bytes give four characters, a remainder of
// one gives two and of two gives three. The single byte 0xFF becomes "_w". The output has no
// spaces or quotes, so it can stand unquoted in the configuration.
std::string Base64URL(const unsigned char* in, size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    for (int s : {18, 12, 6}) out += kAlphabet[(v >> s) & 63];
  }
  return out;
}

// A run of the client against the account's socket, as the account: the
// socket path lies in the home, where a link the account planted must not
// lead a root client to another server (a system Redis without a password).
// The password goes only in the environment, which runuser -u keeps.
platform::Cmd ClientCmd(const std::string& cli, std::string_view user, const std::string& password,
                        std::string command) {
  platform::Cmd cmd;
  cmd.path = da::RunuserBin();
  // The "--" ends runuser's own options, so those that follow the client's path go to the client.
  cmd.args = {"-u", std::string(user), "--", cli};
  cmd.args.insert(cmd.args.end(),
                  {"-s", redisSocket(user), "--no-auth-warning", std::move(command)});
  cmd.extra_env = {"REDISCLI_AUTH=" + password};
  cmd.dir = "/";
  return cmd;
}

}  // namespace

// Password, used memory and keys are left out when empty; the other fields are always written. A
// non-empty password goes out in clear, so whoever serialises an instance decides who sees it.
void to_json(nlohmann::ordered_json& j, const RedisInstance& in) {
  j = nlohmann::ordered_json::object();
  j["user"] = in.User;
  j["enabled"] = in.Enabled;
  j["active"] = in.Active;
  j["socket"] = in.Socket;
  if (!in.Password.empty()) j["password"] = in.Password;
  j["maxmemory_mb"] = in.MaxMemory;
  if (!in.UsedMemory.empty()) j["used_memory"] = in.UsedMemory;
  if (!in.Keys.empty()) j["keys"] = in.Keys;
  j["conf_path"] = in.ConfPath;
}

RedisBinaryPair RedisBinaries() {
  // A configured server path wins and is returned without checking that it exists. Its client path
  // may be empty, which callers test for.
  if (std::string server = da::RedisServerBin(); !server.empty()) {
    return {server, da::RedisCliBin()};
  }
  std::vector<RedisBinaryPair> probes;
  {
    // Copies the list so the stat calls below run without the lock.
    std::lock_guard l(g_mu);
    probes = g_probes;
  }
  for (const RedisBinaryPair& p : probes) {
    struct stat st;
    if (stat(p.server.c_str(), &st) == 0) return p;
  }
  return {};
}

// Returns the previous list, so a test can put it back afterwards.
std::vector<RedisBinaryPair> SetRedisProbesForTesting(std::vector<RedisBinaryPair> probes) {
  std::lock_guard l(g_mu);
  std::swap(g_probes, probes);
  return probes;
}

std::string redisDir(std::string_view user) {
  return da::JoinPath({da::HomeRoot(), user, ".redis"});
}
// Must stay equal to the unixsocket line in redisConfText, or the client looks for the server in
// the wrong place.
std::string redisSocket(std::string_view user) { return redisDir(user) + "/redis.sock"; }
std::string redisConf(std::string_view user) {
  return da::JoinPath({da::RedisConfDir(), std::string(user) + ".conf"});
}

// Port 0 turns TCP off, leaving the socket as the only way in. Renaming a command to an empty
// string disables it; with CONFIG gone, a client that knows the password cannot raise maxmemory at
// run time. readRedisConf depends on the form of the maxmemory and requirepass lines, so change
// both functions together.
std::string redisConfText(std::string_view user, std::string_view password, int64_t maxmemory_mb) {
  const std::string dir = redisDir(user);
  return fmt::format(
      "# Managed by ZorvikPanel \u2014 per-user Redis for {}. Changes here are overwritten.\n"
      "port 0\n"
      "unixsocket {}/redis.sock\n"
      "unixsocketperm 700\n"
      "dir {}\n"
      "dbfilename dump.rdb\n"
      "save 3600 1 300 100\n"
      "appendonly no\n"
      "daemonize no\n"
      "pidfile \"\"\n"
      "logfile \"\"\n"
      "databases 16\n"
      "maxmemory {}mb\n"
      "maxmemory-policy allkeys-lru\n"
      "requirepass {}\n"
      "rename-command CONFIG \"\"\n"
      "rename-command MODULE \"\"\n"
      "rename-command DEBUG \"\"\n"
      "rename-command SLAVEOF \"\"\n"
      "rename-command REPLICAOF \"\"\n",
      user, dir, dir, maxmemory_mb, password);
}

// The text must be the same for the same server path, because RedisEnable compares it with the
// file on disk to decide on a rewrite. Type=simple needs the server in the foreground, which the
// configuration's "daemonize no" provides.
std::string redisUnit(std::string_view server) {
  return fmt::format(
      "# Managed by ZorvikPanel: per-user Redis, one instance per account.\n"
      "[Unit]\n"
      "Description=Per-user Redis for %i (ZorvikPanel)\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "User=%i\n"
      "Group=%i\n"
      "ExecStart={} {}/%i.conf\n"
      "Restart=on-failure\n"
      "RestartSec=3\n"
      "NoNewPrivileges=yes\n"
      "PrivateTmp=yes\n"
      "ProtectSystem=full\n"
      "LimitNOFILE=10032\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      server, da::RedisConfDir());
}

StoredRedisConf readRedisConf(std::string_view user) {
  StoredRedisConf out;
  std::ifstream f(redisConf(user), std::ios::binary);
  if (!f) return out;
  // Set once the file opens, so an instance counts as enabled even when its password or limit
  // cannot be read.
  out.found = true;
  std::string line;
  while (std::getline(f, line)) {
    if (line.size() > kConfLineCap) break;
    std::string_view t = TrimSpace(line);
    auto space = t.find(' ');
    std::string_view key = t.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? "" : TrimSpace(t.substr(space + 1));
    // Whole keys are compared, so maxmemory-policy is not taken for maxmemory. "maxmemory 64mb"
    // gives 64 and a value that is no number gives 0; of repeated lines the last one wins.
    if (key == "maxmemory") {
      if (rest.ends_with("mb")) rest.remove_suffix(2);
      out.maxmemory_mb = ParseInt64(rest, /*allow_plus=*/false).value_or(0);
    } else if (key == "requirepass") {
      out.password = std::string(rest);
    }
  }
  return out;
}

Result<std::string> newRedisPassword() {
  // 24 bytes divide evenly by three, so the password has 32 characters. If the random source
  // fails, TRY passes the error on and no password is made.
  unsigned char buf[24];
  TRY(auth::RandomBytes(buf, sizeof buf));
  return Base64URL(buf, sizeof buf);
}

void SetRedisConfOwner(RedisConfOwnerFn fn) {
  std::lock_guard l(g_mu);
  g_owner = std::move(fn);
}

std::string redisConfOwner(std::string_view user) {
  // Calls a copy of the hook outside the lock, so the hook may itself call SetRedisConfOwner
  // without a deadlock.
  RedisConfOwnerFn fn;
  {
    std::lock_guard l(g_mu);
    fn = g_owner;
  }
  if (fn) return fn(user);
  // Together with mode 0640 this lets the server, which runs in the account's group, read its
  // configuration while the account cannot change it.
  return "root:" + std::string(user);
}

Result<da::ChangeSet> RedisEnable(std::string_view user, int64_t maxmemory_mb, bool rotate) {
  // Checked first, because the name becomes part of file paths, a unit name and command arguments.
  if (!da::ValidUsername(user)) return Fail(Error("invalid user"));
  const RedisBinaryPair bins = RedisBinaries();
  if (bins.server.empty()) return Fail(Error(std::string(kNotInstalled)));
  if (maxmemory_mb < kMinMB || maxmemory_mb > kMaxMB) {
    return Fail(Error("memory limit must be 8-65536 MB"));
  }
  const StoredRedisConf stored = readRedisConf(user);
  std::string password = stored.password;
  // A resize keeps the stored password so that existing clients go on working. A new one is made
  // for a first setup, on request, or when the file has none.
  if (!stored.found || rotate || password.empty()) password = TRY(newRedisPassword());

  const std::string u(user);
  da::ChangeSet set;
  set.Title = "Redis for " + u;
  const std::string unit = redisUnit(bins.server);
  const std::string unit_path = da::RedisUnitPath();
  const std::optional<std::string> current = ReadSmallFile(unit_path);
  // A unit file that is missing, unreadable or over the cap counts as different and is written
  // again. The daemon-reload below is planned only in that case.
  const bool write_unit = !current || *current != unit;
  if (write_unit) set.WriteFile(unit_path, unit, 0644, "systemd unit for per-user Redis");
  // The configuration holds the password: previews show no diff of it (an
  // administrator's resize must not reveal it).
  set.WriteSecretFile(redisConf(user), redisConfText(user, password, maxmemory_mb), 0640,
                      redisConfOwner(user), "Redis configuration for " + u);

  const std::string systemctl = da::SystemctlBin();
  const std::string dir = redisDir(user);
  if (write_unit) set.Run("reload systemd units", systemctl, {"daemon-reload"});
  // With -p an existing directory is no error, but -m then leaves its mode as it is.
  set.Run("create ~/.redis owned by " + u, da::MkdirBin(), {"-p", "-m", "0700", dir});
  // The owner of the entry itself, never a link's target ("-h"; the change
  // engine's in-process chown of a home path refuses a link outright).
  set.Run("owner of ~/.redis", da::ChownBin(), {"-h", u + ":" + u, dir});
  set.Run("start and enable " + ServiceName(user), systemctl, {"enable", ServiceName(user)});
  // A restart also starts a stopped service, and it makes a running one load the new limit or
  // password.
  set.Run("(re)start " + ServiceName(user), systemctl, {"restart", ServiceName(user)});
  return set;
}

Result<da::ChangeSet> RedisDisable(std::string_view user, bool wipe) {
  if (!da::ValidUsername(user)) return Fail(Error("invalid user"));
  const std::string u(user);
  da::ChangeSet set;
  set.Title = "Disable Redis for " + u;
  set.DeleteFile(redisConf(user), "Redis configuration for " + u);
  set.Run("stop and disable " + ServiceName(user), da::SystemctlBin(),
          {"disable", "--now", ServiceName(user)});
  // Without wipe the dump stays in ~/.redis, where a later RedisEnable points the server again.
  if (wipe) {
    // After the stop, so the dump the server saves as it exits goes too; as
    // the account, so a link it put in ~/.redis only reaches its own files.
    const std::string home = da::HomeOf(user);
    // env -i drops the inherited environment, so rm sees only the variables listed here. With -f a
    // missing dump is no error.
    set.Run("Redis data of " + u, da::RunuserBin(),
            {"-u", u, "--", "/usr/bin/env", "-i", "HOME=" + home, "USER=" + u, "LOGNAME=" + u,
             "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "/bin/rm", "-f", "--",
             redisDir(user) + "/dump.rdb"});
  }
  return set;
}

// Fails only for an invalid user name. A later command that does not work just leaves its fields
// empty, so a status page can still show the rest.
Result<RedisInstance> LoadRedisInstance(const platform::CancelToken& ctx, std::string_view user) {
  if (!da::ValidUsername(user)) return Fail(Error("invalid user"));
  RedisInstance in;
  in.User = std::string(user);
  in.Socket = redisSocket(user);
  in.ConfPath = redisConf(user);
  const StoredRedisConf stored = readRedisConf(user);
  in.Enabled = stored.found;
  in.Password = stored.password;
  in.MaxMemory = stored.maxmemory_mb;
  if (!stored.found) {
    in.Active = "inactive";
    return in;
  }

  const platform::CancelToken limit = ctx.WithTimeout(kStatusLimit);
  platform::Cmd status;
  status.path = da::SystemctlBin();
  status.args = {"is-active", ServiceName(user)};
  status.separate_stderr = true;
  status.cancel = limit;
  platform::RunResult st = platform::DefaultRunner().Run(status);
  // Tests started and not ok, because "is-active" exits with an error code for a stopped unit
  // while still printing its state.
  if (st.started) in.Active = std::string(TrimSpace(st.output));

  const std::string cli = RedisBinaries().cli;
  if (cli.empty() || in.Active != "active") return in;
  platform::Cmd info = ClientCmd(cli, user, stored.password, "INFO");
  info.separate_stderr = true;
  info.cancel = limit;
  platform::RunResult res = platform::DefaultRunner().Run(info);
  if (!res.ok()) return in;
  // INFO ends its lines with CR LF; the split removes the LF and TrimSpace the CR. Only database 0
  // is reported, and Redis prints no db0 line while it is empty, so Keys then stays empty.
  for (const std::string& raw : Split(res.output, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line.starts_with("used_memory_human:")) {
      in.UsedMemory = std::string(line.substr(std::string_view("used_memory_human:").size()));
    } else if (line.starts_with("db0:")) {
      in.Keys = std::string(line.substr(4));
    }
  }
  return in;
}

Result<void> RedisFlush(const platform::CancelToken& ctx, std::string_view user) {
  const StoredRedisConf stored = readRedisConf(user);
  if (!stored.found) return Fail(Error("Redis is not enabled for this account"));
  const std::string cli = RedisBinaries().cli;
  if (cli.empty()) return Fail(Error("redis-cli / valkey-cli not found"));
  platform::Cmd cmd = ClientCmd(cli, user, stored.password, "FLUSHALL");
  cmd.cancel = ctx.WithTimeout(kFlushLimit);
  platform::RunResult res = platform::DefaultRunner().Run(cmd);
  // redis-cli can exit with 0 although the server answered with an error, so the reply itself must
  // contain OK.
  if (res.ok() && res.output.find("OK") != std::string::npos) return Ok();
  // The account's instance is set up and did not empty itself: the
  // system's fault, not the request's.
  return Fail(Error(fmt::format("FLUSHALL: {} {}", TrimSpace(res.output),
                                res.err ? res.err->message() : "<nil>"))
                  .WithId(kFault));
}

// Takes the accounts from the names of the configuration files: alice.conf gives alice. Names that
// are not valid user names are skipped, and a directory that cannot be opened gives an empty list.
std::vector<std::string> RedisUsers() {
  std::vector<std::string> out;
  DIR* d = opendir(da::RedisConfDir().c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.ends_with(".conf")) continue;
    name.remove_suffix(5);
    if (da::ValidUsername(name)) out.emplace_back(name);
  }
  closedir(d);
  // readdir returns entries in no particular order, so sorting keeps the list stable between
  // calls.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zorvik::databases
