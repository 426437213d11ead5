/*
 * Runs the site backup routes through whole requests. Create and restore are judged by the line
 * that reaches the task queue, delete and download by the reply and the files on disk. Two
 * process-wide hooks steer what happens in between: one swaps files in the gap between a delete's
 * plan and its apply, the other makes the task checker refuse backup and restore tasks. The
 * fixture clears both after each test, so none leaks into the next.
 */
#include "internal/files/routes_sitebackups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/idlookups_testutil.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "internal/files/sitebackup.h"
#include "testing/routetest.h"

namespace zorvik::files {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// bob of the demo tree; archives in his home's backups folder.
class SiteBackupRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The base goes first: Session signs bob in on the server that it sets up.
  void SetUp() override {
    LoginTest::SetUp();
    bob_ = Session("bob", "user");
  }
  void TearDown() override {
    // Cleared here because TearDown also runs after a failed assertion. The hooks capture locals
    // of the test body by reference and must not be called once it has returned.
    SetBackupDeletePlannedHookForTesting(nullptr);
    da::SetTaskChecker(nullptr);
    LoginTest::TearDown();
  }
  std::string Backups(const std::string& user = "bob") const {
    return da::HomeRoot() + "/" + user + "/backups";
  }
  std::string Put(const std::string& name, const std::string& content,
                  const std::string& user = "bob") {
    std::string p = Backups(user) + "/" + name;
    // WriteFile takes a path relative to the temporary directory, so that prefix and the slash
    // after it are cut off.
    dir_.WriteFile(p.substr(dir_.path().size() + 1), content, 0600);
    // Mode 0600 lets only the owner read, so the archive has to belong to the ids it will be read
    // as.
    EXPECT_TRUE(ids_.Own(p)) << p;
    return p;
  }
  // The request is put together by hand to add a Range header. The name goes into the URL as
  // given, so callers escape it themselves, as in "..%2F".
  Reply Download(const std::string& name, const std::string& range = "") {
    Request r = Make("GET", "/api/user/backups/" + name + "/download");
    r.headers.Set("Cookie", "zorvik_session=" + bob_.token);
    if (!range.empty()) r.headers.Set("Range", range);
    return Serve(r);
  }
  std::string BackupRoot() const { return server_->backupRoot(); }

  using Request = httpapi::Request;
  Cookie bob_;
  // The demo accounts are no system accounts: their archives are read as
  // 1003:1003.
  da::testutil::ScopedIdLookups ids_{1003, 1003};
};

TEST_F(SiteBackupRoutesTest, ListAndQueueABackup) {
  Reply empty = Get("/api/user/backups", bob_);
  ASSERT_EQ(empty.code, 200) << empty.text;
  EXPECT_EQ(empty.body["backups"], json::array());
  EXPECT_EQ(empty.body["options"],
            (json{"domain", "subdomain", "email", "email_data", "emailsettings", "forwarder",
                  "autoresponder", "vacation", "list", "ftp", "ftpsettings", "database",
                  "database_data", "trash"}));

  // Sent while writes are still off: a dry run is answered all the same, and the real request
  // further down gets writes_disabled.
  Reply preview = Post("/api/user/backups?dry_run=1", bob_, json{{"items", {"domain", "email"}}});
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["title"], "Create site backup for bob");
  // Items are numbered in the order of the request, domain as select0 and email as select1, and
  // the keys of the task line stand in alphabetical order.
  EXPECT_EQ(
      preview.body["changes"],
      (json{{{"kind", "task"},
             {"target", "action=backup&select0=domain&select1=email&type=sitebackup&value=bob"},
             {"why", "appended to task.queue for DirectAdmin (dataskq)"}}}));
  EXPECT_EQ(Post("/api/user/backups", bob_, json{{"items", {"domain"}}}).ErrorCode(),
            "writes_disabled");

  Configure("writes=on\n");
  struct Case {
    json body;
    int code;
    std::string message;
  };
  // A missing list is refused just like an empty one. Names are matched exactly, so "Email" is
  // unknown although "email" is an item.
  const std::vector<Case> refusals = {
      {json{{"items", json::array()}}, 400, "choose at least one item to back up"},
      {json::object(), 400, "choose at least one item to back up"},
      {json{{"items", {"Email"}}}, 400, "unknown backup item \"Email\""},
      {json{{"items", {"domain"}}, {"more", 1}}, 400,
       "invalid JSON body: json: unknown field \"more\""},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.body.dump());
    Reply r = Post("/api/user/backups", bob_, c.body);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  EXPECT_EQ(Queue(), "");
  // Repeated items are kept and not merged: both select0 and select1 are email.
  Reply queued = Post("/api/user/backups", bob_, json{{"items", {"email", "email"}}});
  ASSERT_EQ(queued.code, 200) << queued.text;
  EXPECT_EQ(Queue(), "action=backup&select0=email&select1=email&type=sitebackup&value=bob\n");
  EXPECT_EQ(Audit("write")[0]["what"], "backup_create");
}

TEST_F(SiteBackupRoutesTest, RestoreChecksBodyNameExistenceItems) {
  Configure("writes=on\n");
  Put("site.tar.gz", "archive");
  struct Case {
    std::string name, body;
    int code;
    std::string message;
  };
  // Most rows are wrong in more than one way, and the expected reply shows which check comes
  // first: body, then name, then existence, then items. So "none.tar" with the unknown item "nope"
  // answers 404 and not 400. %2F is decoded after routing, so the first rows reach the handler as
  // the name "../x.tar".
  const std::vector<Case> cases = {
      {"..%2Fx.tar", "not json", 400, ""},
      {"..%2Fx.tar", R"({"items":[]})", 400, "invalid backup name"},
      {".x.tar", R"({"items":[]})", 400, "invalid backup name"},
      {"none.tar", R"({"items":["nope"]})", 404, "backup not found"},
      {"site.tar.gz", R"({"items":["nope"]})", 400, "unknown restore item \"nope\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    // Sent as raw text, since "not json" could not be passed as a JSON value.
    Reply r = WithCookie("POST", "/api/user/backups/" + c.name + "/restore", bob_, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    // For the unparsable body only the error code is fixed, not the parser's wording.
    if (c.message.empty()) {
      EXPECT_EQ(r.ErrorCode(), "bad_request");
    } else {
      EXPECT_EQ(r.ErrorMessage(), c.message);
    }
  }
  EXPECT_EQ(Queue(), "");
  // Unlike a create, a restore accepts an empty list; its task then carries no select keys.
  Reply restored =
      Post("/api/user/backups/site.tar.gz/restore", bob_, json{{"items", json::array()}});
  ASSERT_EQ(restored.code, 200) << restored.text;
  EXPECT_EQ(restored.body["title"], "Restore site.tar.gz for bob");
  EXPECT_EQ(Queue(), "action=restore&file=site.tar.gz&type=sitebackup&value=bob\n");
}

TEST_F(SiteBackupRoutesTest, DeleteFreesTheSpace) {
  Configure("writes=on\n");
  const std::string archive = Put("old.tar", std::string(4096, 'a'));
  Reply preview = Post("/api/user/backups/old.tar/delete?dry_run=1", bob_, json::object());
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["changes"],
            (json{{{"kind", "delete"}, {"target", archive}, {"why", "backup archive"}}}));
  Reply deleted = Post("/api/user/backups/old.tar/delete", bob_, json::object());
  ASSERT_EQ(deleted.code, 200) << deleted.text;
  EXPECT_EQ(deleted.body["result"]["deleted"], json{archive});
  EXPECT_FALSE(deleted.body["result"].contains("backup_dir"));
  struct stat st;
  // lstat looks at the name itself, so even a dangling link left in its place would count as still
  // there.
  EXPECT_NE(::lstat(archive.c_str(), &st), 0);
  // No copy kept anywhere below the panel's backup root.
  if (std::filesystem::exists(BackupRoot())) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(BackupRoot())) {
      EXPECT_NE(e.path().filename(), "old.tar") << e.path();
    }
  }
  // The archive is gone by now, so the plan already fails, and notFoundAs supplies the message.
  Reply again = Post("/api/user/backups/old.tar/delete", bob_, json::object());
  EXPECT_EQ(again.code, 404);
  EXPECT_EQ(again.ErrorMessage(), "backup not found");
  EXPECT_EQ(Post("/api/user/backups/a%2Fb.tar/delete", bob_, json::object()).ErrorMessage(),
            "invalid backup name");
}

// Links planted between the plan and the apply reach no other account's
// file: an archive swapped for a link is removed as the link, a backups
// folder swapped for a link stops the apply.
TEST_F(SiteBackupRoutesTest, LinksSwappedInBeforeTheApply) {
  Configure("writes=on\n");
  const std::string alices = Put("site.tar", "alice's archive", "alice");
  const std::string archive = Put("site.tar", "bob's archive");

  // The plan has seen a regular file; by the time of the apply the same name is a link to alice's
  // archive. Removing the name must not touch what it points to.
  SetBackupDeletePlannedHookForTesting([&] {
    ASSERT_EQ(::unlink(archive.c_str()), 0);
    ASSERT_EQ(::symlink(alices.c_str(), archive.c_str()), 0);
  });
  Reply swapped = Post("/api/user/backups/site.tar/delete", bob_, json::object());
  ASSERT_EQ(swapped.code, 200) << swapped.text;
  struct stat st;
  EXPECT_NE(::lstat(archive.c_str(), &st), 0) << "the link itself is removed";
  EXPECT_EQ(testing::ReadFileOrEmpty(alices), "alice's archive");

  // Needed again, as the first delete removed the name.
  Put("site.tar", "bob's archive");
  SetBackupDeletePlannedHookForTesting([&] {
    // Alice's folder holds a site.tar as well, so an apply that followed the link would find a
    // file of the expected name and delete hers.
    ASSERT_EQ(::rename(Backups().c_str(), (Backups() + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink(Backups("alice").c_str(), Backups().c_str()), 0);
  });
  Reply linked = Post("/api/user/backups/site.tar/delete", bob_, json::object());
  // The plan was made while the folder was still real, so the refusal comes from the apply: 500,
  // and not the 404 given below when the link is there beforehand.
  EXPECT_EQ(linked.code, 500) << linked.text;
  EXPECT_EQ(linked.ErrorCode(), "apply_failed");
  EXPECT_EQ(testing::ReadFileOrEmpty(alices), "alice's archive");

  // With the link in place before the request: nothing is found.
  SetBackupDeletePlannedHookForTesting(nullptr);
  // Bob's folder is still the link made by the last hook. Listing, deleting and downloading must
  // each decline to follow it, although a site.tar lies behind it.
  EXPECT_EQ(Get("/api/user/backups", bob_).body["backups"], json::array());
  EXPECT_EQ(Post("/api/user/backups/site.tar/delete", bob_, json::object()).code, 404);
  EXPECT_EQ(Download("site.tar").code, 404);
  EXPECT_EQ(testing::ReadFileOrEmpty(alices), "alice's archive");
}

TEST_F(SiteBackupRoutesTest, DownloadWholeAndRanged) {
  const std::string content = "0123456789abcdefghij";
  Put("site.tar.zst", content);
  Reply whole = Download("site.tar.zst");
  ASSERT_EQ(whole.code, 200) << whole.text;
  EXPECT_EQ(whole.text, content);
  EXPECT_EQ(whole.headers.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(whole.headers.Get("Content-Disposition"), "attachment; filename=\"site.tar.zst\"");
  EXPECT_EQ(whole.headers.Get("Content-Length"), "20");
  EXPECT_NE(whole.headers.Get("Last-Modified"), "");

  // Both ends of a range count: 5-9 is five bytes, "56789", out of 20.
  Reply part = Download("site.tar.zst", "bytes=5-9");
  EXPECT_EQ(part.code, 206);
  EXPECT_EQ(part.text, "56789");
  EXPECT_EQ(part.headers.Get("Content-Range"), "bytes 5-9/20");
  // The archive ends at byte 19, so a range from 50 on covers nothing and is refused.
  EXPECT_EQ(Download("site.tar.zst", "bytes=50-").code, 416);
  auto audit = Audit("download");
  // One record for each request above, including the range refused with 416, as the handler logs
  // before it looks at the range.
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0]["what"], "backup");
  EXPECT_EQ(audit[0]["user"], "bob");
  EXPECT_EQ(audit[0]["file"], "site.tar.zst");

  // A link named like an archive, another account's archive, a bad name.
  ASSERT_EQ(::symlink((Backups("alice") + "/a.tar").c_str(), (Backups() + "/a.tar").c_str()), 0);
  // Written after the link, which needs no existing target. With the file in place, the 404 below
  // is due to the link and not to a missing archive.
  Put("a.tar", "alice's", "alice");
  EXPECT_EQ(Download("a.tar").code, 404);
  // Decodes to "../../alice/backups/a.tar", which the name check refuses before any file is
  // opened, hence 400 and not 404.
  EXPECT_EQ(Download("..%2F..%2Falice%2Fbackups%2Fa.tar").code, 400);
  EXPECT_EQ(Download("missing.tar").ErrorMessage(), "backup not found");
  // The downloads that were refused have added no record.
  EXPECT_EQ(Audit("download").size(), 3u);
}

TEST_F(SiteBackupRoutesTest, OwnTaskProcessorRefusesBackupsBeforeWriting) {
  Configure("writes=on\n");
  // The panel's own processor handles no backup or restore task.
  da::SetTaskChecker([](const da::Task& t) -> Result<void> {
    // Only these two actions are refused; other tasks pass, so a failure below is down to the
    // checker.
    if (t.Get("action") == "backup" || t.Get("action") == "restore") {
      return Fail(Errorf("{}/{}: not handled by ZorvikPanel's task processor yet", t.Get("action"),
                         t.Get("value")));
    }
    return Ok();
  });
  Put("site.tar", "x");
  // The request itself is valid, so the refusal shows up in the apply. The message is the task
  // line followed by the checker's own text.
  Reply backup = Post("/api/user/backups", bob_, json{{"items", {"domain"}}});
  EXPECT_EQ(backup.code, 500);
  EXPECT_EQ(backup.ErrorCode(), "apply_failed");
  EXPECT_EQ(backup.ErrorMessage(),
            "action=backup&select0=domain&type=sitebackup&value=bob: backup/bob: not handled by "
            "ZorvikPanel's task processor yet");
  EXPECT_EQ(Post("/api/user/backups/site.tar/restore", bob_, json{{"items", json::array()}}).code,
            500);
  // A preview does not fail on a task that would be refused; it carries the reason in "why", so
  // the user sees it before applying.
  Reply preview = Post("/api/user/backups?dry_run=1", bob_, json{{"items", {"domain"}}});
  EXPECT_EQ(preview.body["changes"][0]["why"],
            "CANNOT RUN: backup/bob: not handled by ZorvikPanel's task processor yet");
  EXPECT_EQ(Queue(), "");
  // One failure each for the backup and the restore; the preview adds none.
  ASSERT_EQ(Audit("write_failed").size(), 2u);

  // Download and delete queue no task, so they work whatever the checker says.
  EXPECT_EQ(Download("site.tar").code, 200);
  EXPECT_EQ(Post("/api/user/backups/site.tar/delete", bob_, json::object()).code, 200);
}

}  // namespace
}  // namespace zorvik::files
