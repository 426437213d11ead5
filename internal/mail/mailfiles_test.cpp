/*
 * Checks the passwd line format, the mailbox name rule, the listing and the disk measurement
 * against small files written for each test. The plain tests work on strings alone. The fixture
 * tests point the mail and home roots into a temporary directory, write passwd, quota, limit and
 * Maildir files there, and compare the results with values worked out by hand.
 */
#include "internal/mail/mailfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/da/accounts.h"
#include "internal/da/idlookups_testutil.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::mail {
namespace {

// Contains a ":" of its own, so a line ending in it has one more field than it seems and tests
// that `extra` is joined again.
const std::string kQuota5 = "userdb_quota_rule=*:bytes=5M userdb_quota_storage_size=5M";

// `written` differs from `line` where String() does not keep the input: field 4 "g" is dropped, a
// seven-field line gains an empty shell, "x" and "y" become 0, and "+4" becomes "4".
TEST(EmailLine, ReadsAndWritesLines) {
  struct Case {
    std::string line;
    int64_t uid, gid;
    std::string home, shell, extra, written;
  } cases[] = {
      {"a:h:1:2:g:/home/u/imap/d/a:extra", 1, 2, "/home/u/imap/d/a", "", "extra",
       "a:h:1:2::/home/u/imap/d/a::extra"},
      {"a:h:1:2::/h:/bin/false:" + kQuota5, 1, 2, "/h", "/bin/false", kQuota5,
       "a:h:1:2::/h:/bin/false:" + kQuota5},
      {"a:h:x:y::home:shell:e", 0, 0, "home", "shell", "e", "a:h:0:0::home:shell:e"},
      {"a:h:-3:+4::home:shell:e", -3, 4, "home", "shell", "e", "a:h:-3:4::home:shell:e"},
  };
  for (const Case& c : cases) {
    auto e = parseEmailLine(c.line);
    ASSERT_TRUE(e.has_value()) << c.line;
    EXPECT_EQ(e->name, "a");
    EXPECT_EQ(e->hash, "h");
    EXPECT_EQ(e->uid, c.uid) << c.line;
    EXPECT_EQ(e->gid, c.gid) << c.line;
    EXPECT_EQ(e->home, c.home) << c.line;
    EXPECT_EQ(e->shell, c.shell) << c.line;
    EXPECT_EQ(e->extra, c.extra) << c.line;
    EXPECT_EQ(e->String(), c.written) << c.line;
  }
  // The first of these has six fields, one short of the minimum.
  for (const char* not_mailbox : {"a:h:1:2::home", "", "# a comment"}) {
    EXPECT_FALSE(parseEmailLine(not_mailbox).has_value()) << not_mailbox;
  }
  EXPECT_EQ(quotaExtra(0), "userdb_quota_rule=*:bytes=0M userdb_quota_storage_size=0M");
  EXPECT_EQ(quotaExtra(5), kQuota5);
}

// The limits are tested from both sides: 64 characters pass and 65 fail, and a single dot at the
// end passes while two dots in a row fail.
TEST(EmailName, Rule) {
  const std::string n64(64, 'a');
  for (const std::string& ok :
       {std::string("info"), std::string("a.b-c_d"), n64, std::string("a.")}) {
    EXPECT_TRUE(ValidEmailName(ok)) << ok;
  }
  for (const std::string& bad :
       {std::string("Info"), std::string(".a"), std::string("-a"), std::string("a..b"),
        std::string("a/b"), std::string("a+b"), n64 + "a", std::string("")}) {
    EXPECT_FALSE(ValidEmailName(bad)) << bad;
  }
}

TEST(EmailCount, SkipsTheSystemMailboxAndNonMailboxLines) {
  std::vector<std::string> lines = {"alice:h:1:2::/home/alice:/bin/false:x",
                                    "alice:h:1:2::/home/alice/imap/d/alice:/bin/false:x",
                                    "info:h:1:2::/home/alice/imap/d/info:/bin/false:x",
                                    "bob:h:1:2::/home/bob:/bin/false:x",
                                    "six:h:1:2::home",
                                    "# comment"};
  // Counted are the alice line with an "/imap/" home, info and bob. The first alice line is the
  // system mailbox, "six" has only six fields and the comment has one.
  EXPECT_EQ(countVirtualAccounts("alice", lines), 3);
}

// Gives each test its own mail and home roots, with alice as the account whose mailboxes are
// listed.
class MailDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    da::SetPathSetting("mail_root", dir_.Path("virtual"));
    da::SetPathSetting("home_root", dir_.Path("home"));
    account_.Username = "alice";
  }
  // The settings are changed through free functions rather than held in the fixture, so they are
  // put back here and do not point later tests at this directory.
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  std::string Home(std::string_view rel) { return dir_.Path("home/alice/" + std::string(rel)); }
  // Builds a complete line whose uid and gid, 1000 and 8, match the ids that `ids_` is given.
  std::string Line(std::string_view name, std::string_view home) {
    return std::string(name) + ":$6$x:1000:8::" + std::string(home) + ":/bin/false:" + kQuota5;
  }

  testing::TempDir dir_;
  // alice is no system account: her folders are measured as 1000:8.
  da::testutil::ScopedIdLookups ids_{1000, 8};
  da::Account account_;
  // ListEmailAccounts takes a Root but does not use it, so a path that does not exist is enough.
  da::Root root_ = da::Root::Open("/nonexistent");
};

// The message is compared in full, including the quotes around the refused domain.
TEST_F(MailDirTest, VdirLowerCasesAndRefusesBadDomains) {
  EXPECT_EQ(vdir("A.Test").value(), dir_.Path("virtual/a.test"));
  auto bad = vdir("../etc");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid domain \"../etc\"");
}

TEST_F(MailDirTest, ListsMailboxesWithQuotasLimitsAndUsage) {
  // Eight lines, of which five are mailboxes: the empty line, the comment and the six-field line
  // must be skipped without ending the listing. The first alice line ends in "\r\n" to test that
  // the carriage return is removed.
  dir_.WriteFile("virtual/a.test/passwd",
                 Line("zed", Home("imap/a.test/zed")) + "\n" + Line("alice", Home("")) +
                     "\r\n\n# comment\nsix:h:1:2::home\n" + Line("info", Home("imap/a.test/info")) +
                     "\n" + Line("alice", Home("imap/a.test/alice")) + "\n" +
                     Line("far", dir_.Path("outside")) + "\n");
  // zed appears twice and the later value, 1048576, wins after its leading space is trimmed. "info
  // :100" is filed under a name with a trailing space, so info keeps 0, and "bad" has no colon and
  // is skipped.
  dir_.WriteFile("virtual/a.test/quota", "zed:5242880\ninfo :100\nzed: 1048576\nbad\n");
  // The spaces around 250 are trimmed before parsing, while "abc" below is no number and gives -1.
  dir_.WriteFile("virtual/a.test/limit/zed", " 250\n");
  dir_.WriteFile("virtual/a.test/limit/info", "abc\n");
  // usage/<name> is the sent-today counter, not disk use.
  dir_.WriteFile("virtual/a.test/usage/zed", "999999\n");
  // With the next file this makes zed's usage 100 + 23 = 123 bytes.
  dir_.WriteFile("home/alice/imap/a.test/zed/Maildir/cur/1", std::string(100, 'x'));
  dir_.WriteFile("home/alice/imap/a.test/zed/Maildir/new/2", std::string(23, 'x'));
  // Belongs to alice's system mailbox, which is not measured, so these 50 bytes must not show up
  // in any row.
  dir_.WriteFile("home/alice/Maildir/cur/1", std::string(50, 'x'));
  // The mailbox far has its home here, outside alice's home, so its usage must be 0 and not 70.
  dir_.WriteFile("outside/Maildir/cur/1", std::string(70, 'x'));
  // A link out of the home on the way to a Maildir measures nothing.
  ASSERT_EQ(::symlink(dir_.Path("outside").c_str(), Home("imap/a.test/info").c_str()), 0);

  auto got = ListEmailAccounts(root_, account_, "a.test");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Stops the test on a wrong count, since the loop below indexes five rows.
  ASSERT_EQ(got->size(), 5u);
  // Listed in the expected order: the system alice first although zed comes first in the file,
  // then the virtual ones by name.
  struct Want {
    std::string name;
    bool system;
    int64_t quota, usage, limit;
  } want[] = {
      {"alice", true, 0, 0, -1}, {"alice", false, 0, 0, -1},        {"far", false, 0, 0, -1},
      {"info", false, 0, 0, -1}, {"zed", false, 1048576, 123, 250},
  };
  for (size_t i = 0; i < 5; ++i) {
    const EmailAccount& a = (*got)[i];
    EXPECT_EQ(a.Name, want[i].name) << i;
    EXPECT_EQ(a.System, want[i].system) << i;
    EXPECT_EQ(a.QuotaBytes, want[i].quota) << a.Name;
    EXPECT_EQ(a.UsageBytes, want[i].usage) << a.Name;
    EXPECT_EQ(a.SendLimit, want[i].limit) << a.Name;
    EXPECT_EQ(a.Domain, "a.test");
    EXPECT_EQ(a.Address, a.Name + "@a.test");
  }
  // Equal to the line without its "\r", which shows that `line` holds the text after the line
  // ending is removed.
  EXPECT_EQ((*got)[0].line, Line("alice", Home("")));
  // Row 4 is zed, the one with a quota, a usage and a limit all different from the defaults. The
  // ordered JSON type keeps the keys in insertion order, so the text can be compared exactly.
  nlohmann::ordered_json j = (*got)[4];
  EXPECT_EQ(j.dump(),
            R"({"name":"zed","domain":"a.test","address":"zed@a.test","system":false,"home":")" +
                Home("imap/a.test/zed") +
                R"(","quota_bytes":1048576,"usage_bytes":123,"send_limit":250})");
}

// The measurement runs with the account's rights: a folder it may not enter
// adds nothing.
TEST_F(MailDirTest, UsageCountsWhatTheAccountCanReach) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to measure with another filesystem identity";
  dir_.WriteFile("virtual/a.test/passwd", Line("zed", Home("imap/a.test/zed")) + "\n");
  dir_.WriteFile("home/alice/imap/a.test/zed/Maildir/cur/1", std::string(100, 'x'));
  dir_.WriteFile("home/alice/imap/a.test/zed/Maildir/.root/cur/1", std::string(40, 'x'));
  // Mode 0700 leaves only the owner, here root, able to enter. The 40 bytes inside must be missing
  // from the result, which is 100 and not 140.
  ASSERT_EQ(::chmod(Home("imap/a.test/zed/Maildir/.root").c_str(), 0700), 0);
  auto got = ListEmailAccounts(root_, account_, "a.test");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].UsageBytes, 100);
}

// Separates absence from error: no passwd gives an empty list and no quota, limit or Maildir gives
// the defaults, but an invalid domain is still a failure.
TEST_F(MailDirTest, MissingFilesGiveDefaults) {
  auto none = ListEmailAccounts(root_, account_, "a.test");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  dir_.WriteFile("virtual/a.test/passwd", Line("info", Home("imap/a.test/info")) + "\n");
  auto one = ListEmailAccounts(root_, account_, "a.test");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].QuotaBytes, 0);
  EXPECT_EQ((*one)[0].SendLimit, -1);
  EXPECT_EQ((*one)[0].UsageBytes, 0);
  EXPECT_FALSE(ListEmailAccounts(root_, account_, "bad..domain").has_value());
}

TEST_F(MailDirTest, DirSizeCountsRegularFilesWithoutFollowingLinks) {
  dir_.WriteFile("tree/a", "12345");
  dir_.WriteFile("tree/sub/b", "123");
  dir_.WriteFile("big", std::string(1000, 'x'));
  ASSERT_EQ(::symlink(dir_.Path("big").c_str(), dir_.Path("tree/link").c_str()), 0);
  // 5 + 3 bytes; the 1000 bytes behind the link are not added.
  EXPECT_EQ(dirSize(dir_.Path("tree")), 8);
  EXPECT_EQ(dirSize(dir_.Path("tree/a")), 5);
  // Given directly, the link is measured as itself and not as the file it points to.
  EXPECT_EQ(dirSize(dir_.Path("tree/link")), 0);
  EXPECT_EQ(dirSize(dir_.Path("missing")), 0);
}

TEST_F(MailDirTest, DirSizeStopsAtItsEntryBound) {
  // The folder itself is the first visit, then one per file.
  for (int i = 0; i < 20; ++i) dir_.WriteFile("flat/f" + std::to_string(i), "1");
  // The folder alone uses up the bound, so no file is read.
  EXPECT_EQ(internal::dirSizeBounded(dir_.Path("flat"), 1), 0);
  // Six visits less one for the folder leave five files of one byte each. Which five does not
  // matter, as all have the same size.
  EXPECT_EQ(internal::dirSizeBounded(dir_.Path("flat"), 6), 5);
  EXPECT_EQ(internal::dirSizeBounded(dir_.Path("flat"), 100), 20);
}

// The empty first line has no colon and is passed over. Of the two info lines the first wins, and
// the sales line shows that two fields are enough.
TEST_F(MailDirTest, MailboxHashTakesTheFirstLine) {
  dir_.WriteFile("virtual/a.test/passwd", "\ninfo:$6$first:1\ninfo:$6$second:1\nsales:$6$s\n");
  EXPECT_EQ(MailboxHash("a.test", "info"), "$6$first");
  EXPECT_EQ(MailboxHash("a.test", "sales"), "$6$s");
  EXPECT_EQ(MailboxHash("a.test", "none"), std::nullopt);
  // No passwd was written for this domain, which gives the same nullopt as an unknown mailbox or
  // an invalid domain.
  EXPECT_EQ(MailboxHash("b.test", "info"), std::nullopt);
  EXPECT_EQ(MailboxHash("../x", "info"), std::nullopt);
}

}  // namespace
}  // namespace zorvik::mail
