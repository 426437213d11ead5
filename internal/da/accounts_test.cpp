/*
 * Exercises the account model against small data trees built on disk, and its date and JSON
 * functions against hand-worked values. A file test writes raw text into a temporary tree, calls a
 * loader through the tree's Root, and compares the fields, or the exact error text where callers
 * would see it. Directories placed where files belong stand in for read errors that are not a
 * missing file. Date tests switch the process-wide TZ for a scope, and compute expected instants
 * in UTC so that they do not move with it. The later tests feed a loaded account into Summary and
 * then into the JSON forms.
 */
#include "internal/da/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Clock = std::chrono::system_clock;

// Takes whole seconds since the epoch. The cast turns them into the clock's own duration, so the
// result compares equal to a parsed date without further conversion.
Clock::time_point Unix(int64_t secs) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs)));
}

// The instant of the given wall-clock fields in the local zone.
Clock::time_point LocalTime(int y, int mon, int d, int h, int min, int s) {
  // mktime counts years from 1900 and months from 0, so March 2024 is tm_year 124 and tm_mon 2.
  // The remaining fields start at zero.
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  tm.tm_sec = s;
  // -1 lets mktime decide from the zone's rules whether daylight time applies. The zero left by
  // the initializer would claim standard time and shift summer dates by an hour in zones that have
  // daylight time.
  tm.tm_isdst = -1;
  return Unix(::mktime(&tm));
}

// The same field mapping as LocalTime, but timegm ignores TZ. Expected values built here therefore
// mean the same instant inside and outside a ScopedTZ.
Clock::time_point UTCTime(int y, int mon, int d, int h, int min, int s) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  tm.tm_sec = s;
  return Unix(::timegm(&tm));
}

// Sets TZ for one test and restores it afterwards.
class ScopedTZ {
 public:
  // Copies the old value before setenv, because the pointer from getenv may stop being valid once
  // the environment changes. tzset then makes the C library take up the new zone at once.
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Restores an unset TZ by unsetting it, not by setting it to an empty string: an empty TZ is a
  // different setting from none. Nested or consecutive scopes each put back what they found.
  ~ScopedTZ() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // nullopt means TZ was not set when the scope began.
  std::optional<std::string> old_;
};

// A temporary data tree holding the two base directories, data/admin and data/users. Paths given
// to Write and Mkdir are relative to the tree's top, so a test spells out the same layout the
// loaders look for.
class Tree {
 public:
  // The Root is opened on the still empty directory; the base directories are made afterwards.
  Tree() : root_(Root::Open(dir_.path())) {
    dir_.MkdirAll("data/admin");
    dir_.MkdirAll("data/users");
  }
  const Root& root() const { return root_; }
  const testing::TempDir& dir() const { return dir_; }
  void Write(std::string_view rel, std::string_view content) const { dir_.WriteFile(rel, content); }
  void Mkdir(std::string_view rel) const { dir_.MkdirAll(rel); }

 private:
  // Must stay declared before root_: members are initialized in declaration order, and root_ is
  // opened from this directory's path.
  testing::TempDir dir_;
  Root root_;
};

// Only the exact lower-case names count. "Admin", the empty text and an unknown word are all
// invalid, although Level stores each of them unchanged.
TEST(LevelTest, Valid) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"user", true},   {"reseller", true}, {"admin", true},
               {"Admin", false}, {"", false},        {"root", false}};
  for (const Case& c : cases) EXPECT_EQ(Level(c.text).Valid(), c.valid) << c.text;
}

// Run in whatever zone the machine has: the wanted values without a zone come from LocalTime, so
// both sides shift together. The rejected texts fix the strictness: no 30 February rolled over
// into March, no hour 24, two digits for minutes, four for the year, nothing after the year, and
// no lower-case zone abbreviation, even though month and weekday names may be in any case.
TEST(ParseDADateTest, Forms) {
  struct Case {
    const char* text;
    std::optional<Clock::time_point> want;
  } cases[] = {
      {"Tue Mar 5 14:03:22 2024", LocalTime(2024, 3, 5, 14, 3, 22)},
      {"Tue Mar  5 14:03:22 2024", LocalTime(2024, 3, 5, 14, 3, 22)},
      {"  Tue Mar 15 04:03:22 2024\n", LocalTime(2024, 3, 15, 4, 3, 22)},
      {"Tue Mar 5 4:03:22 2024", LocalTime(2024, 3, 5, 4, 3, 22)},
      {"TUE mar 5 14:03:22 2024", LocalTime(2024, 3, 5, 14, 3, 22)},
      // The weekday is not compared with the date.
      {"Sun Mar 5 14:03:22 2024", LocalTime(2024, 3, 5, 14, 3, 22)},
      // A zone the local zone does not use reads as UTC.
      {"Tue Mar  5 14:03:22 QQQ 2024", UTCTime(2024, 3, 5, 14, 3, 22)},
      {"100", Unix(100)},
      {" 1709647402 ", Unix(1709647402)},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"Tue Feb 30 14:03:22 2024", std::nullopt},
      {"Tue Mar 5 24:00:00 2024", std::nullopt},
      {"Tue Mar 5 14:3:22 2024", std::nullopt},
      {"Tue Mar 5 14:03:22 24", std::nullopt},
      {"Tue Mar 5 14:03:22 2024 extra", std::nullopt},
      {"Tue Mar 5 14:03:22 cest 2024", std::nullopt},
      {"Xyz Mar 5 14:03:22 2024", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDADate(c.text), c.want) << Quote(c.text);
}

TEST(ParseDADateTest, LocalZoneAbbreviation) {
  // In a POSIX TZ text the sign is reversed, so XST-2 is two hours ahead of UTC. XDT has no offset
  // of its own and defaults to one hour more, UTC+3, from the last Sunday of March to the last
  // Sunday of October. Noon is thus 10:00 UTC in XST and 09:00 UTC in XDT.
  ScopedTZ tz("XST-2XDT,M3.5.0,M10.5.0");
  EXPECT_EQ(ParseDADate("Mon Jan 15 12:00:00 2024"), UTCTime(2024, 1, 15, 10, 0, 0));
  EXPECT_EQ(ParseDADate("Mon Jan 15 12:00:00 XST 2024"), UTCTime(2024, 1, 15, 10, 0, 0));
  EXPECT_EQ(ParseDADate("Mon Jul 15 12:00:00 XDT 2024"), UTCTime(2024, 7, 15, 9, 0, 0));
  // A name of the local zone not in effect at the date still takes its offset.
  EXPECT_EQ(ParseDADate("Mon Jan 15 12:00:00 XDT 2024"), UTCTime(2024, 1, 15, 9, 0, 0));
  // CET is a real abbreviation, but this local zone does not use it, so noon stays 12:00 UTC and
  // is not moved by an hour.
  EXPECT_EQ(ParseDADate("Mon Jan 15 12:00:00 CET 2024"), UTCTime(2024, 1, 15, 12, 0, 0));
}

// The same text read again reads in the zone in force now.
TEST(ParseDADateTest, SameTextUnderEachZone) {
  struct Case {
    const char* tz;
    Clock::time_point want;
  };
  // Noon in XST-2 (UTC+2) is 10:00 UTC, in YST5 (UTC-5) 17:00 UTC, and in UTC0 12:00 UTC.
  const Case cases[] = {{"XST-2", UTCTime(2024, 1, 15, 10, 0, 0)},
                        {"YST5", UTCTime(2024, 1, 15, 17, 0, 0)},
                        {"UTC0", UTCTime(2024, 1, 15, 12, 0, 0)}};
  // The second round returns to XST after the other zones have been used. A parser that remembered
  // a result per text, or a zone's offsets from the first round, would give a wrong instant here.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      ScopedTZ tz(c.tz);
      EXPECT_EQ(ParseDADate("Mon Jan 15 12:00:00 2024"), c.want) << c.tz << " round " << round;
    }
  }
}

TEST(FormatDADateTest, FirstFormRoundTrips) {
  ScopedTZ tz("XST-2");
  // 12:03:22 UTC plus two hours is 14:03:22, and the one-digit day is written with a single blank.
  // The next case crosses midnight: 22:00:09 on the 25th becomes 00:00:09 on the 26th, so the
  // weekday and day must come from the local date, not the UTC one.
  EXPECT_EQ(FormatDADate(UTCTime(2024, 3, 5, 12, 3, 22)), "Tue Mar 5 14:03:22 2024");
  EXPECT_EQ(FormatDADate(UTCTime(2024, 11, 25, 22, 0, 9)), "Tue Nov 26 00:00:09 2024");
  // These texts must carry the true weekday. The parser does not compare it with the date, while
  // the formatter derives it, so a wrong one would not survive the round trip.
  for (const char* text : {"Tue Mar 5 14:03:22 2024", "Sat Dec 31 23:59:59 2022"}) {
    auto t = ParseDADate(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(FormatDADate(*t), text);
  }
}

TEST(FormatJSONTimeTest, OffsetsAndFractions) {
  EXPECT_EQ(FormatJSONTime(std::nullopt), "0001-01-01T00:00:00Z");
  // Built once and reused under each zone below, since UTCTime does not depend on TZ.
  auto t = UTCTime(2024, 3, 5, 12, 3, 22);
  {
    ScopedTZ tz("UTC");
    EXPECT_EQ(FormatJSONTime(t), "2024-03-05T12:03:22Z");
    EXPECT_EQ(FormatJSONTime(t + std::chrono::milliseconds(500)), "2024-03-05T12:03:22.5Z");
    // Nine digits need a clock that counts nanoseconds; with a coarser system_clock this sum would
    // not convert to a Date and the line would not compile.
    EXPECT_EQ(FormatJSONTime(t + std::chrono::nanoseconds(123456789)),
              "2024-03-05T12:03:22.123456789Z");
  }
  {
    ScopedTZ tz("XST-2");
    EXPECT_EQ(FormatJSONTime(t), "2024-03-05T14:03:22+02:00");
  }
  {
    // Offsets with minutes: 5:30 behind UTC turns 12:03:22 into 06:33:22, and the sign in the
    // output is the opposite of the one in TZ.
    ScopedTZ tz("YST5:30");
    EXPECT_EQ(FormatJSONTime(t), "2024-03-05T06:33:22-05:30");
  }
}

TEST(LoadAccountTest, Fields) {
  Tree tree;
  // Mixes the accepted spellings of a switch (yes, no, ON, off), limits in good and odd forms, and
  // a key the model does not know.
  tree.Write("data/users/bob/user.conf",
             "username=bob\nusertype=reseller\ncreator=admin\npackage=basic\n"
             "domain=alpha.test\nemail=bob@alpha.test\nname=Bob Smith\nip=192.0.2.10\n"
             "ns1=ns1.alpha.test\nns2=ns2.alpha.test\nskin=evolution\nlanguage=de\n"
             "suspended=yes\ndemo=no\ntwostep_auth=ON\ndate_created=100\n"
             "bandwidth=unlimited\nquota=1000\ninode=\nvdomains=lots\nmysql= 2.5 \n"
             "cgi=ON\nphp=off\nzz_custom=kept\n");
  auto a = LoadAccount(tree.root(), "bob");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Username, "bob");
  EXPECT_EQ(a->Level, Level("reseller"));
  EXPECT_EQ(a->Creator, "admin");
  EXPECT_EQ(a->Package, "basic");
  EXPECT_EQ(a->Domain, "alpha.test");
  EXPECT_EQ(a->Email, "bob@alpha.test");
  EXPECT_EQ(a->Name, "Bob Smith");
  EXPECT_EQ(a->IP, "192.0.2.10");
  EXPECT_EQ(a->NS1, "ns1.alpha.test");
  EXPECT_EQ(a->NS2, "ns2.alpha.test");
  EXPECT_EQ(a->Skin, "evolution");
  EXPECT_EQ(a->Language, "de");
  EXPECT_TRUE(a->Suspended);
  EXPECT_TRUE(a->Active);
  EXPECT_FALSE(a->Demo);
  EXPECT_TRUE(a->TwoStepAuth);
  EXPECT_EQ(a->DateCreated, Unix(100));

  // Limits hold just the keys the file has, five here. An empty value and a word that is no number
  // both become unlimited, unlike usage counters, where such text reads as 0; the blanks around
  // 2.5 are dropped.
  std::map<std::string, Limit> want_limits = {
      {"bandwidth", Limit{true, 0}}, {"quota", Limit{false, 1000}}, {"inode", Limit{true, 0}},
      {"vdomains", Limit{true, 0}},  {"mysql", Limit{false, 2.5}},
  };
  EXPECT_EQ(a->Limits, want_limits);
  std::map<std::string, bool> want_features = {{"cgi", true}, {"php", false}};
  EXPECT_EQ(a->Features, want_features);
  EXPECT_EQ(a->Raw.at("zz_custom"), "kept");
  // The parsed file keeps its key order and the unknown key, which writers rely on when they copy
  // it, change keys and write it back.
  EXPECT_EQ(a->KV().Keys().front(), "username");
  EXPECT_EQ(a->KV().Get("zz_custom"), "kept");
}

// Separates an absent key from an empty one. Without usertype the level is "user" and without
// language it is "en", but "usertype=" and "language=" give empty strings. For "account" only the
// exact text OFF makes the account inactive; "off" and "no" leave it active.
TEST(LoadAccountTest, DefaultsAndPresence) {
  struct Case {
    const char* name;
    const char* conf;
    const char* username;
    const char* level;
    const char* language;
    bool active;
  } cases[] = {
      {"empty file", "", "bob", "user", "en", true},
      {"username key wins", "username=robert\n", "robert", "user", "en", true},
      {"empty usertype", "usertype=\n", "bob", "", "en", true},
      {"empty language", "language=\n", "bob", "user", "", true},
      {"account OFF", "account=OFF\n", "bob", "user", "en", false},
      {"account off", "account=off\n", "bob", "user", "en", true},
      {"account no", "account=no\n", "bob", "user", "en", true},
      {"account ON", "account=ON\n", "bob", "user", "en", true},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so no file of an earlier case can be read.
    Tree tree;
    tree.Write("data/users/bob/user.conf", c.conf);
    auto a = LoadAccount(tree.root(), "bob");
    ASSERT_TRUE(a) << c.name << ": " << a.error().message();
    EXPECT_EQ(a->Username, c.username) << c.name;
    EXPECT_EQ(a->Level.String(), c.level) << c.name;
    EXPECT_EQ(a->Language, c.language) << c.name;
    EXPECT_EQ(a->Active, c.active) << c.name;
    EXPECT_FALSE(a->DateCreated) << c.name;
    EXPECT_THAT(a->Limits, IsEmpty()) << c.name;
  }
}

TEST(LoadAccountTest, Errors) {
  Tree tree;
  // A tree entry under the refused name must not be read.
  tree.Write("data/users/Bob/user.conf", "username=Bob\n");
  // A real account that "../users/evil" would reach if the name were joined to the path unchecked.
  // The expected failure can therefore come only from the name test, not from a missing file.
  tree.Write("data/users/evil/user.conf", "username=evil\n");
  // user.conf exists here but is a directory, so reading it fails for a reason other than absence.
  // Callers that treat kNotFound as "no such account" must not get it in this case.
  tree.Mkdir("data/users/dir/user.conf");

  auto bad = LoadAccount(tree.root(), "Bob");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid username \"Bob\"");
  auto traversal = LoadAccount(tree.root(), "../users/evil");
  ASSERT_FALSE(traversal);
  EXPECT_THAT(traversal.error().message(), StartsWith("invalid username "));

  auto missing = LoadAccount(tree.root(), "nobody");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kNotFound));
  EXPECT_EQ(missing.error().message(), "not found");

  auto dir = LoadAccount(tree.root(), "dir");
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().Is(kNotFound)) << dir.error().message();
}

TEST(AccountListsTest, NamesAndAccounts) {
  Tree tree;
  // None of these files has a username key, so the names checked below come from the directories.
  tree.Write("data/users/bob/user.conf", "usertype=user\n");
  tree.Write("data/users/alice/user.conf", "usertype=admin\n");
  tree.Write("data/users/Admin/user.conf", "usertype=admin\n");
  tree.Mkdir("data/users/carol");             // no user.conf
  tree.Write("data/users/plainfile", "x\n");  // not a directory
  tree.Mkdir("data/users/dave/user.conf");    // kept by the names, fails to load
  // Points to a complete account. Were links followed, bob would be listed a second time as
  // "link".
  ASSERT_EQ(::symlink(tree.dir().Path("data/users/bob").c_str(),
                      tree.dir().Path("data/users/link").c_str()),
            0);

  auto names = AllAccountNames(tree.root());
  ASSERT_TRUE(names) << names.error().message();
  // Admin is dropped for its capital letter, carol for lack of user.conf, plainfile and link for
  // not being real directories. dave stays, because listing checks only that user.conf can be
  // reached and does not read it.
  EXPECT_THAT(*names, ElementsAre("alice", "bob", "dave"));

  AccountList all = AllAccounts(tree.root());
  // One unreadable account does not stop the rest: dave moves to Errors with his name in front,
  // and the two others load in name order.
  ASSERT_EQ(all.Accounts.size(), 2u);
  EXPECT_EQ(all.Accounts[0].Username, "alice");
  EXPECT_EQ(all.Accounts[1].Username, "bob");
  ASSERT_EQ(all.Errors.size(), 1u);
  EXPECT_THAT(all.Errors[0].message(), StartsWith("dave: "));
}

TEST(AccountListsTest, MissingUsersDirectory) {
  // A bare directory instead of a Tree, since Tree would create data/users.
  testing::TempDir dir;
  Root root = Root::Open(dir.path());
  auto names = AllAccountNames(root);
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message(),
            "open " + dir.Path("data/users") + ": no such file or directory");
  AccountList all = AllAccounts(root);
  EXPECT_THAT(all.Accounts, IsEmpty());
  ASSERT_EQ(all.Errors.size(), 1u);
  EXPECT_EQ(all.Errors[0].message(), names.error().message());
}

TEST(AccountListsTest, ListFiles) {
  Tree tree;
  // Together the three files cover a blank line, surrounding blanks, a repeated name and a CRLF
  // line end. Duplicates stay and nothing is sorted, so bob comes before alice.
  tree.Write("data/admin/admin.list", "admin\n\n  root2  \n");
  tree.Write("data/admin/reseller.list", "res1\nres1\n");
  tree.Write("data/users/res1/users.list", "bob\r\nalice\n");

  auto admins = Admins(tree.root());
  ASSERT_TRUE(admins);
  EXPECT_THAT(*admins, ElementsAre("admin", "root2"));
  auto resellers = Resellers(tree.root());
  ASSERT_TRUE(resellers);
  EXPECT_THAT(*resellers, ElementsAre("res1", "res1"));
  auto users = UsersOf(tree.root(), "res1");
  ASSERT_TRUE(users);
  EXPECT_THAT(*users, ElementsAre("bob", "alice"));

  // res2 has no directory at all, which still counts as a missing list and gives an empty result,
  // not an error.
  auto none = UsersOf(tree.root(), "res2");
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  auto bad = UsersOf(tree.root(), "Res1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid username \"Res1\"");
}

TEST(UsageTest, LenientNumbers) {
  Tree tree;
  // Covers blanks around a number, a whole value with a fraction part, a word, and an empty value.
  // The last two read as 0 without failing the load.
  tree.Write("data/users/bob/user.usage",
             "bandwidth=10.5\nquota= 12.5 \nnemails=3.0\nnemailml=2\nmysql=abc\nftp=\n"
             "db_quota=7\nemail_deliveries_outgoing=40\nlast_tally=1709647402\n"
             "redis_enabled=yes\n");
  auto u = LoadUsage(tree.root(), "bob");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->Bandwidth, 10.5);
  EXPECT_EQ(u->Quota, 12.5);
  EXPECT_EQ(u->NEmails, 3);
  EXPECT_EQ(u->MySQL, 0);
  EXPECT_EQ(u->FTP, 0);
  EXPECT_EQ(u->DBQuota, 7);
  EXPECT_EQ(u->EmailDeliveriesOutgoing, 40);
  EXPECT_EQ(u->LastTally, 1709647402);
  EXPECT_TRUE(u->RedisEnabled);

  // The first three keys go through their fields; db_quota is not a limit key and is read from
  // Raw. redis_enabled is present there as "yes", which is no number, so it gives 0 just like the
  // absent key.
  struct Case {
    const char* key;
    double want;
  } cases[] = {{"bandwidth", 10.5}, {"nemailml", 2}, {"mysql", 0},
               {"db_quota", 7},     {"unknown", 0},  {"redis_enabled", 0}};
  for (const Case& c : cases) EXPECT_EQ(u->Get(c.key), c.want) << c.key;
}

TEST(UsageTest, FilesAndErrors) {
  Tree tree;
  // "12x" reads as 0, not 12: a number followed by other text is damaged as a whole.
  tree.Write("data/users/res/reseller.usage", "nusers=4\nlast_tally=12x\n");
  tree.Write("data/admin/admin.usage", "vdomains=9\n");
  tree.Mkdir("data/users/broken/user.usage");

  auto missing = LoadUsage(tree.root(), "nobody");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->Bandwidth, 0);
  EXPECT_EQ(missing->LastTally, 0);
  EXPECT_THAT(missing->Raw, IsEmpty());

  auto reseller = LoadResellerUsage(tree.root(), "res");
  ASSERT_TRUE(reseller);
  EXPECT_EQ(reseller->NUsers, 4);
  EXPECT_EQ(reseller->LastTally, 0);
  auto admin = LoadAdminUsage(tree.root());
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->VDomains, 9);

  EXPECT_FALSE(LoadUsage(tree.root(), "broken"));
  // A missing usage file would succeed with zeros, so a failure for "a-b" or "9lives" proves that
  // the name is refused first.
  auto bad = LoadResellerUsage(tree.root(), "a-b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid username \"a-b\"");
  EXPECT_FALSE(LoadUsage(tree.root(), "9lives"));
}

TEST(ResellerConfTest, LoadAndDefaults) {
  Tree tree;
  tree.Write("data/users/res/reseller.conf",
             "package=gold\nips=two\nns1=ns1.x.test\noversell=ON\nserverip=yes\ndns=off\n"
             "userssh=1\nsubject=Welcome\nbandwidth=500\nnusers=unlimited\nssh=ON\n");
  // An empty ip key gives an empty IPMode, while res above has no ip key and gets "shared".
  tree.Write("data/users/res2/reseller.conf", "ip=\nips=3\n");

  auto r = LoadResellerConf(tree.root(), "res");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Package, "gold");
  EXPECT_EQ(r->IPMode, "shared");
  EXPECT_EQ(r->IPs, 0);
  EXPECT_EQ(r->NS1, "ns1.x.test");
  EXPECT_TRUE(r->Oversell);
  EXPECT_TRUE(r->ServerIP);
  EXPECT_FALSE(r->DNS);
  EXPECT_TRUE(r->UserSSH);
  EXPECT_EQ(r->Subject, "Welcome");
  EXPECT_EQ(r->Limits.at("bandwidth"), (Limit{false, 500}));
  EXPECT_TRUE(r->Limits.at("nusers").Unlimited);
  // The reseller switches are feature keys as well.
  EXPECT_EQ(r->Features, (std::map<std::string, bool>{{"dns", false},
                                                      {"oversell", true},
                                                      {"serverip", true},
                                                      {"ssh", true},
                                                      {"userssh", true}}));

  auto r2 = LoadResellerConf(tree.root(), "res2");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->IPMode, "");
  EXPECT_EQ(r2->IPs, 3);

  auto missing = LoadResellerConf(tree.root(), "bob");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kNotFound));
  EXPECT_FALSE(LoadResellerConf(tree.root(), "../res"));
}

TEST(AllocationTest, AdminAndReseller) {
  Tree tree;
  // Every key is kept, not only the known limit keys, and "bar" reads as unlimited like other text
  // that is no number.
  tree.Write("data/admin/admin.allocation", "bandwidth=2000\nquota=unlimited\nfoo=bar\n");

  auto admin = LoadAllocation(tree.root(), "");
  ASSERT_TRUE(admin) << admin.error().message();
  Allocation want = {
      {"bandwidth", Limit{false, 2000}}, {"quota", Limit{true, 0}}, {"foo", Limit{true, 0}}};
  EXPECT_EQ(*admin, want);

  // A valid reseller name with no file gives an empty map; the name with a capital below is an
  // error instead.
  auto none = LoadAllocation(tree.root(), "res");
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  auto bad = LoadAllocation(tree.root(), "Res");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid username \"Res\"");
}

// The daily mail limit holds only when it is a positive number: 500 stays 500, while a missing
// key, 0, -3 and "many" all give 1000. With neither a list nor an ip key, IPs stays empty and does
// not gain a blank entry.
TEST(SummaryTest, Rows) {
  struct Case {
    const char* name;
    const char* conf;
    const char* ip_list;  // nullptr: no file
    std::vector<std::string> want_ips;
    int64_t want_daily;
  } cases[] = {
      {"defaults", "ip=10.0.0.5\n", nullptr, {"10.0.0.5"}, 1000},
      {"empty ip list falls back", "ip=10.0.0.5\nemail_daily_limit=0\n", "", {"10.0.0.5"}, 1000},
      {"ip list wins",
       "ip=10.0.0.5\nemail_daily_limit=500\n",
       "10.0.0.6\n10.0.0.7\n",
       {"10.0.0.6", "10.0.0.7"},
       500},
      {"no address at all", "email_daily_limit=-3\n", nullptr, {}, 1000},
      {"damaged daily limit", "email_daily_limit=many\n", nullptr, {}, 1000},
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.Write("data/users/bob/user.conf", c.conf);
    // nullptr leaves the file out and "" creates an empty one; both must fall back to the
    // account's own address.
    if (c.ip_list) tree.Write("data/users/bob/user_ip.list", c.ip_list);
    auto a = LoadAccount(tree.root(), "bob");
    ASSERT_TRUE(a) << c.name;
    auto s = Summary(tree.root(), *a);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    EXPECT_EQ(s->IPs, c.want_ips) << c.name;
    EXPECT_EQ(s->EmailDailyLimit, c.want_daily) << c.name;
    EXPECT_THAT(s->Domains, IsEmpty()) << c.name;
    // Limits the file lacks are the finite limit 0.
    EXPECT_EQ(s->BandwidthLimit, Limit{}) << c.name;
  }
}

TEST(SummaryTest, FiguresAndLimits) {
  Tree tree;
  tree.Write("data/users/bob/user.conf",
             "username=bob\nusertype=user\ncreator=res\npackage=basic\ndomain=alpha.test\n"
             "email=b@alpha.test\nsuspended=1\ndate_created=100\nip=192.0.2.10\n"
             "bandwidth=unlimited\nquota=100\ninode=\nvdomains=5\nmysql=10\nnemails=20\n");
  tree.Write("data/users/bob/user.usage",
             "bandwidth=12.5\nquota=3\ninode=50\nvdomains=2\nmysql=1\nnemails=4\n"
             "email_deliveries_outgoing=7\n");
  // Deliberately not in alphabetical order: the row must keep the order of the file, even though
  // the default domain is second.
  tree.Write("data/users/bob/domains.list", "beta.test\nalpha.test\n");
  auto a = LoadAccount(tree.root(), "bob");
  ASSERT_TRUE(a);
  auto s = Summary(tree.root(), *a);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Username, "bob");
  EXPECT_EQ(s->Creator, "res");
  EXPECT_EQ(s->Package, "basic");
  EXPECT_EQ(s->Domain, "alpha.test");
  EXPECT_THAT(s->Domains, ElementsAre("beta.test", "alpha.test"));
  EXPECT_EQ(s->IP, "192.0.2.10");
  EXPECT_EQ(s->Email, "b@alpha.test");
  EXPECT_TRUE(s->Suspended);
  EXPECT_EQ(s->DateCreated, Unix(100));
  EXPECT_EQ(s->BandwidthUsed, 12.5);
  EXPECT_TRUE(s->BandwidthLimit.Unlimited);
  EXPECT_EQ(s->QuotaUsed, 3);
  EXPECT_EQ(s->QuotaLimit, (Limit{false, 100}));
  EXPECT_EQ(s->InodeUsed, 50);
  EXPECT_TRUE(s->InodeLimit.Unlimited);
  EXPECT_EQ(s->VDomainsUsed, 2);
  EXPECT_EQ(s->VDomainsLimit, (Limit{false, 5}));
  EXPECT_EQ(s->MySQLUsed, 1);
  EXPECT_EQ(s->MySQLLimit, (Limit{false, 10}));
  EXPECT_EQ(s->NEmailsUsed, 4);
  EXPECT_EQ(s->NEmailsLimit, (Limit{false, 20}));
  // Taken from email_deliveries_outgoing in the usage file.
  EXPECT_EQ(s->EmailSentToday, 7);
}

TEST(SummaryTest, UsageErrorFails) {
  Tree tree;
  tree.Write("data/users/bob/user.conf", "ip=10.0.0.5\n");
  tree.Mkdir("data/users/bob/user.usage");
  tree.Mkdir("data/users/bob/domains.list");  // an unreadable list alone is ignored
  auto a = LoadAccount(tree.root(), "bob");
  ASSERT_TRUE(a);
  EXPECT_FALSE(Summary(tree.root(), *a));

  // Removes the cause of the first failure. The usage file is now merely missing and reads as
  // zeros, so the second call, with the same account, shows that the unreadable domains.list alone
  // does no harm.
  ASSERT_EQ(::rmdir(tree.dir().Path("data/users/bob/user.usage").c_str()), 0);
  auto s = Summary(tree.root(), *a);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_THAT(s->Domains, IsEmpty());
}

TEST(AccountJSONTest, Shapes) {
  Tree tree;
  tree.Write("data/users/bob/user.conf",
             "usertype=user\nip=192.0.2.10\nbandwidth=unlimited\nquota=100\nssl=ON\n"
             "password_hash=secret\n");
  auto a = LoadAccount(tree.root(), "bob");
  ASSERT_TRUE(a);
  nlohmann::ordered_json j = *a;
  // Compares the whole text, which fixes field order and also shows that password_hash, present in
  // Raw, is not sent. Only the limits and features the file has appear, and a missing date becomes
  // the zero time.
  EXPECT_EQ(j.dump(),
            R"({"username":"bob","usertype":"user","creator":"","package":"","domain":"",)"
            R"("email":"","name":"","ip":"192.0.2.10","ns1":"","ns2":"","skin":"",)"
            R"("language":"en","suspended":false,"account":true,"demo":false,)"
            R"("twostep_auth":false,"date_created":"0001-01-01T00:00:00Z",)"
            R"("limits":{"bandwidth":"unlimited","quota":100},"features":{"ssl":true}})");

  auto s = Summary(tree.root(), *a);
  ASSERT_TRUE(s);
  nlohmann::ordered_json sj = *s;
  std::vector<std::string> keys;
  for (const auto& item : sj.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("username", "usertype", "creator", "package", "domain", "domains",
                                "ip", "ips", "email", "suspended", "date_created", "bandwidth_used",
                                "bandwidth_limit", "quota_used", "quota_limit", "inode_used",
                                "inode_limit", "vdomains_used", "vdomains_limit", "mysql_used",
                                "mysql_limit", "nemails_used", "nemails_limit", "email_daily_limit",
                                "email_deliveries_outgoing"));
  EXPECT_EQ(sj["domains"].dump(), "[]");
  EXPECT_EQ(sj["ips"].dump(), R"(["192.0.2.10"])");
  EXPECT_EQ(sj["bandwidth_limit"].dump(), R"("unlimited")");
  // The file has no inode key, so the limit is finite 0 and is written as a number, not as
  // "unlimited".
  EXPECT_EQ(sj["inode_limit"].dump(), "0");
  EXPECT_EQ(sj["email_daily_limit"].dump(), "1000");
}

TEST(UsageJSONTest, NumbersAndLastTally) {
  Usage u;
  u.NEmails = 3;
  u.Quota = 12.5;
  nlohmann::ordered_json j = u;
  EXPECT_EQ(j["nemails"].dump(), "3");
  EXPECT_EQ(j["quota"].dump(), "12.5");
  EXPECT_FALSE(j.contains("last_tally"));
  // The 20 counters and redis_enabled; last_tally would be the 22nd and is left out while it is 0.
  EXPECT_EQ(j.size(), 21u);
  EXPECT_EQ(j.begin().key(), "bandwidth");
  u.LastTally = 1709647402;
  j = u;
  EXPECT_EQ(j["last_tally"].dump(), "1709647402");
  // Even when last_tally is sent, redis_enabled stays the last key.
  EXPECT_EQ((--j.end()).key(), "redis_enabled");
}

}  // namespace
}  // namespace zorvik::da
