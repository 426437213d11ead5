// A fresh installation: the panel starts on a tree where the backup root's
// parent exists but no state, backup or jobs folder does, and each feature
// that keeps state makes its folders (with their parents) on first use.
// Accounts' commands run through a stand-in runuser that drops "-u USER --"
// and runs the rest, so no system account is needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/auth/password.h"
#include "internal/da/tasks.h"
#include "internal/files/terminal.h"
#include "internal/httpapi/jobs.h"
#include "internal/tasks/processor.h"
#include "testing/routetest.h"

namespace zorvik::app {
namespace {

namespace fs = std::filesystem;
using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using namespace std::chrono_literals;

// runuser -u USER -- COMMAND... runs the command; runuser -l USER (the
// terminal) a shell.
constexpr const char* kRunuser =
    "#!/bin/sh\n[ \"$1\" = -l ] && exec /bin/sh\nshift 3\nexec \"$@\"\n";
constexpr const char* kMailboxPassword = "Local-pw1";

// The permission bits of `path`, or -1 when it does not exist.
int ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

class FreshStateTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    httpapi::Server::SetTaskProcessorFactory(tasks::NewProcessor);
    LoginTest::SetUp();
    for (const char* rel : {"zorvik/state", "zorvik/backups", "zorvik/jobs"}) {
      fs::remove_all(dir_.Path(rel));
    }
    const std::string runuser = dir_.WriteFile("bin/runuser", kRunuser, 0755);
    const std::string ok = dir_.WriteFile("bin/ok", "#!/bin/sh\nexit 0\n", 0755);
    dir_.WriteFile("home/alice/domains/alice.test/public_html/wp-config.php", "<?php\n");
    AppendUserConf("alice", "ssh=ON\n");
    auto hash = auth::HashPassword(kMailboxPassword);
    ASSERT_TRUE(hash);
    const std::string passwd = dir_.Path("etc/virtual/bob.test/passwd");
    dir_.WriteFile("etc/virtual/bob.test/passwd",
                   testing::ReadFileOrEmpty(passwd) + "info:" + *hash +
                       ":1003:12::" + dir_.Path("home/bob") + "/imap/bob.test/info:/bin/false\n",
                   0600);
    Append(CustomConf(), "writes=on\ntask_processor=zorvik\nrunuser_bin=" + runuser +
                             "\nclamscan_bin=" + ok + "\nclamdscan_bin=\nclamav_default=on\n" +
                             "imapsync_bin=" + ok + "\nwp_php_bin=" + ok + "\nwp_cli_bin=" + ok +
                             "\n");
    MakeServer();
  }
  void TearDown() override {
    for (const auto& job : server_->jobsRunner().List()) job->WaitFinished(20s);
    if (auto t = files::findTerminal(terminal_)) {
      t->close();
      files::removeTerminal(t);
    }
    da::SetTaskEnqueuer(nullptr);
    da::SetTaskChecker(nullptr);
    da::SetTaskProcessorName(std::string(da::kDirectAdminTaskProcessor));
    LoginTest::TearDown();
  }

  std::string Zorvik(const std::string& rel) const { return dir_.Path("zorvik/" + rel); }

  std::string terminal_;
};

TEST_F(FreshStateTest, EachStatefulFeatureMakesItsFolders) {
  EXPECT_EQ(ModeOf(Zorvik("state")), -1);
  const Cookie admin = Session("admin", "admin");
  const Cookie resel = Session("resel", "reseller");
  const Cookie alice = Session("alice", "user");
  const Cookie bob = Session("bob", "user");

  struct Case {
    std::string name;
    std::function<Reply()> request;
    std::string file;   // below the zorvik folder; its folders below state are 0700
    std::string holds;  // a text the file holds
  };
  const std::vector<Case> cases = {
      {"access policy",
       [&] {
         return Post("/api/admin/feature-access/alice", admin,
                     {{"feature", "redis"}, {"value", "off"}});
       },
       "state/access/alice.json", "\"redis\": false"},
      {"preferences",
       [&] {
         return Post("/api/prefs", alice, {{"dark", "dark"}});
       },
       "state/prefs/alice.json", "\"dark\": \"dark\""},
      {"git repository",
       [&] {
         return Post("/api/user/git", alice, {{"name", "site"}});
       },
       "state/git/alice.json", "\"name\": \"site\""},
      {"clamav scan",
       [&] {
         return Post("/api/user/clamav/scan", bob, {{"path", ""}});
       },
       "state/clamav/bob.json", "\"by\": \"bob\""},
      {"imap migration",
       [&] {
         return Post("/api/user/imapsync", bob,
                     {{"direction", "import"},
                      {"mailbox", "info@bob.test"},
                      {"local_password", kMailboxPassword},
                      {"remote_host", "imap.example.test"},
                      {"remote_user", "old@example.test"},
                      {"remote_password", "Remote-pw"}});
       },
       "state/imapsync/bob.json", "\"mailbox\": \"info@bob.test\""},
      {"task queue",
       [&] {
         return Post("/api/user/dns/alice.test/records", alice,
                     {{"type", "A"}, {"name", "www2"}, {"value", "192.0.2.5"}});
       },
       "state/task.queue", "action=dns&do=add&domain=alice.test"},
      {"wordpress job",
       [&] {
         return Post("/api/user/wordpress/site/action", alice,
                     {{"path", dir_.Path("home/alice/domains/alice.test/public_html")},
                      {"action", "update-plugins"}});
       },
       "", ""},
      {"terminal",
       [&] {
         Reply r = Post("/api/user/terminal", alice, json::object());
         terminal_ = r.body.is_object() ? r.body.value("id", "") : "";
         return r;
       },
       "", ""},
      {"change-set backup",
       [&] {
         return Post("/api/reseller/welcome/user", resel,
                     {{"kind", "user"}, {"subject", "Hello"}, {"body", "Welcome\n"}});
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each feature meets the missing folder itself.
    fs::remove_all(Zorvik("state"));
    Reply r = c.request();
    EXPECT_EQ(r.code, 200) << r.text;
    if (c.file.empty()) continue;
    EXPECT_EQ(ModeOf(Zorvik(c.file)), 0600);
    EXPECT_NE(testing::ReadFileOrEmpty(Zorvik(c.file)).find(c.holds), std::string::npos);
    for (fs::path d = fs::path(c.file).parent_path(); !d.empty(); d = d.parent_path()) {
      EXPECT_EQ(ModeOf(Zorvik(d.string())), 0700) << d;
    }
  }
  // The jobs folder of the scan, the migration and the WordPress run, and the
  // backup root with the run's copy of reseller.conf.
  EXPECT_EQ(ModeOf(Zorvik("jobs")), 0700);
  EXPECT_EQ(ModeOf(Zorvik("backups")), 0700);
  std::vector<std::string> runs;
  for (const auto& e : fs::directory_iterator(Zorvik("backups"))) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(ModeOf(runs[0]), 0700);
  EXPECT_TRUE(fs::exists(runs[0] + Tree() + "/data/users/resel/reseller.conf"));
}

}  // namespace
}  // namespace zorvik::app
