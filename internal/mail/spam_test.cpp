/*
 * Tests how spam settings load, parse, render and save, and the usage report, against a demo tree
 * on disk. A save is only planned: the tests look at the files, commands and tasks of the returned
 * change set, and a test that needs the saved state writes the planned bytes to disk itself. The
 * parser and the renderer are also tested alone, without the fixture. Planned files are compared
 * by bytes and refusals largely by their exact message, so a change of spacing or wording shows up
 * here.
 */
#include "internal/mail/spam.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "internal/mail/bobmail_testutil.h"
#include "testing/tempdir.h"

namespace zorvik::mail {
namespace {

using std::string_literals::operator""s;

// The whole file for default settings: no rewrite_header line while rewriting is off, no list
// lines, and both markers even around an empty area. The spaces and blank lines count, since it is
// compared byte for byte.
constexpr char kDefaultPrefs[] =
    "required_score 5.0\n\nreport_safe     1\n\n\n#SAFE AREA start\n#SAFE AREA end\n";

// Spam settings of bob (feature spam on in the demo tree) on bob.test,
// planned only; bob's ids come from the lookup hooks (1003:1003).
class SpamTest : public testutil::BobMailTest {
 protected:
  void SetUp() override {
    BobMailTest::SetUp();
    // The hooks go in after the base fixture is up and come out before it goes down.
    bob_ids_.Install();
  }
  void TearDown() override {
    bob_ids_.Restore();
    BobMailTest::TearDown();
  }

  std::string Prefs() const { return dir_.Path("home/bob/.spamassassin/user_prefs"); }
  void WritePrefs(const std::string& text) const {
    dir_.WriteFile("home/bob/.spamassassin/user_prefs", text, 0644);
  }
  // A failed load is recorded as a test failure, yet the defaults are returned, so callers can
  // read fields without checking a result.
  SpamSettings Load() const {
    auto s = LoadSpamSettings(root_, Bob(), "bob.test");
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : SpamSettings{};
  }
  // The arguments go by position. Both address lists have the same type, so swapping them would
  // still compile; keep the order of SetSpamSettings.
  Result<da::ChangeSet> Save(const SpamSettings& s) const {
    return SetSpamSettings(root_, Bob(), "bob.test", s.Where, s.HighScore, s.HighScoreBlock,
                           s.RequiredHits, s.RewriteSubject, s.SubjectTag, s.ReportSafe,
                           s.WhitelistFrom, s.BlacklistFrom, s.Enabled);
  }

 private:
  testutil::BobIds bob_ids_;
};

TEST_F(SpamTest, DefaultsWithoutFiles) {
  // The demo tree comes with a filter.conf; with it gone, the load has only the defaults to show.
  ASSERT_EQ(::unlink(Mail("filter.conf").c_str()), 0);
  SpamSettings s = Load();
  nlohmann::ordered_json j = s;
  // The ordered dump pins the key order as well as the values, and shows empty lists as [] and not
  // as null.
  EXPECT_EQ(j.dump(),
            R"({"where":"inbox","high_score":15,"high_score_block":false,"required_hits":5.0,)"
            R"("rewrite_subject":false,"subject_tag":"*****SPAM*****","report_safe":1,)"
            R"("whitelist_from":[],"blacklist_from":[],"enabled":false})");
  EXPECT_EQ(renderUserPrefs(s), kDefaultPrefs);
  // A malformed domain fails the load itself, while a missing file just leaves the defaults.
  EXPECT_EQ(LoadSpamSettings(root_, Bob(), "bad..test").error().message(),
            "invalid domain \"bad..test\"");
}

TEST_F(SpamTest, FilterConfValuesFallBackToDefaults) {
  // Values fall back one key at a time: a high_score of 0 or abc gives 15, while " 20 " is trimmed
  // and loads as 20. ON and 1 turn high_score_block on; "no" or a missing key leaves it off.
  struct Case {
    std::string text;
    std::string where;
    int64_t high;
    bool block;
  } cases[] = {
      {"where=spamfolder\nhigh_score=7\nhigh_score_block=ON\n", "spamfolder", 7, true},
      {"where=Inbox\nhigh_score=0\n", "inbox", 15, false},
      {"where=elsewhere\nhigh_score=abc\nhigh_score_block=no\n", "inbox", 15, false},
      {"where=delete\nhigh_score= 20 \nhigh_score_block=1\n", "delete", 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir_.WriteFile("etc/virtual/bob.test/filter.conf", c.text, 0600);
    SpamSettings s = Load();
    EXPECT_EQ(s.Where, c.where);
    EXPECT_EQ(s.HighScore, c.high);
    EXPECT_EQ(s.HighScoreBlock, c.block);
  }
}

// Keywords are matched with their case, so Required_score is ignored, as is rewrite_header with a
// capital Subject or without a tag. A later line wins over an earlier one, but list lines add up.
// Runs of blanks inside a tag shrink to one space. A score that is not a number reads as 0.0, not
// as the default, while a bare report_safe changes nothing.
TEST(UserPrefs, ParseLines) {
  struct Case {
    std::string text;
    std::string json;  // the fields that differ from the defaults
  } cases[] = {
      {"required_hits 4\n", R"({"required_hits":4.0})"},
      {"required_score\t6.5  \n", R"({"required_hits":6.5})"},
      {"required_score abc\n", R"({"required_hits":0.0})"},
      {"rewrite_header Subject [SPAM]\n", "{}"},
      {"rewrite_header subject\n", "{}"},
      {"rewrite_header subject  ***  SPAM ***\n",
       R"({"rewrite_subject":true,"subject_tag":"*** SPAM ***"})"},
      {"rewrite_subject 1\nsubject_tag [x]  y\n",
       R"({"rewrite_subject":true,"subject_tag":"[x] y"})"},
      {"rewrite_subject 1\nrewrite_subject 0\n", "{}"},
      {"report_safe 2\n# report_safe 0\nreport_safe\n", R"({"report_safe":2})"},
      {"blacklist_from a@x.test *@y.test\nblacklist_from b@z.test\nwhitelist_from *@ok.test\n",
       R"({"whitelist_from":["*@ok.test"],"blacklist_from":["a@x.test","*@y.test","b@z.test"]})"},
      {"#SAFE AREA start\nreport_safe 0\nblacklist_from a@x.test\n#SAFE AREA end\nreport_safe 2\n",
       R"({"report_safe":2})"},
      {"Required_score 9\nscore X 1\n\n", "{}"},
  };
  // The baseline comes from a fresh struct, so it holds the same defaults the parser starts from.
  const nlohmann::ordered_json defaults = SpamSettings{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SpamSettings s;
    parseUserPrefs(c.text, s);
    nlohmann::ordered_json got = s;
    nlohmann::json diff = nlohmann::json::object();
    for (auto it = got.begin(); it != got.end(); ++it) {
      // Going through text turns the ordered value into a plain json one, and plain objects
      // compare without regard to key order. For "report_safe 2" the diff ends as
      // {"report_safe":2}, for an ignored line as {}.
      if (*it != defaults[it.key()]) diff[it.key()] = nlohmann::json::parse(it->dump());
    }
    EXPECT_EQ(diff, nlohmann::json::parse(c.json));
  }
}

TEST(UserPrefs, SafeAreaIsKeptByteForByte) {
  SpamSettings s;
  // The carriage return, the indent and the comment are what a trimming or line-by-line rewrite
  // would lose.
  const std::string area = "score URIBL_BLACK 3.0\r\n  # mine\n";
  std::string text = renderUserPrefs(s, area);
  SpamSettings loaded;
  EXPECT_EQ(parseUserPrefs(text, loaded), area);
  // Settings that have been through the file render to the same bytes, so repeated loads and saves
  // do not drift.
  EXPECT_EQ(renderUserPrefs(loaded, area), text);
  // Without its end marker the area runs to the end of the text.
  EXPECT_EQ(parseUserPrefs("#SAFE AREA start\nreport_safe 0", loaded), "report_safe 0\n");
}

TEST_F(SpamTest, SavePlansBothHalvesAndTheTask) {
  // The keys stand out of order on purpose: the expected text shows them sorted, with the unknown
  // alpha and zeta kept.
  dir_.WriteFile("etc/virtual/bob.test/filter.conf",
                 "zeta=keep\nwhere=inbox\nhigh_score=15\nalpha=1\n", 0600);
  // Only the SAFE AREA is carried over from this file; the required_score 3.0 outside it gives way
  // to the 5.0 being saved.
  WritePrefs("required_score 3.0\n\n#SAFE AREA start\nscore MINE 1\n#SAFE AREA end\n");
  SpamSettings s;
  s.Where = "userspamfolder";
  s.HighScore = 12;
  s.HighScoreBlock = true;
  s.RequiredHits = 5;
  s.RewriteSubject = true;
  // The tag is trimmed on save, so the file gets [SPAM] without the outer blanks.
  s.SubjectTag = " [SPAM] ";
  s.ReportSafe = 0;
  // Entries are trimmed and blank ones dropped, so these three give two whitelist_from lines. The
  // wildcards * and ? may stand on either side of the @.
  s.WhitelistFrom = {" *@friend.test ", " ", "a?b@x*.test"};
  s.BlacklistFrom = {"spam@bad.test"};
  auto set = Save(s);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Spam settings for bob.test");
  const da::FileChange* filter = Change(*set, Mail("filter.conf"));
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Data,
            "alpha=1\nhigh_score=12\nhigh_score_block=yes\nwhere=userspamfolder\nzeta=keep\n");
  EXPECT_EQ(filter->Mode, 0600u);
  EXPECT_EQ(filter->Owner, "mail:mail");
  EXPECT_EQ(filter->Why, "where/high score");
  const da::FileChange* prefs = Change(*set, Prefs());
  ASSERT_NE(prefs, nullptr);
  EXPECT_EQ(prefs->Data,
            "required_score 5.0\nrewrite_header subject [SPAM]\n\nreport_safe     0\n\n"
            "blacklist_from spam@bad.test\nwhitelist_from *@friend.test\n"
            "whitelist_from a?b@x*.test\n\n#SAFE AREA start\nscore MINE 1\n#SAFE AREA end\n");
  EXPECT_EQ(prefs->Mode, 0644u);
  EXPECT_EQ(prefs->Owner, "1003:1003");
  const std::string folder = dir_.Path("home/bob/.spamassassin");
  // The order matters, as chown needs the folder to exist. WritePrefs has already made it here,
  // and both commands are planned all the same; mkdir -p accepts a folder that is there.
  ASSERT_EQ(set->Cmds.size(), 2u);
  EXPECT_EQ(set->Cmds[0].Line(), "/bin/mkdir -p -m 771 " + folder);
  EXPECT_EQ(set->Cmds[1].Line(), "/bin/chown 1003:1003 " + folder);
  ASSERT_EQ(set->Tasks.size(), 1u);
  EXPECT_EQ(set->Tasks[0].Encode(), "action=rewrite&user=bob&value=filter");

  // Load, then save what was loaded: the same bytes.
  const std::string written = prefs->Data;
  // The plan was not applied, so its bytes are put on disk by hand before the load.
  WritePrefs(written);
  set = Save(Load());
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(Change(*set, Prefs())->Data, written);
}

TEST_F(SpamTest, SaveRefusals) {
  SpamSettings ok;
  // Each row changes one field of valid settings. Limits are tried on both sides: hits of 0.1 and
  // 1000 pass, 0.09 and 1000.5 do not; 244 letters plus the 10 bytes of "@x.test.ab" make 254 and
  // pass, one more is refused. Line feeds matter because user_prefs is read by lines, so a tag
  // holding one would add a setting of its own. The s suffix keeps the bytes after a NUL in the
  // string.
  struct Case {
    std::string what;
    std::function<void(SpamSettings&)> change;
    std::string error;  // "" passes
  } cases[] = {
      {"where", [](SpamSettings& s) { s.Where = ""; }, "invalid delivery choice"},
      {"where case", [](SpamSettings& s) { s.Where = "Inbox"; }, "invalid delivery choice"},
      {"hits low", [](SpamSettings& s) { s.RequiredHits = 0.1; }, ""},
      {"hits high", [](SpamSettings& s) { s.RequiredHits = 1000; }, ""},
      {"hits under", [](SpamSettings& s) { s.RequiredHits = 0.09; }, "score out of range"},
      {"hits over", [](SpamSettings& s) { s.RequiredHits = 1000.5; }, "score out of range"},
      {"high 0", [](SpamSettings& s) { s.HighScore = 0; }, "score out of range"},
      {"high 1000", [](SpamSettings& s) { s.HighScore = 1000; }, ""},
      {"high 1001", [](SpamSettings& s) { s.HighScore = 1001; }, "score out of range"},
      {"report 3", [](SpamSettings& s) { s.ReportSafe = 3; }, "score out of range"},
      {"report -1", [](SpamSettings& s) { s.ReportSafe = -1; }, "score out of range"},
      {"tag 100", [](SpamSettings& s) { s.SubjectTag = std::string(100, 't'); }, ""},
      {"tag 101", [](SpamSettings& s) { s.SubjectTag = std::string(101, 't'); },
       "subject tag must be a single short line"},
      {"tag LF", [](SpamSettings& s) { s.SubjectTag = "a\nrequired_score 0.1"; },
       "subject tag must be a single short line"},
      {"tag CR", [](SpamSettings& s) { s.SubjectTag = "a\rb"; },
       "subject tag must be a single short line"},
      {"tag NUL", [](SpamSettings& s) { s.SubjectTag = "a\0b"s; },
       "subject tag must be a single short line"},
      {"local *", [](SpamSettings& s) { s.BlacklistFrom = {"*@x.test"}; }, ""},
      {"no @", [](SpamSettings& s) { s.WhitelistFrom = {"friend.test"}; },
       "invalid address pattern \"friend.test\""},
      {"line feed", [](SpamSettings& s) { s.BlacklistFrom = {"a@x.test\nwhitelist_from *@*"}; },
       "invalid address pattern \"a@x.test\\nwhitelist_from *@*\""},
      {"NUL", [](SpamSettings& s) { s.BlacklistFrom = {"a@x\0.test"s}; },
       "invalid address pattern \"a@x\\x00.test\""},
      {"255 bytes",
       [](SpamSettings& s) { s.BlacklistFrom = {std::string(245, 'a') + "@x.test.ab"}; },
       "invalid address pattern \"" + std::string(245, 'a') + "@x.test.ab\""},
      {"254 bytes",
       [](SpamSettings& s) { s.BlacklistFrom = {std::string(244, 'a') + "@x.test.ab"}; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row, so that one change does not reach the next.
    SpamSettings s = ok;
    c.change(s);
    auto set = Save(s);
    if (c.error.empty()) {
      EXPECT_TRUE(set) << set.error().message();
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(), c.error);
    }
  }

  // The domain belongs to someone else, and the refusal is of the not-found kind.
  auto other = SetSpamSettings(root_, Bob(), "alice.test", "inbox", 15, false, 5, false, "", 1, {},
                               {}, false);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(kNotFound));
  // The feature switch stops a save but not a load, as the last check on this account shows.
  const da::Account off = Bob("spam=OFF\n");
  auto refused =
      SetSpamSettings(root_, off, "bob.test", "inbox", 15, false, 5, false, "", 1, {}, {}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "spam filtering is not enabled for this account");
  EXPECT_TRUE(LoadSpamSettings(root_, off, "bob.test"));

  // A folder in place of filter.conf makes reading it fail. A save has to keep the file's other
  // keys, so it cannot go on, whereas a load skips an unreadable file.
  ASSERT_EQ(::unlink(Mail("filter.conf").c_str()), 0);
  ASSERT_EQ(::mkdir(Mail("filter.conf").c_str(), 0700), 0);
  EXPECT_FALSE(Save(ok));
}

TEST_F(SpamTest, LinksAndOddEntriesAtThePreferences) {
  const std::string folder = dir_.Path("home/bob/.spamassassin");
  const std::string outside = dir_.Path("outside");
  std::filesystem::create_directories(outside);
  // Valid preferences at the far end of the links: if a load followed one, Enabled would come out
  // true.
  dir_.WriteFile("outside/user_prefs", "required_score 1.0\n", 0644);
  // The rows run in turn on one tree, so each arrange first clears what the row before left
  // behind.
  struct Case {
    std::string what;
    std::function<void()> arrange;
  } cases[] = {
      {"folder link out of the home",
       [&] {
         std::filesystem::remove_all(folder);
         std::filesystem::create_directory_symlink(outside, folder);
       }},
      {"folder link inside the home",
       [&] {
         // For a link, remove_all takes away the link and not its target, so the outside folder is
         // still there for the file link row.
         std::filesystem::remove_all(folder);
         std::filesystem::create_directories(dir_.Path("home/bob/tmp/sa"));
         // The relative target resolves from home/bob and so stays inside the home. It is refused
         // all the same: what counts is that there is a link, not where it leads.
         std::filesystem::create_directory_symlink("tmp/sa", folder);
       }},
      {"file link",
       [&] {
         std::filesystem::remove_all(folder);
         std::filesystem::create_directories(folder);
         std::filesystem::create_symlink(outside + "/user_prefs", Prefs());
       }},
      {"file is a folder",
       [&] {
         std::filesystem::remove_all(folder);
         std::filesystem::create_directories(Prefs());
       }},
      {"folder is a file",
       [&] {
         std::filesystem::remove_all(folder);
         dir_.WriteFile("home/bob/.spamassassin", "", 0644);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto set = Save(SpamSettings{});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "invalid path");
    // What stops a save merely leaves filtering off for a load.
    EXPECT_FALSE(Load().Enabled);
  }

  // A regular file over 1 MiB is not read: filtering shows as off and a
  // save writes fresh preferences.
  std::filesystem::remove_all(folder);
  // 1 << 20 is exactly 1 MiB, and the 14 bytes of the first line take the file over the limit.
  WritePrefs("report_safe 2\n" + std::string(1 << 20, '#'));
  EXPECT_FALSE(Load().Enabled);
  auto set = Save(SpamSettings{});
  ASSERT_TRUE(set) << set.error().message();
  // Nothing of the large file is carried over: report_safe is back at 1.
  EXPECT_EQ(Change(*set, Prefs())->Data, kDefaultPrefs);
  // The same line in a small file is read, so the size alone made the difference.
  WritePrefs("report_safe 2\n");
  EXPECT_TRUE(Load().Enabled);
  EXPECT_EQ(Load().ReportSafe, 2);

  // No system user: ownerIDs' error.
  da::LookupUID = [](std::string_view) -> Result<int64_t> { return Fail(Error("no such user")); };
  // The planned file needs the account's numeric owner, so a failed lookup fails the save, with
  // the system user's name put before the cause.
  EXPECT_EQ(Save(SpamSettings{}).error().message(), "system user bob: no such user");
}

TEST_F(SpamTest, DisableDeletesThePreferencesOnly) {
  auto set = DisableSpam(root_, Bob());
  ASSERT_TRUE(set);
  // The title names the account and not a domain, since one user_prefs serves the whole account.
  EXPECT_EQ(set->Title, "Disable spam filtering for bob");
  // The deletion is planned although this test writes no user_prefs, and filter.conf is not in the
  // plan.
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_TRUE(set->Files[0].Delete);
  EXPECT_EQ(set->Files[0].Path, Prefs());
  EXPECT_EQ(set->Files[0].Why, "SpamAssassin preferences");
  EXPECT_TRUE(set->Cmds.empty());
  ASSERT_EQ(set->Tasks.size(), 1u);
  EXPECT_EQ(set->Tasks[0].Encode(), "action=rewrite&user=bob&value=filter");
}

TEST_F(SpamTest, UsageMeasuresEachMaildirInTheHome) {
  // bob's system mailbox lives in his home's Maildir; "box" in its imap home.
  dir_.WriteFile("home/bob/Maildir/cur/1", std::string(100, 'x'), 0600);
  // Files in cur and in new both count: 100 + 20 bytes give bob's 120.
  dir_.WriteFile("home/bob/Maildir/new/2", std::string(20, 'x'), 0600);
  const std::string box_home = dir_.Path("home/bob/imap/bob.test/box");
  dir_.WriteFile("home/bob/imap/bob.test/box/Maildir/cur/3", std::string(7, 'x'), 0600);
  const std::string passwd = testing::ReadFileOrEmpty(Mail("passwd"));
  // The home given for away is alice's, outside bob's, so the 50 bytes there are not counted and
  // its row shows 0. In the file box stands before away, but the report follows the listing, where
  // away comes first.
  dir_.WriteFile("etc/virtual/bob.test/passwd",
                 passwd + "box:$6$x:1003:8::" + box_home + ":/bin/false:\n" +
                     "away:$6$x:1003:8::" + dir_.Path("home/alice") + ":/bin/false:\n",
                 0600);
  dir_.WriteFile("home/alice/Maildir/cur/4", std::string(50, 'x'), 0600);
  dir_.WriteFile("etc/virtual/bob.test/quota", "bob:0\nbox:1048576\n", 0600);
  // Only box is given a limit here; the other two rows show -1.
  dir_.WriteFile("etc/virtual/bob.test/limit/box", "200\n", 0644);
  // The count is trimmed before it is read, so " 17" gives 17, while "many" in bob's file is no
  // number and gives 0.
  dir_.WriteFile("etc/virtual/bob.test/usage/box", " 17\n", 0600);
  dir_.WriteFile("etc/virtual/bob.test/usage/bob", "many\n", 0600);
  auto usage = MailUsageFor(root_, Bob(), "bob.test");
  ASSERT_TRUE(usage) << usage.error().message();
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const MailUsage& u : *usage) j.push_back(u);
  EXPECT_EQ(
      j.dump(),
      R"([{"name":"bob","disk_bytes":120,"quota_bytes":0,"sent_today":0,"send_limit":-1},)"
      R"({"name":"away","disk_bytes":0,"quota_bytes":0,"sent_today":0,"send_limit":-1},)"
      R"({"name":"box","disk_bytes":7,"quota_bytes":1048576,"sent_today":17,"send_limit":200}])");

  // Without a passwd file the report is an empty list and not an error.
  ASSERT_EQ(::unlink(Mail("passwd").c_str()), 0);
  usage = MailUsageFor(root_, Bob(), "bob.test");
  ASSERT_TRUE(usage);
  EXPECT_TRUE(usage->empty());
}

}  // namespace
}  // namespace zorvik::mail
