// The statistics routes through the real route table on the demo tree, with
// the history, bandwidth and disk-usage files written by the tests.
#include "internal/accounts/routes_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/accounts/views_testutil.h"

namespace zorvik::accounts {
namespace {

using httpapi::Request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;
using viewstest::Reply;

class StatsRoutesTest : public viewstest::ViewsTest {
 protected:
  // Parses the raw text again with ordered_json, because plain json sorts object keys and would
  // hide the order in which the reply sent them.
  static std::vector<std::string> Keys(const Reply& r) {
    std::vector<std::string> out;
    const auto ordered = nlohmann::ordered_json::parse(r.text);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) out.push_back(it.key());
    return out;
  }
};

// Each row gives the status expected for the admin, the reseller and bob. A higher level may call
// the routes of a lower one, so the admin gets 200 throughout; too low a level is 403, and no
// session at all is 401.
TEST_F(StatsRoutesTest, Levels) {
  struct Case {
    std::string path;
    int admin, resel, bob;
  } cases[] = {
      {"/api/admin/stats", 200, 403, 403},       {"/api/reseller/stats", 200, 200, 403},
      {"/api/user/stats", 200, 200, 200},        {"/api/user/bandwidth-breakdown", 200, 200, 200},
      {"/api/user/du-breakdown", 200, 200, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.path, Admin()).code, c.admin) << c.path;
    EXPECT_EQ(Get(c.path, Resel()).code, c.resel) << c.path;
    EXPECT_EQ(Get(c.path, Bob()).code, c.bob) << c.path;
    Request anonymous = Make("GET", c.path);
    EXPECT_EQ(Serve(anonymous).code, 401) << c.path;
  }
}

// The steps build on one another in a single tree: a full reply, then broken side files, then
// missing files, and last an unreadable main file.
TEST_F(StatsRoutesTest, AdminStats) {
  Data("admin/admin.history", "2024-06=bandwidth=20.5&quota=1200&inode=14000&nusers=5\n");
  // The demo tree itself accounts for one admin, one reseller, three users and one suspended
  // account. This one raises both reseller and suspended to 2.
  AddAccount("dora", "reseller", "admin", "suspended=yes\n");  // counts twice
  AddAccount("olga", "owner");                                 // a level of its own
  AddAccount("zed", "user");
  Unreadable("users/zed/user.conf");  // not counted

  Reply r = Get("/api/admin/stats", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r),
              ElementsAre("allocation", "counts", "high_gid", "high_uid", "history", "usage"));
  // Matched on the raw text so that the sorted order of the levels is checked along with the
  // numbers; user stays at 3 because zed does not load.
  EXPECT_THAT(r.text, HasSubstr("\"counts\":{\"admin\":1,\"owner\":1,\"reseller\":2,"
                                "\"suspended\":2,\"user\":3}"));
  EXPECT_EQ(r.body["high_uid"], 1004);
  EXPECT_EQ(r.body["high_gid"], 1004);
  EXPECT_EQ(r.body["history"], json::parse(R"([{"month":"2024-06","bandwidth":20.5,
                                   "quota":1200,"inode":14000,"nusers":5}])"));
  // A limit is either a number or this string, so clients must accept both types under one key.
  EXPECT_EQ(r.body["allocation"]["nusers"], "unlimited");
  EXPECT_THAT(r.text, HasSubstr("\"usage\":{\"bandwidth\":24.7,\"quota\":1210.5,"));

  // Side reads that fail: null, identifiers 0.
  Remove("admin/high_uid.number");
  // The file exists but holds no number, which must give the same 0 as the missing uid file.
  Data("admin/high_gid.number", "many\n");
  Unreadable("admin/admin.allocation");
  // The lone % is a malformed percent escape, so the record cannot be decoded and the whole
  // history becomes null rather than a shorter list.
  Data("admin/admin.history", "2024-06=inode=%\n");
  r = Get("/api/admin/stats", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["high_uid"], 0);
  EXPECT_EQ(r.body["high_gid"], 0);
  EXPECT_TRUE(r.body["allocation"].is_null());
  EXPECT_TRUE(r.body["history"].is_null());

  // Missing files read as empty; an unreadable admin.usage fails the reply.
  Remove("admin/admin.allocation");
  // With the undecodable file gone the history turns from null into [], and the allocation
  // likewise from null into {}.
  Remove("admin/admin.history");
  Remove("admin/admin.usage");
  r = Get("/api/admin/stats", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["allocation"], json::object());
  EXPECT_EQ(r.body["history"], json::array());
  EXPECT_EQ(r.body["usage"]["bandwidth"], 0);
  // The same file was merely missing a moment ago and gave zero counters with a 200; existing but
  // unreadable is what makes it an error.
  Unreadable("admin/admin.usage");
  r = Get("/api/admin/stats", Admin());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("admin.usage"));
}

TEST_F(StatsRoutesTest, ResellerStats) {
  Data("users/resel/reseller.history", "2024-05=bandwidth=4&quota=300&inode=4000&nusers=1\n");
  Data("users/resel/user.history", "2024-05=inode=1\n");  // the account's own: not shown
  Reply r = Get("/api/reseller/stats", Resel());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r), ElementsAre("allocation", "config", "history", "usage"));
  EXPECT_THAT(r.text, HasSubstr("\"config\":{\"package\":\"resel_basic\",\"ip\":\"shared\","));
  EXPECT_EQ(r.body["allocation"]["bandwidth"], 5120);
  EXPECT_EQ(r.body["history"], json::parse(R"([{"month":"2024-05","bandwidth":4,"quota":300,
                                                 "inode":4000,"nusers":1}])"));
  // reseller.usage against the limits of reseller.conf.
  EXPECT_EQ(r.body["usage"]["rows"]["nusers"], json::parse(R"({"used":1,"limit":10,
                                                               "percent":10})"));
  // The limit asserted next is the one in reseller.conf, so the pair shows usage and configuration
  // joined in one row.
  EXPECT_EQ(r.body["usage"]["rows"]["quota"]["used"], 310.3);
  EXPECT_EQ(r.body["usage"]["rows"]["quota"]["limit"], 20480);

  // The order of the cases matters, as nothing is repaired between them. In the second case
  // reseller.usage is still unreadable, yet the message must name reseller.conf, which proves that
  // the handler reads the configuration first.
  struct Case {
    std::string breaking;
    std::string message;  // part of the 500 message
  } cases[] = {
      {"users/resel/reseller.usage", "reseller.usage"},
      {"users/resel/reseller.conf", "reseller.conf"},
  };
  for (const Case& c : cases) {
    Unreadable(c.breaking);
    r = Get("/api/reseller/stats", Resel());
    EXPECT_EQ(r.code, 500) << c.breaking;
    EXPECT_EQ(r.ErrorCode(), "internal");
    EXPECT_THAT(r.ErrorMessage(), HasSubstr(c.message));
  }
  // Unlike a missing usage file, a missing reseller.conf fails the reply. The usage file is still
  // unreadable here, so the exact message also shows that the configuration error comes first.
  Remove("users/resel/reseller.conf");
  r = Get("/api/reseller/stats", Resel());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorMessage(), "not found");
}

TEST_F(StatsRoutesTest, UserStats) {
  // The record has no nusers, and the expected object below leaves that key out instead of sending
  // 0.
  Data("users/bob/user.history", "2024-05=bandwidth=4.5&quota=300&inode=4000\n");
  Reply r = Get("/api/user/stats", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r), ElementsAre("account", "history", "usage"));
  EXPECT_EQ(r.body["account"]["username"], "bob");
  EXPECT_EQ(r.body["history"], json::parse(R"([{"month":"2024-05","bandwidth":4.5,"quota":300,
                                                 "inode":4000}])"));
  EXPECT_EQ(r.body["usage"]["rows"]["bandwidth"]["limit"], 5120);
  // Acting as bob gives bob's figures.
  r = Get("/api/user/stats", Session("bob", "user", "resel"));
  EXPECT_EQ(r.body["account"]["username"], "bob");

  // A missing counter file reads as zero usage, hence 0 percent; the unreadable one further down
  // is a 500.
  Remove("users/bob/user.usage");
  r = Get("/api/user/stats", Bob());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["usage"]["rows"]["quota"]["percent"], 0);
  Unreadable("users/bob/user.usage");
  r = Get("/api/user/stats", Bob());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");
}

TEST_F(StatsRoutesTest, Bandwidth) {
  // The days are deliberately out of order and mixed with a simpletotal line. The reply must hold
  // two days, sorted so that 2024-05-01 comes first, and take its total of 400 from the total
  // line.
  Data("users/bob/history/2024-05.log",
       "2024-05-03=http=300&total=300\nsimpletotal=http=1\n2024-05-01=http=100&total=100\n"
       "total=http=400&total=400\n");
  Data("users/bob/history/2024-04.log", "");
  // Neither this name nor month 13 below is a valid month, so both must be absent from months; the
  // empty 2024-04.log is still listed, ahead of 2024-05.
  Data("users/bob/history/notes.log", "");
  Data("users/bob/history/2024-13.log", "");
  // This file supplies the days when the request names no month.
  Data("users/bob/bandwidth.tally.cache", "2024-06-01=http=7&total=7\ntotal=total=7\n");

  Reply r = Get("/api/user/bandwidth-breakdown?month=2024-05", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r), ElementsAre("breakdown", "months"));
  EXPECT_EQ(r.body["months"], json::array({"2024-04", "2024-05"}));
  EXPECT_EQ(r.body["breakdown"]["month"], "2024-05");
  ASSERT_EQ(r.body["breakdown"]["days"].size(), 2u);
  EXPECT_EQ(r.body["breakdown"]["days"][0]["date"], "2024-05-01");
  EXPECT_EQ(r.body["breakdown"]["total"]["total"], 400);
  // The total has the same shape as a day, with its date left empty.
  EXPECT_EQ(r.body["breakdown"]["total"]["date"], "");
  EXPECT_THAT(r.text, StartsWith("{\"breakdown\":{\"month\":\"2024-05\",\"days\":[{\"date\":"));

  r = Get("/api/user/bandwidth-breakdown", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["breakdown"]["days"][0]["date"], "2024-06-01");
  // The value is not fixed by the test data, so only its length is checked: seven characters, as
  // in 2024-05.
  EXPECT_EQ(r.body["breakdown"]["month"].get<std::string>().size(), 7u);

  // A valid month without a log is not an error: it gives a 200 with no days.
  r = Get("/api/user/bandwidth-breakdown?month=2023-01", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["breakdown"]["days"], json::array());

  // The query is percent-decoded before the month is checked, so %20 arrives as a leading space
  // and %2F as a slash. The message quotes the decoded value with control bytes escaped: a NUL
  // shows as \x00 and a line feed as \n.
  struct Case {
    std::string query, message;
  } cases[] = {
      {"2024-7", "invalid month \"2024-7\""},
      {"2024-13", "invalid month \"2024-13\""},
      {"%202024-07", "invalid month \" 2024-07\""},
      {"..%2F..%2Fbob", "invalid month \"../../bob\""},
      {"2024-07%00", "invalid month \"2024-07\\x00\""},
      {"2024-07%0A", "invalid month \"2024-07\\n\""},
  };
  for (const Case& c : cases) {
    r = Get("/api/user/bandwidth-breakdown?month=" + c.query, Bob());
    EXPECT_EQ(r.code, 400) << c.query;
    EXPECT_EQ(r.ErrorCode(), "bad_request") << c.query;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.query;
  }
  r = Get("/api/user/bandwidth-breakdown?month=" + std::string(4096, '7'), Bob());
  EXPECT_EQ(r.code, 400);

  // An undecodable record is a 400 too; an unlistable history null.
  Data("users/bob/bandwidth.tally.cache", "2024-06-01=http=%G\n");
  r = Get("/api/user/bandwidth-breakdown", Bob());
  EXPECT_EQ(r.code, 400);
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("bandwidth.tally.cache: bad record \"2024-06-01\""));
  // The bad record has to go first, or it would answer 400 before the months are looked at.
  Remove("users/bob/bandwidth.tally.cache");
  Remove("users/bob/history");
  // A plain file now stands where the directory was, so listing it fails and months is null.
  Data("users/bob/history", "");
  r = Get("/api/user/bandwidth-breakdown", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_TRUE(r.body["months"].is_null());
  // A past month's file that cannot be read is the breakdown's error.
  r = Get("/api/user/bandwidth-breakdown?month=2024-05", Bob());
  EXPECT_EQ(r.code, 400);
  Remove("users/bob/history");
  r = Get("/api/user/bandwidth-breakdown", Bob());
  // With no directory at all the list is empty, not null, in contrast to the unlistable one above.
  EXPECT_EQ(r.body["months"], json::array());
}

TEST_F(StatsRoutesTest, DiskUsage) {
  // Without the demo's breakdown, none.
  Remove("users/bob/du_breakdown.list");
  Reply r = Get("/api/user/du-breakdown", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  // Compared as whole text to pin the empty array, rather than null, and the closing line feed.
  EXPECT_EQ(r.text, "{\"entries\":[]}\n");
  // The plus sign decodes to a space, giving "Web files". The second record has no descriptor and
  // gets an empty one, and its counted=yes reads as false where counted=1 reads as true.
  Data("users/bob/du_breakdown.list",
       "public_html=descriptor=Web+files&size=4096&counted=1\nimap=size=10&counted=yes\n");
  r = Get("/api/user/du-breakdown", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.text,
            "{\"entries\":[{\"key\":\"public_html\",\"descriptor\":\"Web files\",\"size\":4096,"
            "\"counted\":true},{\"key\":\"imap\",\"descriptor\":\"\",\"size\":10,"
            "\"counted\":false}]}\n");
  // The escape is cut short after one digit. An undecodable record is a 500 on this route, while
  // the bandwidth route answers 400 for one.
  Data("users/bob/du_breakdown.list", "imap=size=%1\n");
  r = Get("/api/user/du-breakdown", Bob());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("bad record \"imap\""));
}

}  // namespace
}  // namespace zorvik::accounts
