/*
 * Tests the statistics readers against small files written into a temporary data tree. Most cases
 * write a file, load it through a freshly opened root and compare either the exact JSON text or
 * the exact error message, so key order, omitted fields and number format are checked along with
 * the values. Where several inputs share one rule, a table of cases runs through a single loop.
 */
#include "internal/accounts/stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::ordered_json;

// A data tree with only what a case writes.
class StatsTest : public ::testing::Test {
 protected:
  // Opened anew for each call, on the same directory that Write fills.
  da::Root Root() const { return da::Root::Open(dir_.path()); }
  // The path is relative to the data directory, so "users/bob/user.history" lands where the loader
  // looks for bob's file.
  void Write(const std::string& rel, const std::string& text) const {
    dir_.WriteFile("data/" + rel, text, 0600);
  }
  testing::TempDir dir_;
};

std::string Dump(const json& j) { return j.dump(); }

// Each element is converted by the to_json overload for T. The explicit array makes an empty list
// print as "[]", which the cases for missing files expect.
template <typename T>
std::string DumpList(const std::vector<T>& v) {
  json j = json::array();
  for (const T& e : v) j.push_back(e);
  return j.dump();
}

// The refused months each break the format in a different place: "2024/07" has the right length
// but the wrong separator, "2024-13" the right shape but no such month, and " 2024-07" only one
// leading space too many.
TEST(MonthTest, Valid) {
  struct Case {
    const char* month;
    bool ok;
  } cases[] = {
      {"2024-07", true},  {"2024-01", true},  {"1999-12", true},   {"2024-7", false},
      {"2024-13", false}, {"2024-00", false}, {" 2024-07", false}, {"2024-07 ", false},
      {"2024/07", false}, {"20a4-07", false}, {"", false},         {"2024-07-01", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidMonth(c.month), c.ok) << c.month;
}

// The rows are compared as text, which also pins that whole figures print without a fraction (200,
// not 200.0) and that an unreadable quota such as "x" becomes 0.
TEST_F(StatsTest, History) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: none
    std::string want;
  } cases[] = {
      {"missing", nullptr, "[]"},
      {"empty", "", "[]"},
      {"month, units as stored, nusers only when not 0",
       "2024-05=bandwidth=1536.25&quota=200&inode=4120&nusers=3\n"
       "2024-06=bandwidth=12&quota=x&inode=9\n"
       "2024-07=bandwidth=1&nusers=0\n",
       R"([{"month":"2024-05","bandwidth":1536.25,"quota":200,"inode":4120,"nusers":3},)"
       R"({"month":"2024-06","bandwidth":12,"quota":0,"inode":9},)"
       R"({"month":"2024-07","bandwidth":1,"quota":0,"inode":0}])"},
      // History names are not trimmed: a leading space becomes "-".
      {"spaces", " 2024 05=inode=1\n",
       R"([{"month":"-2024-05","bandwidth":0,"quota":0,"inode":1}])"},
      {"file order, comments skipped", "# tally\n2024-09=inode=2\n\n2024-01=inode=1\nnoequals\n",
       R"([{"month":"2024-09","bandwidth":0,"quota":0,"inode":2},)"
       R"({"month":"2024-01","bandwidth":0,"quota":0,"inode":1}])"},
  };
  for (const Case& c : cases) {
    // All cases use the same file, so it is removed first and no case sees its predecessor's text.
    // The result is ignored, since there is nothing to remove the first time.
    const std::string path = dir_.Path("data/users/bob/user.history");
    ::unlink(path.c_str());
    // A null text leaves the file missing, while "" creates an empty one; both must load as an
    // empty list.
    if (c.file != nullptr) Write("users/bob/user.history", c.file);
    auto got = LoadHistory(Root(), "bob", "user");
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(DumpList(*got), c.want) << c.name;
  }
}

// Each of the three files holds a different month, so the month that comes back shows which file
// was read.
TEST_F(StatsTest, HistoryKinds) {
  Write("users/bob/user.history", "2024-01=inode=1\n");
  Write("users/resel/reseller.history", "2024-02=inode=2\n");
  Write("admin/admin.history", "2024-03=inode=3\n");
  struct Case {
    const char* user;
    const char* kind;
    std::string month;  // of the one row; "" for an error
    std::string error;
  } cases[] = {
      {"bob", "user", "2024-01", ""},
      {"bob", "", "2024-01", ""},
      {"resel", "reseller", "2024-02", ""},
      {"", "admin", "2024-03", ""},
      {"Not A Name", "admin", "2024-03", ""},
      {"bob", "domain", "", "invalid history kind \"domain\""},
      {"Bob", "user", "", "invalid username \"Bob\""},
      {"../resel", "reseller", "", "invalid username \"../resel\""},
      {"", "", "", "invalid username \"\""},
  };
  for (const Case& c : cases) {
    auto got = LoadHistory(Root(), c.user, c.kind);
    // A case with an error text expects a refusal and has no row to look at, so the loop moves on
    // after comparing the message.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.kind;
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.kind << ": " << got.error().message();
    ASSERT_EQ(got->size(), 1u) << c.kind;
    EXPECT_EQ((*got)[0].Month, c.month) << c.kind;
  }
}

// The bad records hold an invalid escape (%zz), a semicolon and an escape cut short (%4). In
// user.history a good record comes first, which shows that one bad record fails the whole read
// instead of yielding the rows before it.
TEST_F(StatsTest, UndecodableRecordsFailTheRead) {
  Write("users/bob/user.history", "2024-01=inode=1\n2024-02=inode=%zz\n");
  Write("users/bob/du_breakdown.list", "home=size=1;counted=1\n");
  Write("users/bob/history/2024-03.log", "2024-03-01=http=%4\n");
  auto h = LoadHistory(Root(), "bob", "user");
  ASSERT_FALSE(h);
  // Only the end of the message is matched, since the path before it depends on the temporary
  // directory.
  EXPECT_THAT(h.error().message(), HasSubstr("user.history: bad record \"2024-02\""));
  auto du = LoadDUBreakdown(Root(), "bob");
  ASSERT_FALSE(du);
  EXPECT_THAT(du.error().message(), HasSubstr("bad record \"home\""));
  auto bw = LoadBandwidthBreakdown(Root(), "bob", "2024-03");
  ASSERT_FALSE(bw);
  EXPECT_THAT(bw.error().message(), HasSubstr("2024-03.log: bad record \"2024-03-01\""));
}

// The days are written out of order and one has blanks in its name, so the test covers sorting and
// date clean-up together. The small figures 1 to 10 all differ, so two swapped keys would show.
// The 999 of "simpletotal" must appear nowhere, and 400 and 455 must come from the "total" record.
TEST_F(StatsTest, Bandwidth) {
  Write("users/bob/history/2024-05.log",
        "2024-05-03=http=300&total=300\n"
        "simpletotal=http=999\n"
        " 2024 05 01 =http=100&http_ul=1&ftp=2&email=3&email_count=4&email_count_incoming=5"
        "&email_count_outgoing=6&imap=7&pop=8&da=9&other=10&total=155\n"
        "total=http=400&total=455\n");
  auto b = LoadBandwidthBreakdown(Root(), "bob", "2024-05");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(Dump(json(*b)),
            R"({"month":"2024-05","days":[)"
            R"({"date":"2024-05-01","http":100,"http_ul":1,"ftp":2,"email":3,"email_count":4,)"
            R"("email_count_incoming":5,"email_count_outgoing":6,"imap":7,"pop":8,"da":9,)"
            R"("other":10,"total":155},)"
            R"({"date":"2024-05-03","http":300,"http_ul":0,"ftp":0,"email":0,"email_count":0,)"
            R"("email_count_incoming":0,"email_count_outgoing":0,"imap":0,"pop":0,"da":0,)"
            R"("other":0,"total":300}],)"
            R"("total":{"date":"","http":400,"http_ul":0,"ftp":0,"email":0,"email_count":0,)"
            R"("email_count_incoming":0,"email_count_outgoing":0,"imap":0,"pop":0,"da":0,)"
            R"("other":0,"total":455}})");

  // A valid month without a file: that month, no days, a zero total.
  b = LoadBandwidthBreakdown(Root(), "bob", "2023-02");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Month, "2023-02");
  EXPECT_EQ(json(b->Days).dump(), "[]");
  EXPECT_EQ(b->Total.Total, 0);
  EXPECT_EQ(b->Total.Date, "");
}

// The expected month is worked out as the loader does it, from the system clock in local time.
TEST_F(StatsTest, BandwidthCurrentMonth) {
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm tm = {};
  localtime_r(&now, &tm);
  char month[16];
  strftime(month, sizeof month, "%Y-%m", &tm);

  // No cache file exists yet, so this checks that the month is filled in even when there is
  // nothing to read.
  auto b = LoadBandwidthBreakdown(Root(), "bob", "");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->Month, month);
  EXPECT_TRUE(b->Days.empty());

  Write("users/bob/bandwidth.tally.cache", "2024-05-02=http=5\ntotal=http=5&total=5\n");
  b = LoadBandwidthBreakdown(Root(), "bob", "");
  ASSERT_TRUE(b) << b.error().message();
  // The cache just written holds a day of 2024-05, yet the label is still the current month.
  EXPECT_EQ(b->Month, month);
  ASSERT_EQ(b->Days.size(), 1u);
  EXPECT_EQ(b->Days[0].Date, "2024-05-02");
  EXPECT_EQ(b->Total.Total, 5);
}

TEST_F(StatsTest, BandwidthRefusals) {
  // Refused before any read: nothing named by the text is opened.
  Write("users/bob/history/x.log", "2024-05-02=http=5\n");
  // The month is a std::string because one case contains a NUL byte: as a C string, "2024-07\0"
  // would end after seven characters and pass as a valid month.
  struct Case {
    const char* user;
    std::string month;
    std::string error;
  } cases[] = {
      {"bob", "2024-7", "invalid month \"2024-7\""},
      {"bob", "2024-13", "invalid month \"2024-13\""},
      {"bob", " 2024-07", "invalid month \" 2024-07\""},
      {"bob", "../x", "invalid month \"../x\""},
      {"bob", std::string("2024-07\0", 8), "invalid month \"2024-07\\x00\""},
      {"bob", "2024-07\n", "invalid month \"2024-07\\n\""},
      {"bob", std::string(4096, '1'), "invalid month \"" + std::string(4096, '1') + "\""},
      {"Bob", "", "invalid username \"Bob\""},
      {"bob/..", "2024-07", "invalid username \"bob/..\""},
  };
  for (const Case& c : cases) {
    auto b = LoadBandwidthBreakdown(Root(), c.user, c.month);
    ASSERT_FALSE(b) << c.month;
    // The whole message is compared, so the quoting of control bytes is pinned as well, for
    // example a line feed shown as \n.
    EXPECT_EQ(b.error().message(), c.error);
  }
}

// Of the files written, only two names survive: "2024-13.log" has no such month, "2024-03" lacks
// the suffix, "2023-12.log.bak" does not end in it, "notes.log" is no month and ".log" has nothing
// before it.
TEST_F(StatsTest, Months) {
  auto m = HistoryMonths(Root(), "bob");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(m->empty());

  for (const char* name : {"2024-02.log", "2024-01.log", "2024-13.log", "2024-03", "notes.log",
                           "2023-12.log.bak", ".log"}) {
    Write(std::string("users/bob/history/") + name, "");
  }
  dir_.MkdirAll("data/users/bob/history/2022-06.log");  // any entry counts
  m = HistoryMonths(Root(), "bob");
  ASSERT_TRUE(m) << m.error().message();
  // 2022-06 was created last but comes first, as the result is sorted by month and not by
  // creation.
  EXPECT_EQ(*m, (std::vector<std::string>{"2022-06", "2024-01", "2024-02"}));

  EXPECT_EQ(HistoryMonths(Root(), "..").error().message(), "invalid username \"..\"");
  // A history that is not a directory is an error, not an empty list.
  Write("users/carol/history", "");
  // Opening a plain file as a directory fails with ENOTDIR, and only ENOENT is turned into an
  // empty list.
  EXPECT_FALSE(HistoryMonths(Root(), "carol"));
}

// The first load runs before the file exists; the second covers a "+" decoded to a space, a size
// that is no number, a missing descriptor, and "yes" and "true", which do not count as "1".
TEST_F(StatsTest, DUBreakdown) {
  auto e = LoadDUBreakdown(Root(), "bob");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(DumpList(*e), "[]");

  Write("users/bob/du_breakdown.list",
        "public_html=descriptor=Web+site+files&size=1048576&counted=1\n"
        "imap=descriptor=Mail&size=20&counted=yes\n"
        "backups=descriptor=Backups&size=junk&counted=true\n"
        "tmp=counted=1\n");
  e = LoadDUBreakdown(Root(), "bob");
  ASSERT_TRUE(e) << e.error().message();
  // The rows are expected in file order, so sorting them by key or size would break this
  // comparison.
  EXPECT_EQ(DumpList(*e),
            R"([{"key":"public_html","descriptor":"Web site files","size":1048576,"counted":true},)"
            R"({"key":"imap","descriptor":"Mail","size":20,"counted":false},)"
            R"({"key":"backups","descriptor":"Backups","size":0,"counted":false},)"
            R"({"key":"tmp","descriptor":"","size":0,"counted":true}])");
  EXPECT_EQ(LoadDUBreakdown(Root(), "Bob").error().message(), "invalid username \"Bob\"");
}

}  // namespace
}  // namespace zorvik::accounts
