/*
 * Tests building and reloading the server, and the answers it gives, against a throwaway
 * DirectAdmin tree on disk. The fixture lays out directadmin.conf and a custom file, Make builds a
 * server from them, and a test then rewrites the custom file and calls Reload, so a new setting
 * must be on disk before either call. Building a server also writes process-wide state in da, such
 * as path settings and task hooks. For that reason the fixture resets the path settings around
 * each test, and the task processor test undoes its own hooks.
 */
#include "internal/httpapi/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "testing/routetest.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi {
namespace {

using ::testing::HasSubstr;

platform::OS HostOf(std::string_view family) {
  platform::OS os;
  // The family picks defaults, for example /etc/bind for debian and /var/named for el as the zone
  // directory.
  os.Family = std::string(family);
  os.PrettyName = "Test OS";
  return os;
}

// A minimal DirectAdmin tree and a custom file at zorvik/custom/zorvik.conf.
class ServerTest : public ::testing::Test {
 protected:
  // Path settings outlive a server, so they are cleared before the test as well as after it. The
  // two ports differ on purpose: 2300 from the custom file overrides 2222 from directadmin.conf,
  // so a test can tell which file a value came from.
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    dir_.MkdirAll("directadmin/data/admin");
    dir_.MkdirAll("directadmin/data/users");
    dir_.WriteFile("directadmin/conf/directadmin.conf", "port=2222\nservername=da.example.test\n");
    custom_ = dir_.Path("zorvik/custom/zorvik.conf");
    WriteCustom("port=2300\n");
  }
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  // Replaces the custom file atomically (readers never see half a file).
  void WriteCustom(const std::string& text) {
    std::string tmp = custom_ + ".tmp";
    dir_.WriteFile("zorvik/custom/zorvik.conf.tmp", text);
    // The temporary file sits beside the target, so the rename stays within one file system. It
    // throws when the target is a directory, so after BreakCustom the directory has to be removed
    // before this is called again.
    std::filesystem::rename(tmp, custom_);
  }
  // Makes the custom file unreadable as a configuration (a directory).
  void BreakCustom() {
    // The file has to go first, because create_directories does not replace a regular file. A path
    // that exists but cannot be read is an error to the server, whereas a missing one reads as
    // empty.
    std::filesystem::remove(custom_);
    std::filesystem::create_directories(custom_);
  }

  // The custom path is passed on untouched, so it may be empty or name a file that does not exist.
  // A failed build is recorded with EXPECT, since ASSERT cannot be used in a function that returns
  // a value, and null comes back for the caller to check.
  std::unique_ptr<Server> Make(std::string custom, std::string_view family = "el") {
    auto s =
        Server::New(da::Root::Open(dir_.Path("directadmin")), HostOf(family), nullptr, nullptr,
                    false, Logger(), Logger(), false, std::move(custom), logintest::TestRoutes);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }

  testing::TempDir dir_;
  std::string custom_;
};

// Calls Server::New directly because Make would record the expected failures as test failures. The
// second error has to contain the path of the custom file that could not be read.
TEST_F(ServerTest, NewFailures) {
  auto no_root = Server::New(std::nullopt, HostOf("el"), nullptr, nullptr, false, Logger(),
                             Logger(), false, "", logintest::TestRoutes);
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().message(), "httpapi: Root required");

  BreakCustom();
  auto broken =
      Server::New(da::Root::Open(dir_.Path("directadmin")), HostOf("el"), nullptr, nullptr, false,
                  Logger(), Logger(), false, custom_, logintest::TestRoutes);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), HasSubstr(custom_));
}

// Port 2222 shows that directadmin.conf still counts when the custom file is missing. The fixture
// creates no custombuild/options.conf either, hence the zero length.
TEST_F(ServerTest, MissingFilesReadAsEmpty) {
  auto s = Make(dir_.Path("nope/zorvik.conf"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Config()->cfg.Int("port", 0), 2222);
  EXPECT_EQ(s->Config()->cb.Len(), 0u);
}

// A processor that records what the server built it from.
class FakeProcessor : public TaskProcessor {
 public:
  // Overwritten each time a processor is made and otherwise left alone, so after a server without
  // a processor it still holds the setup of an earlier one.
  static inline TaskSetup last;
  static std::unique_ptr<TaskProcessor> Make(const TaskSetup& setup) {
    last = setup;
    return std::make_unique<FakeProcessor>();
  }
  Result<void> Enqueue(const std::vector<da::Task>&) override { return Ok(); }
  // Refuses every task, which lets the test recognise this checker by its answer once it is
  // installed in da.
  Result<void> Check(const da::Task&) const override { return Fail(Error("refused")); }
  void Run(const platform::CancelToken&) override {}
  std::string QueueDir() const override { return last.queue_dir; }
};

TEST_F(ServerTest, TaskProcessorSelection) {
  // A failed ASSERT returns from the test early, so a destructor undoes the process-wide hooks on
  // every way out. Being declared first, it runs after the servers built below are destroyed.
  struct Reset {
    ~Reset() {
      Server::SetTaskProcessorFactory(nullptr);
      da::SetTaskEnqueuer(nullptr);
      da::SetTaskChecker(nullptr);
      da::SetTaskProcessorName(std::string(da::kDirectAdminTaskProcessor));
    }
  } reset;
  Server::SetTaskProcessorFactory(FakeProcessor::Make);
  // The value must match exactly: " zorvik" with a leading space and "Zorvik" with a capital both
  // leave DirectAdmin's queue in charge.
  struct Case {
    std::string conf;
    std::string family;
    bool processor;
    std::string named_dir;
  } cases[] = {
      {"", "el", false, ""},
      {"task_processor=directadmin\n", "el", false, ""},
      {"task_processor= zorvik\n", "el", false, ""},
      {"task_processor=Zorvik\n", "el", false, ""},
      {"task_processor=zorvik\n", "el", true, "/var/named"},
      {"task_processor=zorvik\n", "debian", true, "/etc/bind"},
      // Present but empty: the host family's directory, as the path overrides read it.
      {"task_processor=zorvik\nnamed_dir=\n", "debian", true, "/etc/bind"},
      {"task_processor=zorvik\nnamed_dir=/srv/zones\n", "el", true, "/srv/zones"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    WriteCustom(c.conf + "setquota_bin=/opt/setquota\n");
    auto s = Make(custom_, c.family);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tasks() != nullptr, c.processor);
    EXPECT_EQ(s->taskMode(), c.processor ? "zorvik" : "directadmin");
    EXPECT_EQ(static_cast<bool>(da::CurrentTaskChecker()), c.processor);
    EXPECT_EQ(static_cast<bool>(da::CurrentTaskEnqueuer()), c.processor);
    EXPECT_EQ(da::TaskProcessorName(),
              c.processor ? da::kZorvikTaskProcessor : da::kDirectAdminTaskProcessor);
    // Without a processor the factory did not run, and FakeProcessor::last would describe an
    // earlier case or nothing.
    if (!c.processor) continue;
    EXPECT_EQ(FakeProcessor::last.named_dir, c.named_dir);
    EXPECT_EQ(FakeProcessor::last.setquota_bin, "/opt/setquota");
    EXPECT_EQ(FakeProcessor::last.queue_dir, s->stateDir());
    EXPECT_EQ(FakeProcessor::last.backup_root, s->backupRoot());
    // An empty task is enough, since the point is that the call reaches FakeProcessor::Check and
    // comes back refused.
    EXPECT_FALSE(da::CurrentTaskChecker()(da::Task{}));
  }

  // A program without a processor keeps DirectAdmin's queue.
  Server::SetTaskProcessorFactory(nullptr);
  WriteCustom("task_processor=zorvik\n");
  auto s = Make(custom_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tasks(), nullptr);
  // The last case of the loop had an enqueuer installed, so an empty one here means it was
  // dropped, not merely never set.
  EXPECT_FALSE(da::CurrentTaskEnqueuer());
}

TEST_F(ServerTest, ReloadReplacesConfigAndKeepsItOnError) {
  WriteCustom("port=2300\ngit_bin=/opt/git\nwebmail_link=squirrel\n");
  auto s = Make(custom_);
  ASSERT_TRUE(s);
  EXPECT_EQ(da::GitBin(), "/opt/git");

  WriteCustom("port=2400\nwebmail_link=rainloop\n");
  ASSERT_TRUE(s->Reload());
  EXPECT_EQ(s->Config()->cfg.Int("port", 0), 2400);
  EXPECT_EQ(s->Config()->cfg.Get("webmail_link"), "rainloop");
  // A key removed from the configuration keeps its earlier path setting.
  EXPECT_EQ(da::GitBin(), "/opt/git");

  // Kept to compare identity, not contents: after a failed reload Config() must still return this
  // same snapshot.
  auto before = s->Config();
  BreakCustom();
  auto r = s->Reload();
  ASSERT_FALSE(r);
  EXPECT_EQ(s->Config(), before);
  EXPECT_EQ(s->Config()->cfg.Int("port", 0), 2400);

  // A broken options.conf fails the reload the same way.
  std::filesystem::remove(custom_);
  // With the directory at the custom path gone, that file reads as empty, so options.conf, made
  // unreadable in the same way, is the only thing left to fail.
  std::filesystem::create_directories(dir_.Path("directadmin/custombuild/options.conf"));
  EXPECT_FALSE(s->Reload());
  EXPECT_EQ(s->Config(), before);
}

TEST_F(ServerTest, ReadersSeeWholeSnapshots) {
  WriteCustom("a=0\nb=0\n");
  auto s = Make(custom_);
  ASSERT_TRUE(s);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      // Both lookups use one snapshot. Calling Config() for each key could straddle a reload and
      // see 4 and 5 without anything being torn; within one snapshot a and b were written equal
      // and must stay so.
      auto snap = s->Config();
      if (snap->cfg.Get("a") != snap->cfg.Get("b")) torn++;
    }
  });
  for (int i = 1; i <= 50; i++) {
    WriteCustom(fmt::format("a={}\nb={}\n", i, i));
    ASSERT_TRUE(s->Reload());
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(s->Config()->cfg.Get("a"), "50");
}

TEST_F(ServerTest, PathOverridesByFamily) {
  struct Case {
    std::string_view family;
    std::string custom;
    std::string named_conf, zone_owner, mail_root, home_root;
  };
  const Case cases[] = {
      {"debian", "", "/etc/bind/named.conf.local", "root:bind", "/etc/virtual", "/home"},
      {"el", "", "/etc/named.conf", "root:named", "/etc/virtual", "/home"},
      {"debian", "named_conf=/x/named.conf\nzone_owner=a:b\nmail_root=/m\nhome_root=/h\n",
       "/x/named.conf", "a:b", "/m", "/h"},
      {"el", "named_conf=\nhome_root=\n", "/etc/named.conf", "root:named", "/etc/virtual", "/home"},
  };
  for (const auto& c : cases) {
    // Keeps one case from leaking into the next: the fourth gives no zone_owner or mail_root,
    // which the third had set to a:b and /m.
    da::ResetPathSettingsForTesting();
    WriteCustom(c.custom);
    auto s = Make(custom_, c.family);
    ASSERT_TRUE(s);
    EXPECT_EQ(da::NamedConf(), c.named_conf) << c.family << " " << c.custom;
    EXPECT_EQ(da::ZoneOwner(), c.zone_owner) << c.family << " " << c.custom;
    EXPECT_EQ(da::MailRoot(), c.mail_root) << c.custom;
    EXPECT_EQ(da::HomeRoot(), c.home_root) << c.custom;
  }
  // Values are taken as written, every key of the table.
  da::ResetPathSettingsForTesting();
  std::string all;
  // The spaces around the value are deliberate. They must come back unchanged, which shows that
  // path values are not trimmed, and looping over the table covers a key added later without
  // touching this test.
  for (const auto& d : da::PathSettingDefs()) all += fmt::format("{}= /v/{} \n", d.key, d.key);
  WriteCustom(all);
  auto s = Make(custom_);
  for (const auto& d : da::PathSettingDefs()) {
    EXPECT_EQ(da::PathSetting(d.key), fmt::format(" /v/{} ", d.key)) << d.key;
  }
}

// What a reload does to the program settings the features once read from
// the configuration at each use: an empty value stands or means the default
// as the setting says, and one the file no longer gives is back at its
// default (other path settings keep theirs, see above).
TEST_F(ServerTest, ProgramSettingsFollowEachReload) {
  struct Step {
    std::string custom;
    std::string exim, crontab, ip;
  };
  // Empty and missing differ for exim: "exim_bin=" stays "", while a file without the key gives
  // /usr/sbin/exim. For crontab and ip both mean the default. The third step also shows that keys
  // dropped from the file do not keep an earlier value.
  const Step steps[] = {
      {"exim_bin=/x/exim\ncrontab_bin=/x/crontab\nip_bin=/x/ip\n", "/x/exim", "/x/crontab", "/x/ip"},
      {"exim_bin=\ncrontab_bin=\nip_bin=\n", "", "crontab", "/sbin/ip"},
      {"exim_bin=/y/exim\n", "/y/exim", "crontab", "/sbin/ip"},
      {"", "/usr/sbin/exim", "crontab", "/sbin/ip"},
  };
  WriteCustom(steps[0].custom);
  auto s = Make(custom_);
  ASSERT_TRUE(s);
  for (const Step& step : steps) {
    WriteCustom(step.custom);
    ASSERT_TRUE(s->Reload());
    EXPECT_EQ(da::EximBin(), step.exim) << step.custom;
    EXPECT_EQ(da::CrontabBin(), step.crontab) << step.custom;
    EXPECT_EQ(da::IPBin(), step.ip) << step.custom;
  }
}

TEST_F(ServerTest, BackupAndStateDirectories) {
  // Without backup_dir, backups go beside the directory holding the custom file:
  // /etc/zorvik/zorvik.conf gives /etc/backups. State is a sibling of the backup directory, found
  // by cutting at the last slash, so /srv/bk gives /srv/state but /srv/bk/ gives /srv/bk/state.
  struct Case {
    std::string custom_path;  // "" = no custom file
    std::string backup_dir;   // written into the custom file (or the DA conf)
    std::string backup, state;
  };
  // Custom files live in the temporary tree (T); the results are texts only.
  const std::string t = dir_.path();
  const Case cases[] = {
      {t + "/etc/zorvik/zorvik.conf", "", t + "/etc/backups", t + "/etc/state"},
      {"", "", "/usr/local/zorvik/backups", "/usr/local/zorvik/state"},
      {t + "/usr/local/zorvik/custom/zorvik.conf", "", t + "/usr/local/zorvik/backups",
       t + "/usr/local/zorvik/state"},
      {"", "/srv/bk", "/srv/bk", "/srv/state"},
      {"", "/srv/bk/", "/srv/bk/", "/srv/bk/state"},
      {t + "/etc/zorvik/zorvik.conf", "/srv/bk", "/srv/bk", "/srv/state"},
  };
  for (const auto& c : cases) {
    // Replaces the whole file, so a backup_dir from the previous case cannot linger.
    dir_.WriteFile("directadmin/conf/directadmin.conf",
                   c.backup_dir.empty() ? "" : "backup_dir=" + c.backup_dir + "\n");
    // The custom path need not exist: a missing custom file reads as empty.
    auto s = Make(c.custom_path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->backupRoot(), c.backup) << c.custom_path << " " << c.backup_dir;
    EXPECT_EQ(s->stateDir(), c.state) << c.custom_path << " " << c.backup_dir;
  }
}

TEST_F(ServerTest, SmallQuestions) {
  WriteCustom("writes=ON\n");
  auto s = Make(custom_);
  EXPECT_TRUE(s->WritesEnabled());
  // Only recognised words or numbers switch writes on: "ON" does, whatever its case, but 2 does
  // not, and a missing key means off.
  WriteCustom("writes=2\n");
  ASSERT_TRUE(s->Reload());
  EXPECT_FALSE(s->WritesEnabled());
  WriteCustom("");
  ASSERT_TRUE(s->Reload());
  EXPECT_FALSE(s->WritesEnabled());

  EXPECT_EQ(s->cbDir(), dir_.Path("directadmin/custombuild"));
  EXPECT_EQ(s->buildBin(), dir_.Path("directadmin/custombuild/build"));
  // A key that is present but empty is not replaced by the default. The build program then has no
  // directory in front of it and becomes plain "build", and an empty build_bin likewise stays
  // empty.
  WriteCustom("custombuild_dir=\n");
  ASSERT_TRUE(s->Reload());
  EXPECT_EQ(s->cbDir(), "");
  EXPECT_EQ(s->buildBin(), "build");
  WriteCustom("custombuild_dir=/cb\nbuild_bin=\n");
  ASSERT_TRUE(s->Reload());
  EXPECT_EQ(s->cbDir(), "/cb");
  EXPECT_EQ(s->buildBin(), "");

  Request r = NewTestRequest("GET", "/");
  r.headers.Set("Host", "panel.example.test:2222");
  EXPECT_EQ(s->gitHost(r), "da.example.test");  // servername from directadmin.conf
  // With servername empty, the host comes from the request's Host header without its port, so
  // panel.example.test:2222 becomes panel.example.test.
  WriteCustom("servername=\n");
  ASSERT_TRUE(s->Reload());
  EXPECT_EQ(s->gitHost(r), "panel.example.test");
  r.headers.Set("Host", "plain.example.test");
  EXPECT_EQ(s->gitHost(r), "plain.example.test");
}

TEST_F(ServerTest, VersionRoute) {
  auto s = Make(custom_);
  for (const char* method : {"GET", "HEAD"}) {
    ResponseRecorder w;
    Request r = NewTestRequest(method, "/api/version");
    s->handler()(w, r);
    EXPECT_EQ(w.code(), 200) << method;
    EXPECT_EQ(w.headers().Get("Content-Type"), "application/json; charset=utf-8");
    if (std::string(method) == "GET") {
      // Compared byte for byte, including key order and the closing newline. Build time and
      // version are literals here, so changing either means changing this string.
      EXPECT_EQ(w.body(),
                "{\"build_time\":\"2026-11-05T10:07:18Z\",\"name\":\"ZorvikPanel\","
                "\"version\":\"0.6.1\"}\n");
    }
  }
}

// Only routes that never wait run on the transport's I/O threads, and only
// without credentials whose check hashes a password or takes a lock.
TEST_F(ServerTest, InlineRoutes) {
  auto s = Make(custom_);
  struct Case {
    const char* method;
    const char* target;
    const char* authorization;
    bool want;
  };
  // The same target flips to false once an Authorization header is present. Unknown /api/ paths
  // and front-end files count as inline because they are answered at once, from a fixed error or
  // the embedded tree.
  const Case cases[] = {
      {"GET", "/api/version", nullptr, true},
      {"HEAD", "/api/version", nullptr, true},
      {"GET", "/api/session", nullptr, true},
      {"GET", "/api/session", "Basic YWxpY2U6cHc=", false},
      {"GET", "/api/version", "Basic YWxpY2U6cHc=", false},
      {"GET", "/api/session/state", nullptr, false},
      {"POST", "/api/login", nullptr, false},
      {"POST", "/api/prefs", nullptr, false},
      {"GET", "/api/jobs/1/sse", nullptr, false},
      {"GET", "/api/jobs/1/log", nullptr, false},
      {"GET", "/CMD_API_LOGIN_TEST", nullptr, false},
      {"GET", "/api/no-such-route", nullptr, true},
      {"GET", "/assets/app.js", nullptr, true},
      {"GET", "/", nullptr, true},
  };
  for (const Case& tc : cases) {
    Request r = NewTestRequest(tc.method, tc.target);
    if (tc.authorization != nullptr) r.headers.Set("Authorization", tc.authorization);
    EXPECT_EQ(s->runsInline(r), tc.want) << tc.method << " " << tc.target;
  }
}

// TLS material: a self-signed certificate made with the openssl tool.
class TLSConfigTest : public ServerTest {
 protected:
  // Needs the openssl tool on the PATH. The key is left unencrypted so that nothing asks for a
  // passphrase. A failed ASSERT here ends only this helper, and the calling test carries on.
  void MakeCert(const std::string& cert, const std::string& key) {
    std::string cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=localhost -keyout {} -out {} >/dev/null 2>&1",
        key, cert);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
};

TEST_F(TLSConfigTest, FilesAndKeys) {
  WriteCustom("ssl=0\n");
  auto s = Make(custom_);
  // TLS switched off is a success holding a null pointer, so a caller has to check the result
  // first and the pointer second.
  auto off = s->TLSConfig();
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, nullptr);

  WriteCustom("ssl=1\n");
  ASSERT_TRUE(s->Reload());
  auto missing = s->TLSConfig();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("cacert.pem"));

  // Certificate and key in conf/, no chain file: TLS with the certificate only.
  MakeCert(dir_.Path("directadmin/conf/cacert.pem"), dir_.Path("directadmin/conf/cakey.pem"));
  // There is no Reload after the files appear: the certificate and key are read when TLSConfig is
  // called, not when the configuration is loaded.
  auto on = s->TLSConfig();
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_NE(*on, nullptr);

  // A key setting present but empty: reading the key fails.
  WriteCustom("ssl=1\ncakey=\n");
  ASSERT_TRUE(s->Reload());
  // conf/cakey.pem exists by now, so the failure shows that an empty setting does not fall back to
  // the default path.
  EXPECT_FALSE(s->TLSConfig());

  // Paths from the settings.
  dir_.MkdirAll("tls");
  MakeCert(dir_.Path("tls/c.pem"), dir_.Path("tls/k.pem"));
  // none.pem is never created: a chain file named in the settings may be missing, just like the
  // default one.
  WriteCustom(fmt::format("ssl=yes\ncacert={}\ncakey={}\ncarootcert={}\n", dir_.Path("tls/c.pem"),
                          dir_.Path("tls/k.pem"), dir_.Path("tls/none.pem")));
  ASSERT_TRUE(s->Reload());
  auto custom = s->TLSConfig();
  ASSERT_TRUE(custom) << custom.error().message();
  EXPECT_NE(*custom, nullptr);
}

}  // namespace
}  // namespace zorvik::httpapi
