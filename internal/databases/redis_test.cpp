// Redis instances: detection, the generated files, the change sets and the
// reads, with fake executables and a fake process runner.
#include "internal/databases/redis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::databases {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Points the path settings and the probe list into a temporary directory, so detection and the
// stored files depend only on what a test creates there. The tests on this fixture build change
// sets and compare them without applying them, so no unit is installed and no server starts. The
// tool paths are left at their defaults, which is why the expected command lines name
// /usr/bin/systemctl or /bin/mkdir.
class RedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are shared by the whole process, so the reset comes first; otherwise a value
    // left by an earlier test could remain next to the three set here.
    da::ResetPathSettingsForTesting();
    da::SetPathSettings({{"home_root", dir_.Path("home")},
                         {"redis_conf_dir", dir_.Path("etc/redis")},
                         {"redis_unit_path", dir_.Path("etc/systemd/zorvik-redis@.service")}});
    // Only the configuration directory is made. The unit file is absent at the start, and
    // RedisEnable treats a unit it cannot read as one that has to be written.
    dir_.MkdirAll("etc/redis");
    // The order is part of what is tested, since the first pair whose server exists wins. None of
    // the files exists until a test calls Fake. The replaced list is kept so that TearDown can put
    // it back.
    saved_probes_ = SetRedisProbesForTesting({
        {dir_.Path("bin/redis-server"), dir_.Path("bin/redis-cli")},
        {dir_.Path("bin/valkey-server"), dir_.Path("bin/valkey-cli")},
        {dir_.Path("local/redis-server"), dir_.Path("local/redis-cli")},
    });
  }
  void TearDown() override {
    SetRedisProbesForTesting(saved_probes_);
    da::ResetPathSettingsForTesting();
  }

  // Creates an executable file and returns its full path. Its content does not matter: detection
  // looks at whether the server path exists, and the script is not run.
  std::string Fake(const std::string& rel) { return dir_.WriteFile(rel, "#!/bin/sh\n", 0755); }
  // Writes where redisConf(user) points under the directory chosen in SetUp. A test that moves
  // redis_conf_dir would no longer read what is stored here.
  void StoreConf(const std::string& user, const std::string& text) {
    dir_.WriteFile("etc/redis/" + user + ".conf", text, 0640);
  }

  testing::TempDir dir_;
  std::vector<RedisBinaryPair> saved_probes_;
};

TEST_F(RedisTest, ConfigurationAndUnitAreByteForByte) {
  // The trailing slash on home_root is deliberate: the paths below must come out without a double
  // slash. The functions called here only build text, so neither directory has to exist.
  da::SetPathSettings({{"home_root", "/srv/homes/"}, {"redis_conf_dir", "/etc/zorvik/redis"}});
  EXPECT_EQ(redisDir("alice"), "/srv/homes/alice/.redis");
  EXPECT_EQ(redisSocket("alice"), "/srv/homes/alice/.redis/redis.sock");
  EXPECT_EQ(redisConf("alice"), "/etc/zorvik/redis/alice.conf");
  // The limit 96 becomes "maxmemory 96mb". That line and requirepass are the two that
  // readRedisConf parses back, so a change in their form has to be matched there. Port 0 turns TCP
  // off and leaves only the socket; renaming a command to an empty name removes it.
  EXPECT_EQ(redisConfText("alice", "pw-123", 96),
            "# Managed by ZorvikPanel \xE2\x80\x94 per-user Redis for alice. Changes here are "
            "overwritten.\n"
            "port 0\n"
            "unixsocket /srv/homes/alice/.redis/redis.sock\n"
            "unixsocketperm 700\n"
            "dir /srv/homes/alice/.redis\n"
            "dbfilename dump.rdb\n"
            "save 3600 1 300 100\n"
            "appendonly no\n"
            "daemonize no\n"
            "pidfile \"\"\n"
            "logfile \"\"\n"
            "databases 16\n"
            "maxmemory 96mb\n"
            "maxmemory-policy allkeys-lru\n"
            "requirepass pw-123\n"
            "rename-command CONFIG \"\"\n"
            "rename-command MODULE \"\"\n"
            "rename-command DEBUG \"\"\n"
            "rename-command SLAVEOF \"\"\n"
            "rename-command REPLICAOF \"\"\n");
  // systemd replaces %i with the instance name, so one unit serves all accounts:
  // zorvik-redis@alice runs as alice and reads /etc/zorvik/redis/alice.conf. Type=simple goes with
  // "daemonize no" in the configuration, because systemd has to watch the process it started
  // itself.
  EXPECT_EQ(redisUnit("/usr/bin/valkey-server"),
            "# Managed by ZorvikPanel: per-user Redis, one instance per account.\n"
            "[Unit]\n"
            "Description=Per-user Redis for %i (ZorvikPanel)\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "User=%i\n"
            "Group=%i\n"
            "ExecStart=/usr/bin/valkey-server /etc/zorvik/redis/%i.conf\n"
            "Restart=on-failure\n"
            "RestartSec=3\n"
            "NoNewPrivileges=yes\n"
            "PrivateTmp=yes\n"
            "ProtectSystem=full\n"
            "LimitNOFILE=10032\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST_F(RedisTest, BinariesFromSettingsOrTheFirstProbedServer) {
  EXPECT_EQ(RedisBinaries(), (RedisBinaryPair{}));  // none installed

  // Valkey's server alone: its client is not checked.
  Fake("bin/valkey-server");
  // Both the second and the third probe now exist, so the result below shows that list order
  // decides.
  Fake("local/redis-server");
  EXPECT_EQ(RedisBinaries(),
            (RedisBinaryPair{dir_.Path("bin/valkey-server"), dir_.Path("bin/valkey-cli")}));
  // The first probe wins as soon as its file appears, though it was created last: nothing is
  // remembered from the calls above.
  Fake("bin/redis-server");
  EXPECT_EQ(RedisBinaries().server, dir_.Path("bin/redis-server"));

  // A client setting alone has no effect; with the server setting the pair
  // stands as set, an empty client included.
  da::SetPathSetting("redis_cli_bin", "/opt/cli");
  EXPECT_EQ(RedisBinaries().server, dir_.Path("bin/redis-server"));
  da::SetPathSetting("redis_cli_bin", "");
  da::SetPathSetting("redis_server_bin", "/opt/missing-server");
  // The configured server is returned although the file does not exist, and although
  // bin/redis-server would be found by probing.
  EXPECT_EQ(RedisBinaries(), (RedisBinaryPair{"/opt/missing-server", ""}));
}

// The keyword must be a whole word, so "maxmemory-policy 5" gives no limit. Only a lower-case "mb"
// is removed: "128mb" gives 128, while "128MB" is not a number and gives 0. Trimming affects the
// ends of a value only, so "p w" keeps its inner space.
TEST_F(RedisTest, ReadsTheStoredPasswordAndLimit) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    std::string password;
    int64_t mb;
    bool found;
  } cases[] = {
      {"no file", nullptr, "", 0, false},
      {"no keywords", "# nothing\nport 0\n", "", 0, true},
      {"generated", "maxmemory 128mb\nrequirepass abc\n", "abc", 128, true},
      {"capital suffix", "maxmemory 128MB\n", "", 0, true},
      {"no suffix", "maxmemory 77\n", "", 77, true},
      {"not a number", "maxmemory lots\n", "", 0, true},
      {"trimmed", "  requirepass   p w  \r\n\tmaxmemory  9mb \n", "p w", 9, true},
      {"later wins", "requirepass a\nmaxmemory 8mb\nrequirepass b\nmaxmemory 16mb\n", "b", 16,
       true},
      {"empty password", "requirepass\n", "", 0, true},
      {"keyword must be whole", "requirepassX y\nmaxmemory-policy 5\n", "", 0, true},
  };
  for (const Case& c : cases) {
    // Removes the file of the previous case, so that a case without text sees no file wherever it
    // stands in the table. The call simply fails when there is nothing to remove.
    std::remove(redisConf("alice").c_str());
    if (c.text) StoreConf("alice", c.text);
    StoredRedisConf got = readRedisConf("alice");
    EXPECT_EQ(got.password, c.password) << c.name;
    EXPECT_EQ(got.maxmemory_mb, c.mb) << c.name;
    EXPECT_EQ(got.found, c.found) << c.name;
  }
}

// 24 bytes are 192 bits, and at 6 bits a character that makes 32 characters with no padding. The
// alphabet has no space, quote or line break, so the value can stand unquoted on the requirepass
// line.
TEST_F(RedisTest, NewPasswordsAre32URLSafeCharacters) {
  auto a = newRedisPassword();
  auto b = newRedisPassword();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(
      a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
}

TEST_F(RedisTest, EnableRefusals) {
  // The accepted rows need a server to be found; without it they would end in the not-installed
  // error.
  Fake("bin/redis-server");
  struct Case {
    const char* user;
    int64_t mb;
    const char* err;  // "" accepted
  } cases[] = {
      {"Alice", 64, "invalid user"},
      {"../etc", 64, "invalid user"},
      {"alice", 7, "memory limit must be 8-65536 MB"},
      {"alice", 65537, "memory limit must be 8-65536 MB"},
      {"alice", 0, "memory limit must be 8-65536 MB"},
      {"alice", 8, ""},
      {"alice", 65536, ""},
  };
  for (const Case& c : cases) {
    auto set = RedisEnable(c.user, c.mb, false);
    if (*c.err) {
      ASSERT_FALSE(set) << c.user << " " << c.mb;
      EXPECT_EQ(set.error().message(), c.err);
    } else {
      // The message is evaluated only when the expectation fails, so error() is not called on a
      // result that holds a set.
      EXPECT_TRUE(set) << c.mb << ": " << set.error().message();
    }
  }
  // Takes away the only server. The name and the limit in the next call are valid, which leaves
  // the missing executable as the one reason to refuse.
  std::remove(dir_.Path("bin/redis-server").c_str());
  auto set = RedisEnable("alice", 64, false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "redis-server / valkey-server is not installed (dnf install redis, or valkey on EL10; "
            "apt install redis-server)");
}

TEST_F(RedisTest, FirstEnableWritesUnitAndConfigurationThenStarts) {
  const std::string server = Fake("bin/redis-server");
  auto set = RedisEnable("alice", 64, false);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Redis for alice");
  // Must stop the test on a mismatch, since the references below index into Files.
  ASSERT_EQ(set->Files.size(), 2u);
  const da::FileChange& unit = set->Files[0];
  EXPECT_EQ(unit.Path, da::RedisUnitPath());
  EXPECT_EQ(unit.Data, redisUnit(server));
  EXPECT_EQ(unit.Mode, 0644u);
  EXPECT_EQ(unit.Owner, "");
  EXPECT_EQ(unit.Why, "systemd unit for per-user Redis");
  const da::FileChange& conf = set->Files[1];
  EXPECT_EQ(conf.Path, redisConf("alice"));
  EXPECT_EQ(conf.Mode, 0640u);
  // The server runs as alice and reads the file through its group. With mode 0640 and root as
  // owner, the account can read its password but cannot change its limits.
  EXPECT_EQ(conf.Owner, "root:alice");
  EXPECT_EQ(conf.Why, "Redis configuration for alice");
  EXPECT_TRUE(conf.Secret);
  EXPECT_THAT(conf.Data, HasSubstr("maxmemory 64mb\n"));

  const std::string dir = dir_.Path("home/alice/.redis");
  std::vector<std::string> lines, whys;
  for (const da::Command& c : set->Cmds) {
    lines.push_back(c.Line());
    whys.push_back(c.Why);
  }
  // The order matters. systemd must reload before it can enable a new unit, and the directory must
  // exist and belong to alice before the server, running as alice, creates its socket there. The
  // last command is restart rather than start because it also makes a running server read a
  // changed configuration.
  EXPECT_THAT(lines, ElementsAre("/usr/bin/systemctl daemon-reload", "/bin/mkdir -p -m 0700 " + dir,
                                 "/bin/chown -h alice:alice " + dir,
                                 "/usr/bin/systemctl enable zorvik-redis@alice",
                                 "/usr/bin/systemctl restart zorvik-redis@alice"));
  EXPECT_THAT(whys, ElementsAre("reload systemd units", "create ~/.redis owned by alice",
                                "owner of ~/.redis", "start and enable zorvik-redis@alice",
                                "(re)start zorvik-redis@alice"));

  // The configured chown, told not to follow a link.
  da::SetPathSetting("chown_bin", "/usr/bin/chown");
  // Held in a variable of its own, because `conf` still refers into `set` and is read again below.
  auto other = RedisEnable("alice", 64, false);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Cmds[2].Line(), "/usr/bin/chown -h alice:alice " + dir);

  // The preview never carries the password (an administrator resizes too).
  const std::string made = conf.Data.substr(conf.Data.find("requirepass ") + 12, 32);
  nlohmann::ordered_json preview = set->Preview();
  EXPECT_THAT(preview.dump(), Not(HasSubstr(made)));
}

TEST_F(RedisTest, PasswordKeptUnlessRotatedOrMissing) {
  Fake("bin/redis-server");
  // Takes the last file because the configuration comes after the unit when both are present. The
  // value runs from 12 characters past the keyword to the line end: for "requirepass
  // kept-password" the line end lies 25 past the start, and 25 - 12 gives the 13 characters of the
  // password.
  auto password_of = [](const da::ChangeSet& set) {
    const std::string& data = set.Files.back().Data;
    auto pos = data.find("requirepass ");
    return data.substr(pos + 12, data.find('\n', pos) - pos - 12);
  };
  StoreConf("alice", redisConfText("alice", "kept-password", 64));
  auto same = RedisEnable("alice", 128, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(password_of(*same), "kept-password");
  EXPECT_THAT(same->Files.back().Data, HasSubstr("maxmemory 128mb\n"));

  auto rotated = RedisEnable("alice", 128, true);
  ASSERT_TRUE(rotated);
  EXPECT_NE(password_of(*rotated), "kept-password");
  EXPECT_EQ(password_of(*rotated).size(), 32u);
  // A running server knows only the password it started with, so a rotation has to end in a
  // restart too.
  EXPECT_EQ(rotated->Cmds.back().Args, (std::vector<std::string>{"restart", "zorvik-redis@alice"}));

  // Covers both ways of having no password: no requirepass line, and one without a value. Carrying
  // an empty value over would leave the server open without authentication, so a new password is
  // made.
  for (const char* stored : {"maxmemory 64mb\n", "requirepass \nmaxmemory 64mb\n"}) {
    StoreConf("alice", stored);
    auto fresh = RedisEnable("alice", 64, false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(password_of(*fresh).size(), 32u) << stored;
  }
}

TEST_F(RedisTest, UnitRewrittenOnlyWhenItsTextChanges) {
  const std::string redis = Fake("bin/redis-server");
  // Stores exactly what would be rendered for this server, so the comparison finds no difference
  // and the set holds the configuration alone.
  dir_.WriteFile("etc/systemd/zorvik-redis@.service", redisUnit(redis));
  auto set = RedisEnable("alice", 64, false);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_EQ(set->Files[0].Path, redisConf("alice"));
  for (const da::Command& c : set->Cmds) EXPECT_NE(c.Args.front(), "daemon-reload");

  // Switched to Valkey: the unit names the new server and the units reload.
  std::remove(redis.c_str());
  // Building a set writes nothing, so the unit on disk still names the Redis server. With that
  // file gone, detection falls to the second probe and the rendered text differs.
  const std::string valkey = Fake("bin/valkey-server");
  set = RedisEnable("alice", 64, false);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_EQ(set->Files[0].Data, redisUnit(valkey));
  EXPECT_EQ(set->Cmds.front().Args, (std::vector<std::string>{"daemon-reload"}));

  // The server setting wins over detection and names the ExecStart line.
  da::SetPathSetting("redis_server_bin", "/opt/redis/bin/redis-server");
  set = RedisEnable("alice", 64, false);
  ASSERT_TRUE(set);
  // The leading line feed ties the match to the start of a line, and the text up to the closing
  // one must match in full.
  EXPECT_THAT(set->Files[0].Data, HasSubstr("\nExecStart=/opt/redis/bin/redis-server " +
                                            dir_.Path("etc/redis") + "/%i.conf\n"));
}

TEST_F(RedisTest, DisableStopsThenWipesAsTheAccount) {
  EXPECT_EQ(RedisDisable("no/such", false).error().message(), "invalid user");
  // No configuration was stored for alice. The set is built all the same, with the deletion and
  // the stop in it.
  auto keep = RedisDisable("alice", false);
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->Title, "Disable Redis for alice");
  ASSERT_EQ(keep->Files.size(), 1u);
  EXPECT_TRUE(keep->Files[0].Delete);
  EXPECT_EQ(keep->Files[0].Path, redisConf("alice"));
  EXPECT_EQ(keep->Files[0].Why, "Redis configuration for alice");
  ASSERT_EQ(keep->Cmds.size(), 1u);
  EXPECT_EQ(keep->Cmds[0].Line(), "/usr/bin/systemctl disable --now zorvik-redis@alice");
  EXPECT_EQ(keep->Cmds[0].Why, "stop and disable zorvik-redis@alice");

  auto wipe = RedisDisable("alice", true);
  ASSERT_TRUE(wipe);
  ASSERT_EQ(wipe->Files.size(), 1u);  // root deletes nothing in the home
  ASSERT_EQ(wipe->Cmds.size(), 2u);
  // The stop must come first: the server saves its data as it ends, so a file removed earlier
  // would be written again.
  EXPECT_EQ(wipe->Cmds[0].Args.front(), "disable");
  const std::string home = dir_.Path("home/alice");
  EXPECT_EQ(wipe->Cmds[1].Path, "/usr/sbin/runuser");
  // `env -i` drops the inherited environment and only the listed variables reach rm. The first
  // "--" ends the options of runuser, the second those of rm.
  EXPECT_EQ(
      wipe->Cmds[1].Args,
      (std::vector<std::string>{"-u", "alice", "--", "/usr/bin/env", "-i", "HOME=" + home,
                                "USER=alice", "LOGNAME=alice", "PATH=/usr/local/bin:/usr/bin:/bin",
                                "LANG=C.UTF-8", "/bin/rm", "-f", "--", home + "/.redis/dump.rdb"}));
  EXPECT_EQ(wipe->Cmds[1].Why, "Redis data of alice");
}

TEST_F(RedisTest, ListsAccountsWithAConfiguration) {
  EXPECT_TRUE(RedisUsers().empty());
  // Two names survive. README has capitals, the 34-character name is too long, and the last two
  // kinds of file do not end in ".conf". Writing bob before alice shows that the result is sorted.
  for (const char* name : {"bob.conf", "alice.conf", "README.conf", "carol.conf.bak",
                           "a234567890123456789012345678901234.conf", "dave.cnf"}) {
    dir_.WriteFile(std::string("etc/redis/") + name, "");
  }
  EXPECT_THAT(RedisUsers(), ElementsAre("alice", "bob"));
  da::SetPathSetting("redis_conf_dir", dir_.Path("missing"));
  EXPECT_TRUE(RedisUsers().empty());
}

// The reads against a fake runner: what runs, with what, and what is read.
class RedisRunTest : public RedisTest {
 protected:
  // The base must run first, because it resets the path settings and would discard the systemctl
  // path set here. That path lets the fake runner tell systemctl from the client, which is started
  // through runuser.
  void SetUp() override {
    RedisTest::SetUp();
    da::SetPathSetting("systemctl_bin", "/fake/systemctl");
    Fake("bin/redis-server");
  }
  // Answers is-active with `active_`, the client with `client_`.
  platform::FakeRunner runner_{[this](const platform::Cmd& c) {
    // The answers are read from the members at each call, so a test can change them between two
    // reads. It also means they may be declared after the runner, as nothing is called while the
    // fixture is being built.
    if (c.path == "/fake/systemctl") return platform::FakeRunner::Exit(active_code_, active_);
    return client_;
  }};
  // Declared after runner_ and therefore destroyed before it, so the runner outlives the object
  // that refers to it.
  platform::ScopedRunner scoped_{&runner_};
  // Ends in a line feed as systemctl's output does; the tests expect the bare word, so the reader
  // has to trim it.
  std::string active_ = "active\n";
  int active_code_ = 0;
  platform::RunResult client_ = platform::FakeRunner::Exit(0, "");
  platform::CancelToken ctx_;
};

TEST_F(RedisRunTest, NotEnabledRunsNothing) {
  auto in = LoadRedisInstance(ctx_, "alice");
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->Enabled);
  EXPECT_EQ(in->Active, "inactive");
  EXPECT_EQ(in->MaxMemory, 0);
  EXPECT_EQ(in->Socket, dir_.Path("home/alice/.redis/redis.sock"));
  EXPECT_EQ(in->ConfPath, redisConf("alice"));
  EXPECT_TRUE(runner_.Commands().empty());
  // An ordered_json keeps insertion order, so comparing the text checks the order of the keys as
  // well as the absence of password, used_memory and keys.
  EXPECT_EQ(nlohmann::ordered_json(*in).dump(),
            R"({"user":"alice","enabled":false,"active":"inactive","socket":")" + in->Socket +
                R"(","maxmemory_mb":0,"conf_path":")" + in->ConfPath + R"("})");
  EXPECT_EQ(LoadRedisInstance(ctx_, "Alice").error().message(), "invalid user");
}

TEST_F(RedisRunTest, RunningInstanceReadsInfoWithThePasswordInTheEnvironment) {
  StoreConf("alice", redisConfText("alice", "s3cret", 128));
  client_ = platform::FakeRunner::Exit(
      0,
      "# Memory\r\nused_memory:1000\r\nused_memory_human:1.02M\r\n# Keyspace\r\n"
      "db0:keys=3,expires=0,avg_ttl=0\r\ndb1:keys=9,expires=0,avg_ttl=0\r\n");
  // The answer above uses the CRLF line ends of INFO and holds near misses: used_memory must not
  // be taken for used_memory_human, and of the two databases only db0 is reported.
  auto in = LoadRedisInstance(ctx_, "alice");
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->Enabled);
  EXPECT_EQ(in->Active, "active");
  EXPECT_EQ(in->Password, "s3cret");
  EXPECT_EQ(in->MaxMemory, 128);
  EXPECT_EQ(in->UsedMemory, "1.02M");
  EXPECT_EQ(in->Keys, "keys=3,expires=0,avg_ttl=0");

  auto cmds = runner_.Commands();
  // is-active comes first because its answer decides whether the client runs at all.
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].args, (std::vector<std::string>{"is-active", "zorvik-redis@alice"}));
  // As the account: the socket lies in its home.
  EXPECT_EQ(cmds[1].path, "/usr/sbin/runuser");
  EXPECT_EQ(cmds[1].args,
            (std::vector<std::string>{"-u", "alice", "--", dir_.Path("bin/redis-cli"), "-s",
                                      in->Socket, "--no-auth-warning", "INFO"}));
  // Arguments can show up in process listings, so the password is passed in the environment and is
  // absent from the argument list above.
  EXPECT_EQ(cmds[1].extra_env, (std::vector<std::string>{"REDISCLI_AUTH=s3cret"}));
  EXPECT_FALSE(cmds[1].env);  // the panel's environment plus the password
  // Both runs share one 5-second limit.
  ASSERT_TRUE(cmds[0].cancel.Deadline() && cmds[1].cancel.Deadline());
  // Equal deadlines mean the limit is set once for both runs: if is-active takes 3 seconds, the
  // client has 2 left, not another 5.
  EXPECT_EQ(*cmds[0].cancel.Deadline(), *cmds[1].cancel.Deadline());
  EXPECT_LE(*cmds[0].cancel.Deadline(), platform::Clock::now() + std::chrono::seconds(5));
}

TEST_F(RedisRunTest, FiguresOnlyFromAnActiveServerAndAKnownClient) {
  StoreConf("alice", redisConfText("alice", "pw", 64));
  // The client would deliver figures if asked, so the empty fields below show that it was not.
  client_ = platform::FakeRunner::Exit(0, "used_memory_human:1M\ndb0:keys=1\n");

  active_ = "failed\n";  // is-active exits 3 for a failed unit: still its word
  active_code_ = 3;
  auto in = LoadRedisInstance(ctx_, "alice");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Active, "failed");
  EXPECT_EQ(in->UsedMemory, "");
  EXPECT_EQ(runner_.Commands().size(), 1u);

  // With redis_server_bin and no client: no figures, and no flush.
  active_ = "active\n";
  active_code_ = 0;
  da::SetPathSetting("redis_server_bin", "/opt/redis-server");
  in = LoadRedisInstance(ctx_, "alice");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Active, "active");
  EXPECT_EQ(in->Keys, "");
  // The runner keeps its record across calls: one is-active from the first read and one from this,
  // with no client run in either.
  EXPECT_EQ(runner_.Commands().size(), 2u);
  EXPECT_EQ(RedisFlush(ctx_, "alice").error().message(), "redis-cli / valkey-cli not found");

  // A client that fails leaves the figures empty.
  da::SetPathSetting("redis_server_bin", "");
  // Clearing the server setting brings back the probed pair, which names a client, so this time it
  // does run. Its output holds a usable figure, but the exit code makes the reader discard it.
  client_ = platform::FakeRunner::Exit(1, "used_memory_human:1M\n");
  in = LoadRedisInstance(ctx_, "alice");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->UsedMemory, "");
}

TEST_F(RedisRunTest, FlushNeedsAnInstanceAndAnOK) {
  EXPECT_EQ(RedisFlush(ctx_, "alice").error().message(), "Redis is not enabled for this account");
  StoreConf("alice", redisConfText("alice", "pw", 64));
  struct Case {
    platform::RunResult run;
    const char* err;  // "" succeeds
  } cases[] = {
      {platform::FakeRunner::Exit(0, "OK\n"), ""},
      {platform::FakeRunner::Exit(0, "(error) NOAUTH Authentication required.\n"),
       "FLUSHALL: (error) NOAUTH Authentication required. <nil>"},
      {platform::FakeRunner::Exit(1, "Could not connect\n"),
       "FLUSHALL: Could not connect exit status 1"},
  };
  for (const Case& c : cases) {
    client_ = c.run;
    auto ok = RedisFlush(ctx_, "alice");
    if (*c.err) {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error().message(), c.err);
      // The kind marks a failure of the instance itself, as opposed to a request that was refused
      // beforehand.
      EXPECT_TRUE(ok.error().Is(kFault));
    } else {
      EXPECT_TRUE(ok) << ok.error().message();
    }
  }
  // Holds the runs of all three cases; the last entry belongs to the failed one, which was
  // therefore sent the same command and password.
  auto cmds = runner_.Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back().args.back(), "FLUSHALL");
  EXPECT_EQ(cmds.back().extra_env, (std::vector<std::string>{"REDISCLI_AUTH=pw"}));
}

}  // namespace
}  // namespace zorvik::databases
