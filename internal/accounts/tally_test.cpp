/*
 * Compares the HTTP byte logs of accounts with the totals of their tally runs, and pins down the
 * readers beneath that comparison. The fixture tests write their inputs into a temporary tree with
 * Account and ByteLog, then call Check, which passes the fixture's root and log directory to
 * TallyHTTPCheck; the files have to be in place before that call. Most figures build on
 * kThreeRuns, so a changed number there shifts the expected rows of several tests. The later tests
 * skip the tree and feed one file to TallyRuns or HTTPBytes, or one string to parseFloatBytes.
 */
#include "internal/accounts/tally.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point At(int64_t unix_seconds) {
  return system_clock::time_point(seconds(unix_seconds));
}

// A tree with data/users and a byte-log directory of its own.
class TallyTest : public ::testing::Test {
 protected:
  TallyTest() {
    tmp_.MkdirAll("da/data/admin");
    tmp_.MkdirAll("da/data/users");
    logs_ = tmp_.MkdirAll("logs");
    root_ = da::Root::Open(tmp_.Path("da"));
  }

  // An empty `tally` or `domains` leaves that file absent instead of writing an empty one. It does
  // not delete a file that an earlier call wrote for the same name.
  void Account(const std::string& name, const std::string& tally, const std::string& domains) {
    tmp_.WriteFile("da/data/users/" + name + "/user.conf", "username=" + name + "\n");
    if (!tally.empty()) tmp_.WriteFile("da/data/users/" + name + "/bandwidth.tally", tally);
    if (!domains.empty()) tmp_.WriteFile("da/data/users/" + name + "/domains.list", domains);
  }
  // The name carries domain and rotation: "a.test.bytes.2" is the log of a.test that is held
  // against the second latest run.
  void ByteLog(const std::string& name, const std::string& content) {
    tmp_.WriteFile("logs/" + name, content);
  }
  Result<std::vector<TallyHTTPRow>> Check(const std::vector<std::string>& users, int64_t runs) {
    return TallyHTTPCheck(root_, users, runs, logs_);
  }

  // Declared first and so destroyed last: the directory outlives root_, which was opened on it.
  zorvik::testing::TempDir tmp_;
  std::string logs_;
  da::Root root_;
};

// Oldest run first. Uploads are a tenth of the total and the time is a hundred times the total, so
// a test can derive both from the total alone.
const char kThreeRuns[] =
    "100=type=tally&time=1000&http_bw_total=10&http_ul_total=1\n"
    "200=type=tally&time=2000&http_bw_total=20&http_ul_total=2\n"
    "300=type=tally&time=3000&http_bw_total=30&http_ul_total=3\n";

// Rotation 1 belongs to the last line of the tally file and higher rotations step back towards its
// start: with two runs asked for, the rows carry 30 and then 20, not 10 and 20.
TEST_F(TallyTest, RotationsPairWithRunsFromTheEnd) {
  Account("alice", kThreeRuns, "a.test\n");
  struct Case {
    int64_t runs;
    std::vector<int64_t> da_http;  // per row, rotation 1 first
  };
  // clang-format off
  const Case cases[] = {
      {0, {30}},            // 0 and negative mean the latest run only
      {-4, {30}},
      {1, {30}},
      {2, {30, 20}},
      {3, {30, 20, 10}},
      {10, {30, 20, 10}},  // no further than the runs there are
  };
  // clang-format on
  for (const Case& c : cases) {
    auto rows = Check({"alice"}, c.runs);
    ASSERT_TRUE(rows) << rows.error().message();
    // Must stop the test on a mismatch, because the loop below indexes c.da_http by row number.
    ASSERT_EQ(rows->size(), c.da_http.size()) << "runs " << c.runs;
    for (size_t i = 0; i < rows->size(); i++) {
      const TallyHTTPRow& r = (*rows)[i];
      EXPECT_EQ(r.User, "alice");
      EXPECT_EQ(r.Rotation, static_cast<int64_t>(i + 1));
      EXPECT_EQ(r.DAHTTP, c.da_http[i]);
      EXPECT_EQ(r.DAHTTPUL, c.da_http[i] / 10);
      EXPECT_EQ(r.RunTime, At(c.da_http[i] * 100));
    }
  }
}

// A row adds up the logs of one rotation over the account's domains. Each log line holds
// downloaded and uploaded bytes; HTTP is the sum of both columns and HTTPUL the second one alone.
TEST_F(TallyTest, SumsByteLogsOfEveryDomainInListOrder) {
  Account("alice", kThreeRuns, "b.test\nmissing.test\na.test\n");
  ByteLog("a.test.bytes.1", "10 2\n5 1\n");  // 18, ul 3
  ByteLog("b.test.bytes.1", "9 0\r\n3 0");   // CRLF and a last line without LF: 12
  // Counted as bad are "abc 5", the empty line, "-1 5" and "7 8 9"; the one good line gives 100 +
  // 20 = 120. Bad lines do not fail the check.
  ByteLog("a.test.bytes.2", "100 20\nabc 5\n\n-1 5\n7 8 9\n");  // 120, ul 20, 4 bad
  auto rows = Check({"alice"}, 3);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);

  const TallyHTTPRow& r1 = (*rows)[0];
  // b.test comes first as in domains.list, not by alphabet, and missing.test, which has no log, is
  // left out without an error.
  EXPECT_EQ(r1.Files,
            (std::vector<std::string>{logs_ + "/b.test.bytes.1", logs_ + "/a.test.bytes.1"}));
  EXPECT_EQ(r1.HTTP, 30);
  EXPECT_EQ(r1.HTTPUL, 3);
  EXPECT_EQ(r1.Bad, 0);
  EXPECT_FALSE(r1.NoLogs);
  EXPECT_TRUE(r1.Match);  // 30/3 against the latest run's 30/3

  const TallyHTTPRow& r2 = (*rows)[1];
  EXPECT_EQ(r2.Files, std::vector<std::string>{logs_ + "/a.test.bytes.2"});
  EXPECT_EQ(r2.HTTP, 120);
  EXPECT_EQ(r2.HTTPUL, 20);
  EXPECT_EQ(r2.Bad, 4);
  // Run 2 recorded 20 bytes with 2 uploaded, against 120 and 20 here.
  EXPECT_FALSE(r2.Match);

  // No byte log of rotation 3 although the account has domains.
  const TallyHTTPRow& r3 = (*rows)[2];
  EXPECT_TRUE(r3.Files.empty());
  EXPECT_TRUE(r3.NoLogs);
  // A row without logs counts as a match even though its run says 10 bytes and the sum is 0, so
  // NoLogs has to be read together with Match.
  EXPECT_TRUE(r3.Match);
  EXPECT_EQ(r3.HTTP, 0);
}

TEST_F(TallyTest, DomainLinesThatAreNoDomainNamesAreSkipped) {
  // A byte log outside the log directory that a traversing line would reach.
  tmp_.WriteFile("outside.bytes.1", "1000 0\n");
  // This log really exists below the log directory, so skipping "sub/x.test" must come from the
  // slash in the line and not from a missing file. Reading it or the outside log would lift the
  // sum from 30 to at least 1030.
  tmp_.MkdirAll("logs/sub");
  ByteLog("sub/x.test.bytes.1", "1000 0\n");
  Account("alice", kThreeRuns, "../outside\nsub/x.test\na.test\n");
  ByteLog("a.test.bytes.1", "27 3\n");
  auto rows = Check({"alice"}, 1);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Files, std::vector<std::string>{logs_ + "/a.test.bytes.1"});
  EXPECT_EQ((*rows)[0].HTTP, 30);
  EXPECT_TRUE((*rows)[0].Match);
}

// Both the total and the upload part have to agree, without any tolerance. "26 4" still adds up to
// 30 but fails on 4 against 3.
TEST_F(TallyTest, MatchIsExact) {
  struct Case {
    std::string log;
    bool match;
  };
  // The latest run says 30 bytes of which 3 were uploads.
  const Case cases[] = {
      {"27 3\n", true},
      {"28 3\n", false},  // one byte more
      {"26 4\n", false},  // same total, different upload part
      {"30 0\n", false},
  };
  for (const Case& c : cases) {
    Account("alice", kThreeRuns, "a.test\n");
    // Each case replaces the log of the one before; if the lines piled up, the second case would
    // already sum to 61.
    ByteLog("a.test.bytes.1", c.log);
    auto rows = Check({"alice"}, 1);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].Match, c.match) << c.log;
  }
}

// With no domains there is no log to expect, so NoLogs stays false and the empty sum of 0 is
// compared as it is: it matches a run of 0 bytes and misses one of 4.
TEST_F(TallyTest, AccountWithoutDomains) {
  Account("zero", "5=type=tally&time=1&http_bw_total=0&http_ul_total=0\n", "");
  Account("some", "5=type=tally&time=1&http_bw_total=4&http_ul_total=0\n", "");
  auto rows = Check({"zero", "some"}, 1);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].User, "some");
  EXPECT_FALSE((*rows)[0].NoLogs);
  EXPECT_FALSE((*rows)[0].Match);
  EXPECT_EQ((*rows)[1].User, "zero");
  EXPECT_FALSE((*rows)[1].NoLogs);
  EXPECT_TRUE((*rows)[1].Match);
  EXPECT_TRUE((*rows)[1].Files.empty());
}

// The names are passed in reverse order to show that the rows follow the account name and not the
// request.
TEST_F(TallyTest, RowsSortedByAccountThenRotation) {
  Account("bob", kThreeRuns, "");
  Account("alice", kThreeRuns, "");
  Account("carol", "", "c.test\n");  // no bandwidth.tally: no rows
  auto rows = Check({"carol", "bob", "alice"}, 2);
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r.User + "/" + std::to_string(r.Rotation));
  EXPECT_EQ(got, (std::vector<std::string>{"alice/1", "alice/2", "bob/1", "bob/2"}));
}

TEST_F(TallyTest, Failures) {
  Account("alice", kThreeRuns, "a.test\n");

  // One bad name fails the whole call; the valid "alice" before it yields no partial result.
  auto bad_name = Check({"alice", "Bob"}, 1);
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().message(), "invalid username \"Bob\"");

  // A byte log that exists but cannot be read.
  tmp_.MkdirAll("logs/a.test.bytes.1");
  auto bad_log = Check({"alice"}, 1);
  ASSERT_FALSE(bad_log);
  EXPECT_EQ(bad_log.error().message(), "read " + logs_ + "/a.test.bytes.1: is a directory");

  // An unreadable bandwidth.tally; a missing one is only "no runs".
  tmp_.MkdirAll("da/data/users/bob/bandwidth.tally");
  tmp_.WriteFile("da/data/users/bob/user.conf", "");
  auto bad_tally = Check({"bob"}, 1);
  ASSERT_FALSE(bad_tally);
  EXPECT_EQ(bad_tally.error().message(),
            "read " + tmp_.Path("da/data/users/bob/bandwidth.tally") + ": is a directory");

  // An unreadable domains.list.
  Account("carol", kThreeRuns, "");
  // Account was given no domains above, so this path is still free to become a directory.
  tmp_.MkdirAll("da/data/users/carol/domains.list");
  EXPECT_FALSE(Check({"carol"}, 1));

  // An account that has no directory at all is treated like one without runs: no rows and no
  // error.
  auto none = Check({"nobody"}, 1);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST_F(TallyTest, DemoTreeFiguresMatchItsByteLogs) {
  zorvik::testing::TempDir demo;
  zorvik::testing::WriteDemoTree(demo.path());
  da::Root root = da::Root::Open(demo.Path("directadmin"));
  auto rows = TallyHTTPCheck(root, {"admin", "alice", "bob", "carol", "resel"}, 3,
                             demo.Path("var/log/httpd/domains"));
  ASSERT_TRUE(rows) << rows.error().message();
  // Five accounts with three runs each could give 15 rows, so some of them have fewer runs.
  EXPECT_EQ(rows->size(), 9u);
  for (const TallyHTTPRow& r : *rows) {
    EXPECT_TRUE(r.Match) << r.User << " rotation " << r.Rotation;
    // Needed beside Match, since a row without any logs would match as well and prove nothing
    // about the figures.
    EXPECT_FALSE(r.NoLogs) << r.User << " rotation " << r.Rotation;
    EXPECT_EQ(r.Bad, 0);
  }
}

TEST(TallyRunsTest, ReadsTallyLinesOnly) {
  zorvik::testing::TempDir tmp;
  std::string path = tmp.WriteFile("bandwidth.tally",
                                   "1234.5=type=tally&time=1700000000&http_bw_total=1234.5"
                                   "&http_ul_total=1234.4&ftp_bw_total=7&da_bw_total=x\n"
                                   "no equals sign\n"
                                   "5=type=tally\n"  // not "type=tally&"
                                   "5=type=other&time=1&http_bw_total=9\n"
                                   "5=time=1&type=tally&http_bw_total=9\n"  // order as written
                                   "5=type=tally&bad=%zz\n"                 // does not decode
                                   "9=type=tally&http_bw_total=+9e2\n"      // no time: the epoch
                                   "\n");
  auto runs = TallyRuns(path);
  ASSERT_TRUE(runs) << runs.error().message();
  ASSERT_EQ(runs->size(), 2u);
  // The key before the first "=" is the overall total, 1234.5 rounded to 1235. The HTTP total and
  // uploads follow, then FTP, and "x" is no number and gives 0.
  EXPECT_EQ((*runs)[0], (TallyRun{At(1700000000), 1235, 1235, 1234, 7, 0}));
  // "+9e2" decodes to " 9e2"; byte counts are trimmed and may have an exponent, which gives 900.
  EXPECT_EQ((*runs)[1], (TallyRun{At(0), 9, 900, 0, 0, 0}));

  auto missing = TallyRuns(tmp.Path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
}

// Unlike the byte counts, the time must be a plain whole number without blanks: "6e1" gives 0
// here, not 60. Such a line is still kept as a run, at the epoch.
TEST(TallyRunsTest, TimeIsReadUntrimmed) {
  zorvik::testing::TempDir tmp;
  std::string path = tmp.WriteFile("t",
                                   "1=type=tally&time=+60\n1=type=tally&time=+60+\n"
                                   "1=type=tally&time=-60\n1=type=tally&time=6e1\n");
  auto runs = TallyRuns(path);
  ASSERT_TRUE(runs) << runs.error().message();
  ASSERT_EQ(runs->size(), 4u);
  // "+" decodes to a blank: " 60" and " 60 " are not numbers.
  EXPECT_EQ((*runs)[0].Time, At(0));
  EXPECT_EQ((*runs)[1].Time, At(0));
  EXPECT_EQ((*runs)[2].Time, At(-60));
  EXPECT_EQ((*runs)[3].Time, At(0));
}

// The expected sums are the first column, the second column and the number of bad lines. Signs are
// accepted as long as the value is not negative, and a number too large for 64 bits makes its line
// bad without touching the sums.
TEST(HTTPBytesTest, CountsGoodAndBadLines) {
  struct Case {
    std::string content;
    ByteLogSums want;
  };
  const Case cases[] = {
      {"", {0, 0, 0}},
      {"100 20\nabc 5\n\n-1 5\n7 8 9\n", {100, 20, 4}},
      {"  1\t2  \n", {1, 2, 0}},
      {"+3 -0\n", {3, 0, 0}},
      {"1 2\r\n3 4\r\n", {4, 6, 0}},
      {"1 2\r\r\n", {1, 2, 0}},  // only one carriage return is part of the line end
      {"5\n", {0, 0, 1}},
      {"1.5 2\n", {0, 0, 1}},
      {"99999999999999999999 1\n", {0, 0, 1}},
      {"9223372036854775807 0\n", {9223372036854775807, 0, 0}},
      {"1 2", {1, 2, 0}},
  };
  for (const Case& c : cases) {
    zorvik::testing::TempDir tmp;
    auto got = HTTPBytes(tmp.WriteFile("log", c.content));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << ::testing::PrintToString(c.content);
  }
}

TEST(HTTPBytesTest, Errors) {
  zorvik::testing::TempDir tmp;
  auto missing = HTTPBytes(tmp.Path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "open " + tmp.Path("nope") + ": no such file or directory");

  // A line of 1 MiB ends the read; the sums of the lines before it are kept.
  std::string content = "10 1\n20 2\n" + std::string(kMaxByteLogLine - 1, '1') + "\n";
  content += std::string(kMaxByteLogLine, '2') + "\n3 3\n";
  std::string path = tmp.WriteFile("long", content);
  // Filled while reading, so the caller still has the sums after a failure, when the result holds
  // just the error.
  ByteLogSums so_far;
  auto r = HTTPBytes(path, &so_far);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + path + ": line too long");
  // 10 + 20 and 1 + 2 from the first two lines. The line one byte under the limit is still read,
  // but has a single field and counts as bad; "3 3" after the overlong line is not reached.
  EXPECT_EQ(so_far, (ByteLogSums{30, 3, 1}));
}

// The results are those of adding 0.5 and cutting off the fraction: -2.6 becomes -2.1 and then -2,
// -1.2 becomes -0.7 and then 0. Text that is no number and values outside the 64-bit range give 0.
TEST(ParseFloatBytesTest, RoundsHalfUpTowardZero) {
  struct Case {
    std::string in;
    int64_t want;
  };
  const Case cases[] = {
      {"1234.5", 1235}, {"1234.4", 1234}, {" 7 ", 7},    {"0", 0},    {"", 0},
      {"abc", 0},       {"12abc", 0},     {"1e3", 1000}, {"-1.2", 0}, {"-2.6", -2},
      {"1e400", 0},     {"NaN", 0},       {"1e30", 0},   {"0.49", 0}, {"+5.5", 6},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFloatBytes(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zorvik::accounts
