/*
 * Checks the site backup functions against a temporary home root with one account, bob, whose
 * folder is filled by each test. The fixture points the path settings at that tree and resets them
 * afterwards, since they outlive a single test. Archives are written through Put, which also gives
 * them to the id that stands for bob. The change sets are inspected, not applied, so an archive
 * still exists after its delete was built.
 */
#include "internal/files/sitebackup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/idlookups_testutil.h"
#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::files {
namespace {

// Sets access and modification time alike. With AT_SYMLINK_NOFOLLOW the time of a link is set on
// the link, not on its target, which the listing test depends on.
void SetTime(const std::string& path, time_t sec, long nsec = 0) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// SetUp creates bob's home but no "backups" folder, so a test can start without one or put a link
// in its place.
class SiteBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    da::SetPathSetting("home_root", dir_.Path("home"));
    dir_.MkdirAll("home/bob");
    bob_.Username = "bob";
  }
  void TearDown() override { da::ResetPathSettingsForTesting(); }
  // bob's archive, his to read.
  std::string Put(const std::string& name, const std::string& content = "data") {
    // Mode 0600 leaves reading to the owner, so the change of owner on the next line is what lets
    // bob open the archive.
    std::string p = dir_.WriteFile("home/bob/backups/" + name, content, 0600);
    EXPECT_TRUE(ids_.Own(p)) << p;
    return p;
  }
  // A failed listing is recorded as a test failure and then gives an empty vector, so a check for
  // "no archives" cannot pass unnoticed on an error.
  std::vector<std::string> Names() {
    auto list = ListSiteBackups(bob_);
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::string> out;
    if (list) {
      for (const BackupFile& f : *list) out.push_back(f.Name);
    }
    return out;
  }

  testing::TempDir dir_;
  // bob is no system account: his folder is read as 1003:1003.
  da::testutil::ScopedIdLookups ids_{1003, 1003};
  da::Account bob_;
};

// The entries that must be left out by name carry time 4000, later than the valid ones, so a
// wrongly listed one would show up at the front. Expected order by time: 3000, 2000, 1000.
TEST_F(SiteBackupTest, ListsArchivesNewestFirst) {
  EXPECT_EQ(Names(), std::vector<std::string>{}) << "no folder, no archives";
  SetTime(Put("a.tar", "12345"), 1000);
  SetTime(Put("x.tar.zst"), 3000, 500);
  SetTime(Put(".hidden.tar.gz"), 4000);
  SetTime(Put("a.tar.bz2"), 4000);
  SetTime(Put("notes.txt"), 4000);
  dir_.MkdirAll("home/bob/backups/old.tar");
  // A link named like an archive is listed with its own size and time.
  const std::string target = dir_.WriteFile("elsewhere/big", std::string(100, 'x'));
  const std::string link = dir_.Path("home/bob/backups/link.tar.gz");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  SetTime(link, 2000);
  EXPECT_EQ(Names(), (std::vector<std::string>{"x.tar.zst", "link.tar.gz", "a.tar"}));
  auto list = ListSiteBackups(bob_);
  ASSERT_TRUE(list);
  // The size of a symbolic link is the length of the path it holds, not the 100 bytes of the file
  // it points to.
  EXPECT_EQ((*list)[1].Size, static_cast<int64_t>(target.size()));
  EXPECT_EQ((*list)[2].Size, 5);

  // JSON: RFC 3339 in the local offset, fraction without trailing zeros.
  const char* tz = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  // localtime_r need not reread TZ by itself; tzset makes the new value count.
  tzset();
  nlohmann::ordered_json j = (*list)[0];
  // 3000 seconds are 50 minutes after the epoch, and 500 ns are .0000005 of a second. Size 4 is
  // Put's default content "data".
  EXPECT_EQ(j, (nlohmann::ordered_json{
                   {"name", "x.tar.zst"}, {"size", 4}, {"time", "1970-01-01T00:50:00.0000005Z"}}));
  // The sign in these zone names is reversed, so GMT-2 lies two hours east of UTC: 1000 seconds
  // are 00:16:40, shown as 02:16:40+02:00. The list is the one read earlier, so just the
  // conversion changes.
  setenv("TZ", "Etc/GMT-2", 1);
  tzset();
  EXPECT_EQ(nlohmann::ordered_json((*list)[2])["time"], "1970-01-01T02:16:40+02:00");
  if (tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    // An unset TZ is not the same as an empty one, so it is removed again instead of being set to
    // "".
    unsetenv("TZ");
  }
  tzset();
}

// The archive behind the link does exist, so the empty list and the three kNotFound results come
// from refusing the link, not from an absent file.
TEST_F(SiteBackupTest, ABackupsFolderThatIsALinkIsEmpty) {
  dir_.WriteFile("other/backups/a.tar", "x");
  ASSERT_EQ(::symlink(dir_.Path("other/backups").c_str(), dir_.Path("home/bob/backups").c_str()),
            0);
  EXPECT_EQ(Names(), std::vector<std::string>{});
  EXPECT_TRUE(OpenSiteBackup("bob", "a.tar").error().Is(kNotFound));
  EXPECT_TRUE(DeleteSiteBackup(bob_, "a.tar").error().Is(kNotFound));
  EXPECT_TRUE(RestoreSiteBackup(bob_, "a.tar", {}).error().Is(kNotFound));
}

TEST_F(SiteBackupTest, Names) {
  EXPECT_EQ(*SiteBackupPath("bob", "site-1.tar.gz"), dir_.Path("home/bob/backups/site-1.tar.gz"));
  // The longest accepted stem: one leading character plus 200 more. The last entry of the bad list
  // has one character more and must fail.
  const std::string longest = "a" + std::string(200, 'b') + ".tar.xz";
  EXPECT_TRUE(SiteBackupPath("bob", longest));
  const std::vector<std::string> bad = {
      "../x.tar", ".x.tar", "a/b.tar", "x.tar.bz2",
      "x.tgz",    "x.tar ", "",        "a" + std::string(201, 'b') + ".tar"};
  for (const std::string& name : bad) {
    SCOPED_TRACE(Quote(name));
    auto p = SiteBackupPath("bob", name);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "invalid backup name");
  }
  // The archive name is valid here, so the account name alone causes the error.
  EXPECT_EQ(SiteBackupPath("../root", "a.tar").error().message(), "invalid backup name");
}

TEST_F(SiteBackupTest, TasksAndTheDelete) {
  // The repeated "email" must survive as its own select2.
  auto backup = CreateSiteBackup(bob_, {"domain", "email", "email"});
  ASSERT_TRUE(backup) << backup.error().message();
  EXPECT_EQ(backup->Title, "Create site backup for bob");
  ASSERT_EQ(backup->Tasks.size(), 1u);
  EXPECT_EQ(backup->Tasks[0].Encode(),
            "action=backup&select0=domain&select1=email&select2=email&type=sitebackup&value=bob");
  EXPECT_EQ(CreateSiteBackup(bob_, {}).error().message(), "choose at least one item to back up");
  EXPECT_EQ(CreateSiteBackup(bob_, {"domain", "Email"}).error().message(),
            "unknown backup item \"Email\"");
  // Eleven items are the fewest that give a two-digit index. As text "select10" sorts before
  // "select2", and the encoded task follows that order.
  std::vector<std::string> eleven(11, "trash");
  EXPECT_NE(CreateSiteBackup(bob_, eleven)->Tasks[0].Encode().find("select10=trash&select2="),
            std::string::npos)
      << "keys sort as text";

  Put("site.tar");
  auto restore = RestoreSiteBackup(bob_, "site.tar", {});
  ASSERT_TRUE(restore) << restore.error().message();
  EXPECT_EQ(restore->Title, "Restore site.tar for bob");
  EXPECT_EQ(restore->Tasks[0].Encode(), "action=restore&file=site.tar&type=sitebackup&value=bob");
  // The archive exists and "ftp" is known, so the check gets as far as the second item.
  EXPECT_EQ(RestoreSiteBackup(bob_, "site.tar", {"ftp", "x"}).error().message(),
            "unknown restore item \"x\"");
  // Both the archive and the item are wrong; the archive must be reported first.
  EXPECT_TRUE(RestoreSiteBackup(bob_, "none.tar", {"x"}).error().Is(kNotFound));
  EXPECT_EQ(RestoreSiteBackup(bob_, "../site.tar", {}).error().message(), "invalid backup name");

  auto del = DeleteSiteBackup(bob_, "site.tar");
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_EQ(del->Title, "Delete backup site.tar");
  ASSERT_EQ(del->Files.size(), 1u);
  EXPECT_TRUE(del->Files[0].Delete && del->Files[0].NoBackup);
  EXPECT_EQ(del->Files[0].Path, dir_.Path("home/bob/backups/site.tar"));
  EXPECT_EQ(del->Files[0].Why, "backup archive");

  // Not a regular file reached without a link: no archive.
  ASSERT_EQ(::symlink(dir_.Path("home/bob/backups/site.tar").c_str(),
                      dir_.Path("home/bob/backups/link.tar").c_str()),
            0);
  // Nothing ever writes to this FIFO, so a blocking open for reading would hang the test. It is
  // given to bob so that its type, not a missing permission, is the reason for the refusal.
  ASSERT_EQ(::mkfifo(dir_.Path("home/bob/backups/fifo.tar").c_str(), 0600), 0);
  ASSERT_TRUE(ids_.Own(dir_.Path("home/bob/backups/fifo.tar")));
  dir_.MkdirAll("home/bob/backups/dir.tar");
  for (std::string name : {"link.tar", "fifo.tar", "dir.tar", "none.tar"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(OpenSiteBackup("bob", name).error().Is(kNotFound));
    EXPECT_TRUE(DeleteSiteBackup(bob_, name).error().Is(kNotFound));
  }
}

}  // namespace
}  // namespace zorvik::files
