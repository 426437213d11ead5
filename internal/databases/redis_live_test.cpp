// A real Redis server run as a throwaway account: enable, read, flush and
// disable through the change engine, with a fake systemctl that starts and
// stops redis-server the way the template unit would. Needs root (to create
// the account) and Debian's redis-server and redis-tools.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "internal/base/strings.h"
#include "internal/da/changeset.h"
#include "internal/da/paths.h"
#include "internal/databases/redis.h"
#include "testing/exec.h"
#include "testing/sysuser.h"
#include "testing/tempdir.h"

namespace zorvik::databases {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kServer = "/usr/bin/redis-server";
constexpr const char* kCli = "/usr/bin/redis-cli";

// The fake systemctl of the Redis tests (shared with the browser test),
// with @SERVER@, @CONF_DIR@ and @HOME_ROOT@ to fill in.
std::string FakeSystemctl() {
  return testing::ReadFileOrEmpty(testing::SourceDir() +
                                  "/internal/databases/redis_fake_systemctl.sh");
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, from.size(), to);
  return s;
}

class RedisLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway account";
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/runuser",
                             "/usr/bin/setpriv", "/usr/bin/setsid", kServer, kCli}) {
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
    }
    user_ = "zorvik_r" + std::to_string(getpid() % 1000000);
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
    home_root_ = tmp_.MkdirAll("home");
    home_ = home_root_ + "/" + user_;
    ASSERT_EQ(account_.Create(user_, home_), "");
    uid_ = account_.uid();
    tmp_.MkdirAll("home/" + user_);
    ASSERT_EQ(chown(home_.c_str(), account_.uid(), account_.gid()), 0);

    const std::string conf_dir = tmp_.MkdirAll("etc/redis");
    ASSERT_EQ(chmod(conf_dir.c_str(), 0755), 0);
    state_ = tmp_.MkdirAll("state");
    std::string script = FakeSystemctl();
    ASSERT_FALSE(script.empty()) << "redis_fake_systemctl.sh not found";
    script = Replace(script, "@SERVER@", kServer);
    script = Replace(script, "@CONF_DIR@", conf_dir);
    script = Replace(script, "@HOME_ROOT@", home_root_);
    da::ResetPathSettingsForTesting();
    da::SetPathSettings({{"home_root", home_root_},
                         {"redis_conf_dir", conf_dir},
                         {"redis_unit_path", tmp_.Path("etc/systemd/zorvik-redis@.service")},
                         {"redis_server_bin", kServer},
                         {"redis_cli_bin", kCli},
                         {"systemctl_bin", tmp_.WriteFile("state/systemctl", script, 0755)}});
  }
  void TearDown() override {
    if (!state_.empty()) {
      // A server a failed test left running.
      testing::Exec({da::SystemctlBin(), "disable", "--now", "zorvik-redis@" + user_});
    }
    da::ResetPathSettingsForTesting();
    account_.Remove();
  }

  void Apply(const Result<da::ChangeSet>& set) {
    ASSERT_TRUE(set) << set.error().message();
    da::ApplyOutcome out =
        da::Apply(da::Root::Open(tmp_.Path("da")), ctx_, *set, tmp_.Path("backups"));
    ASSERT_FALSE(out.err) << out.err->message() << "\n"
                          << testing::ReadFileOrEmpty(state_ + "/" + user_ + ".log");
  }

  // redis-cli on the account's socket, with `password` in the environment
  // when given.
  std::string Cli(const std::vector<std::string>& args, const std::string& password = "") {
    std::vector<std::string> argv = {kCli, "-s", redisSocket(user_), "--no-auth-warning"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing::Exec(argv, password.empty()
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{"REDISCLI_AUTH=" + password});
    return std::string(TrimSpace(r.out + r.err));
  }

  testing::TempDir tmp_;
  std::string user_, home_root_, home_, state_;
  testing::ThrowawayUser account_;
  uid_t uid_ = 0;
  platform::CancelToken ctx_;
};

TEST_F(RedisLiveTest, EnableFlushAndWipe) {
  Apply(RedisEnable(user_, 16, false));
  const std::string password = readRedisConf(user_).password;
  ASSERT_EQ(password.size(), 32u);

  // The configuration is root's, readable by the account's group only.
  struct stat st;
  ASSERT_EQ(stat(redisConf(user_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, getpwnam(user_.c_str())->pw_gid);
  // The folder and the socket are the account's alone.
  ASSERT_EQ(lstat(redisDir(user_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, uid_);
  ASSERT_EQ(stat(redisSocket(user_).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, uid_);

  // A password is required and the renamed commands are gone.
  EXPECT_THAT(Cli({"SET", "k", "v"}), HasSubstr("NOAUTH"));
  EXPECT_EQ(Cli({"SET", "k", "v"}, password), "OK");
  EXPECT_THAT(Cli({"CONFIG", "GET", "maxmemory"}, password), HasSubstr("unknown command"));
  EXPECT_THAT(Cli({"DEBUG", "SLEEP", "0"}, password), HasSubstr("unknown command"));
  EXPECT_THAT(Cli({"REPLICAOF", "NO", "ONE"}, password), HasSubstr("unknown command"));

  auto in = LoadRedisInstance(ctx_, user_);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Active, "active");
  EXPECT_EQ(in->MaxMemory, 16);
  EXPECT_FALSE(in->UsedMemory.empty());
  EXPECT_THAT(in->Keys, HasSubstr("keys=1,"));

  ASSERT_TRUE(RedisFlush(ctx_, user_));
  in = LoadRedisInstance(ctx_, user_);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Keys, "");  // no db0 line once it is empty

  // A resize keeps the password and restarts with the new limit.
  EXPECT_EQ(Cli({"SET", "k", "v"}, password), "OK");
  Apply(RedisEnable(user_, 32, false));
  EXPECT_EQ(readRedisConf(user_).password, password);
  EXPECT_EQ(Cli({"GET", "k"}, password), "v");  // saved on stop, loaded on start

  // Stopping saves the data; the wipe removes what the stop saved.
  const std::string dump = redisDir(user_) + "/dump.rdb";
  Apply(RedisDisable(user_, false));
  EXPECT_EQ(access(dump.c_str(), F_OK), 0) << "the stop should have saved dump.rdb";
  EXPECT_EQ(LoadRedisInstance(ctx_, user_)->Active, "inactive");

  // Enabled again: a new password (the configuration went), the old data.
  Apply(RedisEnable(user_, 32, false));
  const std::string second = readRedisConf(user_).password;
  EXPECT_NE(second, password);
  EXPECT_EQ(Cli({"GET", "k"}, second), "v");
  Apply(RedisDisable(user_, true));
  EXPECT_NE(access(dump.c_str(), F_OK), 0) << "dump.rdb survived the wipe";
  EXPECT_NE(access(redisConf(user_).c_str(), F_OK), 0);
  EXPECT_EQ(access(redisDir(user_).c_str(), F_OK), 0);  // the folder stays

  EXPECT_THAT(testing::ReadFileOrEmpty(state_ + "/systemctl.log"),
              HasSubstr("disable --now zorvik-redis@" + user_));
}

// The wipe runs as the account: with ~/.redis swapped for a link to a
// folder of root's, the dump there is out of the account's reach.
TEST_F(RedisLiveTest, WipeNeverDeletesThroughALink) {
  const std::string victim = tmp_.WriteFile("rootdir/dump.rdb", "keep", 0644);
  ASSERT_EQ(chmod(tmp_.Path("rootdir").c_str(), 0755), 0);
  ASSERT_EQ(symlink(tmp_.Path("rootdir").c_str(), redisDir(user_).c_str()), 0);
  auto set = RedisDisable(user_, true);
  ASSERT_TRUE(set);
  // rm as the account is refused there, which stops the set at its last step.
  da::ApplyOutcome out = da::Apply(da::Root::Open(tmp_.Path("da")), ctx_, *set, "");
  ASSERT_TRUE(out.err);
  EXPECT_THAT(out.err->message(), HasSubstr("Permission denied"));
  EXPECT_EQ(testing::ReadFileOrEmpty(victim), "keep");
}

// The client runs as the account: with ~/.redis swapped for a link to the
// folder of a server without a password that only root can reach, neither
// INFO nor FLUSHALL gets there.
TEST_F(RedisLiveTest, ClientNeverFollowsALinkToAnotherServer) {
  const std::string other = tmp_.MkdirAll("other");
  ASSERT_EQ(chmod(other.c_str(), 0700), 0);
  platform::Cmd cmd;
  cmd.path = kServer;
  cmd.args = {
      "--port", "0",     "--unixsocket", other + "/redis.sock", "--unixsocketperm", "777", "--save",
      "",       "--dir", other};
  cmd.output_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto server = platform::DefaultRunner().Start(cmd);  // killed when it goes
  close(cmd.output_fd);
  ASSERT_TRUE(server) << server.error().message();
  const std::string sock = other + "/redis.sock";
  for (int i = 0; i < 200 && access(sock.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(20ms);
  auto root_cli = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {kCli, "-s", sock};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::string(TrimSpace(testing::Exec(argv).out));
  };
  ASSERT_EQ(root_cli({"SET", "k", "v"}), "OK");

  ASSERT_EQ(symlink(other.c_str(), redisDir(user_).c_str()), 0);
  tmp_.WriteFile("etc/redis/" + user_ + ".conf", redisConfText(user_, "pw", 16), 0644);
  auto flushed = RedisFlush(ctx_, user_);
  ASSERT_FALSE(flushed);
  EXPECT_THAT(flushed.error().message(), HasSubstr("Permission denied"));
  EXPECT_EQ(root_cli({"GET", "k"}), "v");
}

}  // namespace
}  // namespace zorvik::databases
