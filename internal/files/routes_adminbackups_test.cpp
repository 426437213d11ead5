// The administrator backup routes through the real route table, on the demo
// tree with DirectAdmin's backup.conf and backup_crons.list written as
// DirectAdmin writes them (an FTP password in both).
#include "internal/files/routes_adminbackups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/tasks.h"
#include "internal/files/adminbackups.h"
#include "testing/routetest.h"

namespace zorvik::files {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The same value is planted in backup.conf and in the first schedule, so one search of a whole
// reply finds a leak from either file.
constexpr const char* kFTPPassword = "Ftp-S3cret-pw";

// lutimes changes the times of a symbolic link itself rather than of its target, which the link
// listing test depends on. The assertion returns from this helper only, so a calling test carries
// on after a failure here.
void SetMTime(const std::string& path, time_t secs) {
  struct timeval tv[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::lutimes(path.c_str(), tv), 0);
}

// Gives each test an administrator session, an empty archive folder and a matching pair of
// DirectAdmin files. Writes are left off here: the tests that post real changes first call
// Configure with writes=on.
class AdminBackupsTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
    // The folder has to be made before backup.conf is written, because its full path becomes
    // local_path there. Requests that send no path of their own are expected to use it.
    folder_ = dir_.MkdirAll("admin_backups");
    // There is no ftp_port line, so the "21" expected by the view test can only be a default. The
    // yes in local_ns must come back as a JSON true.
    dir_.WriteFile("directadmin/data/admin/backup.conf",
                   "ftp_ip=192.0.2.9\nftp_password=" + std::string(kFTPPassword) +
                       "\nftp_username=bk\nlocal_path=" + folder_ +
                       "\nlocal_ns=yes\nmessage=0\nftp_secure=ftps\n",
                   0600);
    // Values are percent-encoded as in a query string: %2A is an asterisk and %2F a slash.
    // Schedule 1 names bob before alice, so the sorted pair in the reply shows that the order is
    // not simply copied. Schedule 2 has no select keys and must give an empty user array, not
    // null.
    Crons("1=dayofmonth=%2A&dayofweek=%2A&ftp_password=" + std::string(kFTPPassword) +
          "&hour=3&minute=0&month=%2A&select0=bob&select1=alice&where=ftp&who=selected\n"
          "2=dayofmonth=1&dayofweek=%2A&hour=4&local_path=%2Fbackup&minute=30&month=%2A"
          "&where=local&who=all\n");
  }
  void Crons(const std::string& text) {
    dir_.WriteFile("directadmin/data/admin/backup_crons.list", text, 0600);
  }
  // The time is set after the write, since writing would move it to the present. The default
  // content is three bytes long; tests that look at the size pass their own data.
  std::string Archive(const std::string& name, time_t mtime, const std::string& data = "tar") {
    std::string path = dir_.WriteFile("admin_backups/" + name, data);
    SetMTime(path, mtime);
    return path;
  }
  void ExpectNoPassword(const std::string& text) {
    EXPECT_THAT(text, Not(HasSubstr(kFTPPassword)));
  }

  Cookie admin_;
  std::string folder_;
};

TEST_F(AdminBackupsTest, ViewListsConfigSchedulesArchivesUsersAndIPs) {
  // Six entries go in and two may come out. The .tar.xz ending, the capital U, the extra dotted
  // part and the directory each break one rule. Three of these are dated 1700000600, later than
  // both good archives, so one that slipped through would appear first as well as change the
  // count.
  Archive("user.admin.alice.tar.gz", 1700000000, "older");
  Archive("user.resel.bob.tar.zst", 1700000500, "newer!");
  Archive("user.admin.alice.tar.xz", 1700000600);
  Archive("User.admin.alice.tar", 1700000600);
  Archive("user.a.b.c.tar", 1700000600);
  dir_.MkdirAll("admin_backups/user.admin.dir.tar");

  Reply got = Get("/api/admin/backups", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  ExpectNoPassword(got.text);
  EXPECT_EQ(got.body["path"], folder_);
  EXPECT_EQ(got.body["config"]["ftp_port"], "21");
  EXPECT_EQ(got.body["config"]["local_ns"], true);
  EXPECT_EQ(got.body["config"]["ftp_secure"], "ftps");

  const json& files = got.body["files"];
  ASSERT_EQ(files.size(), 2u) << files.dump();
  // Newest first: bob's archive is 500 seconds younger than alice's. Creator and user are the
  // second and third dotted parts of the name, and the size of 6 is the length of "newer!".
  EXPECT_EQ(files[0]["name"], "user.resel.bob.tar.zst");
  EXPECT_EQ(files[0]["creator"], "resel");
  EXPECT_EQ(files[0]["user"], "bob");
  EXPECT_EQ(files[0]["size"], 6);
  EXPECT_EQ(files[1]["name"], "user.admin.alice.tar.gz");
  EXPECT_EQ(files[1]["creator"], "admin");
  EXPECT_EQ(files[1]["user"], "alice");
  // 1700000000 is 22:13:20 UTC on 14 November 2023. Depending on the server's time zone the local
  // date is the 14th or the 15th, so the text stops at the digit both share.
  EXPECT_THAT(files[1]["mtime"].get<std::string>(), HasSubstr("2023-11-1"));

  const json& crons = got.body["crons"];
  ASSERT_EQ(crons.size(), 2u);
  EXPECT_EQ(crons[0]["id"], "1");
  EXPECT_EQ(crons[0]["who"], "selected");
  EXPECT_EQ(crons[0]["users"], json({"alice", "bob"}));
  // Only the secret is dropped from the raw parameters; the other keys, such as who, stay
  // available to the page.
  EXPECT_FALSE(crons[0]["params"].contains("ftp_password"));
  EXPECT_EQ(crons[0]["params"]["who"], "selected");
  EXPECT_EQ(crons[1]["local_path"], "/backup");
  EXPECT_EQ(crons[1]["users"], json::array());

  EXPECT_THAT(got.body["users"], ::testing::Contains("alice"));
  EXPECT_TRUE(got.body["ips"].is_array());
  EXPECT_FALSE(got.body["ips"].empty());

  EXPECT_EQ(Get("/api/admin/backups", Session("resel", "reseller")).code, 403);
}

TEST_F(AdminBackupsTest, ViewDegrades) {
  // %zz is not a valid percent escape, so the schedule list cannot be decoded. That must turn
  // crons into null while the rest of the view still answers with 200.
  Crons("1=minute=%zz\n");
  // One relative path, one with a parent step, and one with two dots inside a plain name, which is
  // refused just the same. Each is echoed back as sent, but its files are an empty array.
  for (const char* path : {"backups", "/srv/../etc", "/srv/a..b"}) {
    Reply got = Get(std::string("/api/admin/backups?path=") + path, admin_);
    ASSERT_EQ(got.code, 200) << got.text;
    EXPECT_EQ(got.body["path"], path);
    EXPECT_EQ(got.body["files"], json::array());
    EXPECT_TRUE(got.body["crons"].is_null());
    EXPECT_FALSE(got.body["users"].is_null());
  }
  // A missing folder lists nothing.
  EXPECT_EQ(Get("/api/admin/backups?path=/nonexistent-folder", admin_).body["files"],
            json::array());
}

TEST_F(AdminBackupsTest, ConfigWithoutAndWithFile) {
  Reply with = Get("/api/admin/backup-config", admin_);
  ASSERT_EQ(with.code, 200);
  ExpectNoPassword(with.text);
  EXPECT_EQ(with.body["ftp_username"], "bk");

  ::unlink(Tree().append("/data/admin/backup.conf").c_str());
  Reply without = Get("/api/admin/backup-config", admin_);
  ASSERT_EQ(without.code, 200);
  // A missing file is a normal state and gives a full set of defaults, in which only the port is
  // not empty or false. The whole body is compared, so a password key, even an empty one, would
  // fail the test.
  EXPECT_EQ(without.body, json::parse(R"({"local_path": "", "ftp_ip": "", "ftp_port": "21",
      "ftp_path": "", "ftp_username": "", "ftp_secure": "", "append_to_path": "",
      "local_ns": false, "message": false})"));
  Reply view = Get("/api/admin/backups", admin_);
  EXPECT_EQ(view.body["path"], "");
  EXPECT_EQ(view.body["files"], json::array());

  // An unreadable file: a directory in its place.
  dir_.MkdirAll("directadmin/data/admin/backup.conf");
  // Unlike a missing file, one that exists but cannot be read is an error, both for the config
  // route and for the view that depends on it.
  EXPECT_EQ(Get("/api/admin/backup-config", admin_).code, 500);
  EXPECT_EQ(Get("/api/admin/backups", admin_).ErrorCode(), "internal");
}

TEST_F(AdminBackupsTest, RunQueuesTheTask) {
  Configure("writes=on\n");
  // The folder as the task encoding escapes it.
  const std::string folder_enc = QueryEscape(folder_);
  struct Case {
    json body;
    std::string tail;
  };
  // A missing users field and an empty list both mean all accounts. Named users keep the order
  // they were sent in, so bob becomes select0, and who changes to selected.
  const std::vector<Case> cases = {
      {json::object(),
       "&owner=admin&trash_aware=yes&type=admin&value=multiple&when=now"
       "&where=local&who=all"},
      {{{"users", json::array()}},
       "&owner=admin&trash_aware=yes&type=admin&value=multiple&when=now&where=local&who=all"},
      {{{"users", {"bob", "alice"}}},
       "&owner=admin&select0=bob&select1=alice&trash_aware=yes&type=admin&value=multiple"
       "&when=now&where=local&who=selected"},
  };
  // Tasks are appended to one queue file, so the expected text grows by a line per request and is
  // compared once at the end. Within a line the keys are in alphabetical order.
  std::string expected;
  for (const Case& c : cases) {
    Reply got = Post("/api/admin/backups/run", admin_, c.body);
    ASSERT_EQ(got.code, 200) << got.text;
    EXPECT_EQ(got.body["title"], "Start admin backup");
    expected +=
        "action=backup&append_to_path=nothing&database_data_aware=yes&email_data_aware=yes"
        "&local_path=" +
        folder_enc + c.tail + "\n";
  }
  EXPECT_EQ(Queue(), expected);
  EXPECT_EQ(Audit("write").back()["what"], "admin_backup");
}

TEST_F(AdminBackupsTest, RestoreQueuesTheTask) {
  Configure("writes=on\n");
  // The path in the body takes the place of the configured folder, which is why the queued
  // local_path is the encoded /srv/backups.
  Reply got = Post("/api/admin/backups/restore", admin_,
                   {{"files", {"user.admin.alice.tar.gz", "user.resel.bob.tar"}},
                    {"path", "/srv/backups"},
                    {"ip_choice", "select"},
                    {"ip", "192.0.2.7"}});
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["title"], "Restore 2 backup(s)");
  // Without an ip_choice the task says file and has no ip key at all, rather than an empty one.
  Reply file = Post("/api/admin/backups/restore", admin_,
                    {{"files", {"user.admin.alice.tar"}}, {"path", "/srv/backups"}});
  ASSERT_EQ(file.code, 200) << file.text;
  EXPECT_EQ(Queue(),
            "action=restore&ip=192.0.2.7&ip_choice=select&local_path=%2Fsrv%2Fbackups&owner=admin"
            "&select0=user.admin.alice.tar.gz&select1=user.resel.bob.tar&type=admin"
            "&value=multiple&when=now&where=local\n"
            "action=restore&ip_choice=file&local_path=%2Fsrv%2Fbackups&owner=admin"
            "&select0=user.admin.alice.tar&type=admin&value=multiple&when=now&where=local\n");
}

TEST_F(AdminBackupsTest, Refusals) {
  Configure("writes=on\n");
  struct Case {
    std::string route;
    json body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"run", {{"path", "backups"}}, "invalid local path"},
      {"run", {{"path", "/srv/../etc"}}, "invalid local path"},
      {"run", {{"users", {"alice", "Bob"}}}, "invalid username \"Bob\""},
      {"restore", {{"path", "/srv/a..b"}, {"files", {"user.a.b.tar"}}}, "invalid local path"},
      {"restore", {{"files", json::array()}}, "choose at least one backup file"},
      {"restore",
       {{"files", {"user.a.b.tar"}}, {"ip_choice", "select"}, {"ip", "10.0.0.1/24"}},
       "invalid ip"},
      {"restore", {{"files", {"user.a.b.tar"}}, {"ip_choice", "SELECT"}}, "invalid ip choice"},
      {"restore",
       {{"files", {"user.a.b.tar", "user.admin.alice.tar.xz"}}},
       "invalid backup file name \"user.admin.alice.tar.xz\""},
      {"restore",
       {{"files", {"User.admin.alice.tar"}}},
       "invalid backup file name \"User.admin.alice.tar\""},
      {"restore", {{"files", {"user.a.b.c.tar"}}}, "invalid backup file name \"user.a.b.c.tar\""},
      {"delete", {{"file", "user.a.b.tar"}, {"path", "/srv/../etc"}}, "invalid backup file"},
      {"delete", {{"file", "../user.a.b.tar"}}, "invalid backup file"},
  };
  for (const Case& c : cases) {
    Reply got = Post("/api/admin/backups/" + c.route, admin_, c.body);
    EXPECT_EQ(got.code, 400) << c.route << " " << c.body.dump();
    EXPECT_EQ(got.ErrorCode(), "invalid") << c.body.dump();
    EXPECT_EQ(got.ErrorMessage(), c.message) << c.body.dump();
  }
  // These two fail while the body is read, hence bad_request and not invalid. The first has a
  // field the route does not know, the second a name far too long for the body.
  EXPECT_EQ(Post("/api/admin/backups/run", admin_, {{"who", "all"}}).ErrorCode(), "bad_request");
  EXPECT_EQ(
      Post("/api/admin/backups/delete", admin_, {{"file", std::string(5000, 'a')}}).ErrorCode(),
      "bad_request");
  // Looked at after all the refusals, so a task queued by even one of them would show up here.
  EXPECT_EQ(Queue(), "");

  // An owner the account name rule refuses.
  auto bad = BackupNowTask("Admin", "/srv", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid owner");
}

TEST_F(AdminBackupsTest, DeleteKeepsNoCopy) {
  Configure("writes=on\n");
  const std::string path = Archive("user.admin.alice.tar.gz", 1700000000, "archive bytes");
  Reply dry =
      Post("/api/admin/backups/delete?dry_run=1", admin_, {{"file", "user.admin.alice.tar.gz"}});
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["title"], "Delete backup user.admin.alice.tar.gz");
  EXPECT_EQ(dry.body["changes"][0]["kind"], "delete");
  // The request gave only a file name; the full target shows that it was joined to the folder from
  // backup.conf.
  EXPECT_EQ(dry.body["changes"][0]["target"], path);

  Reply got = Post("/api/admin/backups/delete", admin_, {{"file", "user.admin.alice.tar.gz"}});
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(got.body["result"]["deleted"], json({path}));
  // The result must not name a backup directory, because a deleted archive is not copied aside
  // first.
  EXPECT_FALSE(got.body["result"].contains("backup_dir"));
  // No copy anywhere under the panel's backup root.
  std::error_code ec;
  // With the error_code argument a backup root that does not exist gives an empty loop instead of
  // an exception.
  for (const auto& e : std::filesystem::recursive_directory_iterator(server_->backupRoot(), ec)) {
    EXPECT_NE(e.path().filename(), "user.admin.alice.tar.gz") << e.path();
  }
  // Already gone: still a success listing the path.
  Reply again = Post("/api/admin/backups/delete", admin_, {{"file", "user.admin.alice.tar.gz"}});
  ASSERT_EQ(again.code, 200) << again.text;
  EXPECT_EQ(again.body["result"]["deleted"], json({path}));
}

TEST_F(AdminBackupsTest, OwnTaskProcessorRefusesBeforeWriting) {
  Configure("writes=on\n");
  // Stands in for a task processor that knows neither action. The refusal is built from action and
  // value, so a full backup reads "backup/multiple".
  da::SetTaskChecker([](const da::Task& t) -> Result<void> {
    const std::string action = t.Get("action");
    if (action == "backup" || action == "restore") {
      return Fail(
          Errorf("{}/{}: not handled by ZorvikPanel's task processor yet", action, t.Get("value")));
    }
    return Ok();
  });
  // The checker outlives this test unless it is cleared. A destructor does that even when an
  // assertion returns early, so later tests in the process are not refused too.
  struct Reset {
    ~Reset() { da::SetTaskChecker(nullptr); }
  } reset;
  // The dry run still succeeds and carries the refusal in the item's why, so the user learns of it
  // before trying the real run.
  Reply dry = Post("/api/admin/backups/run?dry_run=1", admin_, json::object());
  ASSERT_EQ(dry.code, 200);
  EXPECT_THAT(dry.body["changes"][0]["why"].get<std::string>(), HasSubstr("CANNOT RUN: "));

  Reply got = Post("/api/admin/backups/run", admin_, json::object());
  EXPECT_EQ(got.code, 500);
  EXPECT_EQ(got.ErrorCode(), "apply_failed");
  // The message starts with the queue line, whose last key is who, followed by the checker's own
  // text.
  EXPECT_THAT(
      got.ErrorMessage(),
      HasSubstr("&who=all: backup/multiple: not handled by ZorvikPanel's task processor yet"));
  EXPECT_EQ(Queue(), "");
  EXPECT_EQ(Audit("write_failed").size(), 1u);
}

TEST(AdminBackupFilesTest, ListsLinksAsThemselvesNewestFirst) {
  testing::TempDir dir;
  const std::string a = dir.WriteFile("user.admin.alice.tar", "a");
  const std::string b = dir.WriteFile("user.admin.bob.tar.bz2", "bb");
  SetMTime(a, 1000);
  SetMTime(b, 2000);
  // The link's name follows the archive pattern, so it is listed; its time of 1500 puts it between
  // the two regular files.
  ASSERT_EQ(::symlink("/etc/passwd", dir.Path("user.admin.link.tar").c_str()), 0);
  SetMTime(dir.Path("user.admin.link.tar"), 1500);
  auto files = ListBackupFiles(dir.path());
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> names;
  for (const AdminBackupFile& f : *files) names.push_back(f.Name);
  // The link is listed as itself (its own size), never followed.
  EXPECT_THAT(names,
              ElementsAre("user.admin.bob.tar.bz2", "user.admin.link.tar", "user.admin.alice.tar"));
  // The size of a symbolic link is the length of its target text, here 11 bytes.
  EXPECT_EQ((*files)[1].Size, static_cast<int64_t>(std::string("/etc/passwd").size()));
}

}  // namespace
}  // namespace zorvik::files
