// The brute-force monitor through the real route table: DirectAdmin's data
// files in the demo tree, recording fakes of csf, firewall-cmd and ufw that
// are created and removed to switch the detected firewall.
#include "internal/admin/routes_brute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/admin/host_testutil.h"

namespace zorvik::admin {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using CallList = std::vector<std::vector<std::string>>;

// Gives the tests short ways to place and read the monitor's data files and to post writes. Tests
// change the server through Configure and the set of fake firewalls through Install and Remove,
// and both last until changed again within the test.
class BruteRoutesTest : public hosttest::HostTest {
 protected:
  void SetUp() override {
    // Times are shown in the server's zone; UTC keeps them fixed here.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    HostTest::SetUp();
  }

  std::string AdminFile(const std::string& name) const { return Tree() + "/data/admin/" + name; }
  void WriteAdmin(const std::string& name, const std::string& text) {
    // The path here is relative to the test directory, whereas AdminFile() builds the full path of
    // the same file from Tree().
    dir_.WriteFile("directadmin/data/admin/" + name, text, 0600);
  }
  std::string ReadAdmin(const std::string& name) const {
    return testing::ReadFileOrEmpty(AdminFile(name));
  }
  // `what` is the last part of the path: block, unblock or clear. With `dry` the same body is sent
  // as a preview.
  hosttest::Reply Write(const std::string& what, const json& body, bool dry = false) {
    return Post("/api/admin/brute-force/" + what + (dry ? "?dry_run=1" : ""), admin_, body);
  }
};

TEST_F(BruteRoutesTest, View) {
  // The three records cover an ordinary one, an escaped IPv6 key with a non-numeric field, and one
  // without any counter. Timestamps are kept apart from the counters, so the first record totals 3
  // + 2 = 5.
  WriteAdmin("brute_ip.data",
             "192.0.2.1=dovecot1=3&exim2=2&first_entry=1700000000&last_entry=1700000100\n"
             "2001%3Adb8%3A%3A1=sshd=7&last_entry=1700000500&last_notify=1700000600&note=x\n"
             "198.51.100.9=first_entry=5\n");
  // The second key holds a broken escape. It has to survive as it is, unlike a broken escape in a
  // value, which spoils the whole record.
  WriteAdmin("brute_user.data", "bob=dovecot1=1&last_entry=1700000000\nodd%ZZname=x=1\n");
  WriteAdmin("brute_log_entries.list",
             "1=attempts=3&filter=dovecot1&ip=192.0.2.1&log=failed+login&time=1700000000\n"
             "2=attempts=x&ip=2001%3Adb8%3A%3A1\n");
  hosttest::Reply got = Get("/api/admin/brute-force", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  // The order is not the file's: 2001:db8::1 comes first, with the later last_entry and the larger
  // total. A missing time shows as year 1, while first_entry=5 is five seconds into 1970.
  // 1700000000 is 2023-11-14 22:13:20 UTC, so 100 s more gives 22:15:00. The field note=x is left
  // out of the counts.
  EXPECT_EQ(got.body["ips"], json::parse(R"([
    {"key": "2001:db8::1", "first_entry": "0001-01-01T00:00:00Z",
     "last_entry": "2023-11-14T22:21:40Z", "last_notify": "2023-11-14T22:23:20Z",
     "counts": {"sshd": 7}, "total": 7},
    {"key": "192.0.2.1", "first_entry": "2023-11-14T22:13:20Z",
     "last_entry": "2023-11-14T22:15:00Z", "last_notify": "0001-01-01T00:00:00Z",
     "counts": {"dovecot1": 3, "exim2": 2}, "total": 5},
    {"key": "198.51.100.9", "first_entry": "1970-01-01T00:00:05Z",
     "last_entry": "0001-01-01T00:00:00Z", "last_notify": "0001-01-01T00:00:00Z",
     "counts": {}, "total": 0}])"));
  EXPECT_EQ(got.body["users"][1]["key"], "odd%ZZname");  // does not unescape
  // Newest first, so id 2 leads. Its attempts=x becomes 0 and its missing time becomes the start
  // of 1970, not the year 1 used for addresses. In id 1 the plus sign is decoded to a space.
  EXPECT_EQ(got.body["log"], json::parse(R"([
    {"id": "2", "attempts": 0, "filter": "", "ip": "2001:db8::1", "log": "",
     "time": "1970-01-01T00:00:00Z"},
    {"id": "1", "attempts": 3, "filter": "dovecot1", "ip": "192.0.2.1", "log": "failed login",
     "time": "2023-11-14T22:13:20Z"}])"));
  // DirectAdmin's settings from the demo tree's directadmin.conf and the
  // defaults.
  EXPECT_EQ(got.body["config"], json::parse(R"({
    "enabled": true, "brutecount": 20, "ip_brutecount": 100, "user_brutecount": 100,
    "brute_force_time_limit": 1200, "unblock_brute_ip_time": 86400,
    "clear_brute_log_entry_time": 4, "clear_brute_log_time": 24,
    "brute_force_log_scanner": false, "brute_force_scan_apache_logs": false,
    "hide_brute_force_notifications": false})"));
  // This test installs no fake firewall.
  EXPECT_EQ(got.body["firewall"], "none");

  // A value that is not a number falls back to the default of 100 and does not fail the view.
  Configure("bruteforce=no\nbrutecount=5\nip_brutecount=not-a-number\n");
  got = Get("/api/admin/brute-force", admin_);
  EXPECT_EQ(got.body["config"]["enabled"], false);
  EXPECT_EQ(got.body["config"]["brutecount"], 5);
  EXPECT_EQ(got.body["config"]["ip_brutecount"], 100);
}

TEST_F(BruteRoutesTest, ViewFailures) {
  // No files: empty lists.
  hosttest::Reply got = Get("/api/admin/brute-force", admin_);
  ASSERT_EQ(got.code, 200);
  // Files that do not exist count as no entries, which must be an empty array and not null.
  EXPECT_EQ(got.body["ips"], json::array());
  EXPECT_EQ(got.body["users"], json::array());
  EXPECT_EQ(got.body["log"], json::array());
  // Unreadable users and log: null lists, still 200.
  dir_.MkdirAll("directadmin/data/admin/brute_user.data");
  // %zz is not a valid escape, so the value cannot be decoded and the whole log counts as
  // unreadable. The users file was replaced by a directory, which cannot be read as a file even by
  // root.
  WriteAdmin("brute_log_entries.list", "1=a=%zz\n");
  got = Get("/api/admin/brute-force", admin_);
  ASSERT_EQ(got.code, 200);
  EXPECT_TRUE(got.body["users"].is_null());
  EXPECT_TRUE(got.body["log"].is_null());
  // A bad record in the address file: 500.
  WriteAdmin("brute_ip.data", "192.0.2.1=a=%zz\n");
  // The same kind of damage that gave null for the log fails the whole view when it is in the
  // address file.
  got = Get("/api/admin/brute-force", admin_);
  EXPECT_EQ(got.code, 500);
  EXPECT_EQ(got.ErrorCode(), "internal");
  EXPECT_THAT(got.ErrorMessage(), HasSubstr("bad record"));
}

TEST_F(BruteRoutesTest, LogLimits) {
  std::string text;
  // The ids run from 1 to 2500, more than the largest length that can be asked for, so every case
  // really cuts the list.
  for (int i = 1; i <= 2500; i++) text += std::to_string(i) + "=attempts=1\n";
  WriteAdmin("brute_log_entries.list", text);
  struct Case {
    std::string query;
    size_t want;
  };
  // Lengths from 1 to 2000 are honoured. Anything else gives the default of 500, including 2001,
  // which is not cut down to 2000.
  for (const Case& c : std::vector<Case>{{"", 500},
                                         {"?log=0", 500},
                                         {"?log=-4", 500},
                                         {"?log=2001", 500},
                                         {"?log=ten", 500},
                                         {"?log=2000", 2000},
                                         {"?log=3", 3}}) {
    SCOPED_TRACE(c.query);
    hosttest::Reply got = Get("/api/admin/brute-force" + c.query, admin_);
    ASSERT_EQ(got.code, 200);
    ASSERT_EQ(got.body["log"].size(), c.want);
    EXPECT_EQ(got.body["log"][0]["id"], "2500");  // newest first
    // The list runs down from 2500, so the last of n rows is 2501 - n: 2001 for 500 rows, 501 for
    // 2000 and 2498 for 3.
    EXPECT_EQ(got.body["log"][c.want - 1]["id"], std::to_string(2501 - c.want));
  }
}

TEST_F(BruteRoutesTest, FirewallDetectionAndCommands) {
  Configure("writes=on\n");
  struct Case {
    std::vector<std::string> present;
    std::string ip;
    std::string firewall;
    // One inner list for each expected run of the command, holding its arguments without the
    // program name.
    CallList block;
    CallList unblock;
  };
  const std::string v4 = R"(rule family="ipv4" source address="192.0.2.7" drop)";
  // An IPv4-mapped address is written as IPv6 and is kept that way: it gets an ipv6 rule and is
  // not turned into 192.0.2.7.
  const std::string mapped = R"(rule family="ipv6" source address="::ffff:192.0.2.7" drop)";
  // The first three cases fix the preference: csf wins over the others, and firewall-cmd over ufw.
  // firewalld needs two runs, because a --permanent rule does not touch the running firewall and a
  // rule without it is lost on reload.
  const std::vector<Case> cases = {
      {{"csf", "firewall-cmd", "ufw"},
       "192.0.2.7",
       "csf",
       {{"-d", "192.0.2.7", "brute force"}},
       {{"-dr", "192.0.2.7"}}},
      {{"csf", "ufw"},
       " 192.0.2.7 ",
       "csf",  // trimmed
       {{"-d", "192.0.2.7", "brute force"}},
       {{"-dr", "192.0.2.7"}}},
      {{"firewall-cmd", "ufw"},
       "192.0.2.7",
       "firewalld",
       {{"--permanent", "--add-rich-rule=" + v4}, {"--add-rich-rule=" + v4}},
       {{"--permanent", "--remove-rich-rule=" + v4}, {"--remove-rich-rule=" + v4}}},
      {{"firewall-cmd"},
       "::ffff:192.0.2.7",
       "firewalld",
       {{"--permanent", "--add-rich-rule=" + mapped}, {"--add-rich-rule=" + mapped}},
       {{"--permanent", "--remove-rich-rule=" + mapped}, {"--remove-rich-rule=" + mapped}}},
      {{"ufw"},
       "2001:db8::7",
       "ufw",
       {{"insert", "1", "deny", "from", "2001:db8::7"}},
       {{"delete", "deny", "from", "2001:db8::7"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firewall + " " + c.ip);
    // All fakes go first, since one left from the previous case could win the detection.
    for (const char* name : {"csf", "firewall-cmd", "ufw"}) Remove(name);
    for (const std::string& name : c.present) Install(name);
    ClearCalls();
    EXPECT_EQ(Get("/api/admin/brute-force", admin_).body["firewall"], c.firewall);

    // A dry run shows the commands and runs nothing.
    hosttest::Reply dry = Write("block", {{"ip", c.ip}, {"comment", "brute force"}}, true);
    ASSERT_EQ(dry.code, 200) << dry.text;
    EXPECT_EQ(dry.body["dry_run"], true);
    // The plan has one change for each command, so two for firewalld and one for csf and ufw.
    ASSERT_EQ(dry.body["changes"].size(), c.block.size());
    EXPECT_EQ(dry.body["changes"][0]["kind"], "command");
    // Must be checked before the real request below, which fills the same record.
    EXPECT_TRUE(Calls().empty());

    hosttest::Reply block = Write("block", {{"ip", c.ip}, {"comment", "brute force"}});
    ASSERT_EQ(block.code, 200) << block.text;
    EXPECT_EQ(Calls(), c.block);
    // Empties the record so that the next comparison sees the unblock commands alone.
    ClearCalls();
    hosttest::Reply unblock = Write("unblock", {{"ip", c.ip}});
    ASSERT_EQ(unblock.code, 200) << unblock.text;
    EXPECT_EQ(Calls(), c.unblock);
  }
  // The reasons and titles of the plans.
  for (const char* name : {"csf", "firewall-cmd", "ufw"}) Remove(name);
  Install("firewall-cmd");
  // No comment is sent, as this preview is about titles and reasons; writes stay on, yet the dry
  // run changes nothing.
  hosttest::Reply dry = Write("block", {{"ip", "192.0.2.7"}}, true);
  EXPECT_EQ(dry.body["title"], "Block 192.0.2.7 in the firewall");
  EXPECT_EQ(dry.body["changes"][0]["why"], "firewalld permanent rule");
  EXPECT_EQ(dry.body["changes"][1]["why"], "firewalld runtime rule");
  dry = Write("unblock", {{"ip", "192.0.2.7"}}, true);
  EXPECT_EQ(dry.body["title"], "Unblock 192.0.2.7");
  // The reason for removing a rule is shorter than the one for adding it.
  EXPECT_EQ(dry.body["changes"][0]["why"], "firewalld permanent");
}

TEST_F(BruteRoutesTest, BlockComments) {
  Configure("writes=on\n");
  Install("csf");
  struct Case {
    std::string comment;
    std::string want;
  };
  // Line breaks, double quotes and NUL bytes each become one space, and runs of spaces are not
  // merged: `and "quotes"` turns into `and`, two spaces, `quotes` and a space at the end. The
  // length 8 is given because a string made from the bare literal would stop at the NUL. A comment
  // of 200 characters is cut to 120.
  const std::vector<Case> cases = {
      {"", "blocked via ZorvikPanel by admin"},
      {"two\nlines\rand \"quotes\"", "two lines and  quotes "},
      {std::string("nul\0byte", 8), "nul byte"},
      {std::string(200, 'c'), std::string(120, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ClearCalls();
    hosttest::Reply got = Write("block", {{"ip", "192.0.2.8"}, {"comment", c.comment}});
    ASSERT_EQ(got.code, 200) << got.text;
    // The comment reaches csf as one argument, whatever spaces it has.
    EXPECT_EQ(Calls(), (CallList{{"-d", "192.0.2.8", c.want}}));
  }
}

TEST_F(BruteRoutesTest, BlockRefusals) {
  Configure("writes=on\n");
  struct Case {
    std::string what;
    json body;
    // Whether ufw is installed for the case. The refusals for bad addresses have it, so they
    // cannot be mistaken for a missing firewall.
    bool firewall;
    int code;
    std::string message;
  };
  // An address has to be a single plain one: no prefix length and no zone. "-d" matters because
  // the address becomes a command argument, where it would be read as an option. The last two
  // bodies, with an unknown member and with a number as the address, fail while the body is read,
  // before any planning.
  const std::vector<Case> cases = {
      {"block", {{"ip", "192.0.2"}}, true, 400, "invalid ip \"192.0.2\""},
      {"block", {{"ip", "-d"}}, true, 400, "invalid ip \"-d\""},
      {"block", {{"ip", "192.0.2.1/24"}}, true, 400, "invalid ip \"192.0.2.1/24\""},
      {"unblock", {{"ip", "fe80::1%eth0"}}, true, 400, "invalid ip \"fe80::1%eth0\""},
      {"block",
       {{"ip", "192.0.2.1"}},
       false,
       400,
       "no supported firewall found (csf, firewalld or ufw)"},
      {"unblock", {{"ip", "192.0.2.1"}}, false, 400, "no supported firewall found"},
      {"block", {{"ip", "192.0.2.1"}, {"extra", 1}}, true, 400, ""},
      {"block", {{"ip", 5}}, true, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    if (c.firewall) {
      Install("ufw");
    } else {
      Remove("ufw");
    }
    hosttest::Reply got = Write(c.what, c.body);
    EXPECT_EQ(got.code, c.code);
    // An empty message marks a body that readJSON refuses; its code differs and its wording is not
    // compared.
    if (c.message.empty()) {
      EXPECT_EQ(got.ErrorCode(), "bad_request");
    } else {
      EXPECT_EQ(got.ErrorCode(), "invalid");
      EXPECT_EQ(got.ErrorMessage(), c.message);
    }
  }
  EXPECT_TRUE(Calls().empty());
  // A failing firewall command is a failed apply.
  Install("ufw");
  // Makes the fake ufw exit with status 1. The request itself is valid, so the answer is a 500 and
  // not a 400.
  dir_.WriteFile("fw/ufw.rc", "1");
  hosttest::Reply failed = Write("block", {{"ip", "192.0.2.1"}});
  EXPECT_EQ(failed.code, 500);
  EXPECT_EQ(failed.ErrorCode(), "apply_failed");
}

TEST_F(BruteRoutesTest, Clear) {
  Configure("writes=on\n");
  // Holds both an escaped and a plain IPv6 key, since a request names addresses in plain form and
  // has to match either. The fields are there to show that the lines left over stay unchanged.
  const std::string ips =
      "192.0.2.1=a=1&last_entry=5\n"
      "2001%3Adb8%3A%3A1=a=2\n"
      "2001:db8::2=a=3\n"
      "198.51.100.1=a=4\n";
  // `odd+name` is the stored form of "odd name", which is how the request below spells it.
  const std::string users = "bob=a=1\nodd+name=a=2\nalice=a=3\n";
  struct Case {
    std::string name;
    json body;
    std::string ips;    // brute_ip.data afterwards
    std::string users;  // brute_user.data afterwards
    std::string log;
    std::vector<std::string> whys;
  };
  const std::vector<Case> cases = {
      {"addresses, escaped and plain",
       {{"ips", {"2001:db8::1", "2001:db8::2", "203.0.113.1"}}},
       "192.0.2.1=a=1&last_entry=5\n198.51.100.1=a=4\n",
       users,
       "1=ip=x\n",
       {"remove 3 ip(s)"}},
      {"users and the log",
       {{"users", {"odd name", "alice"}}, {"clear_log", true}},
       ips,
       "bob=a=1\n",
       "",
       {"remove 2 user(s)", "clear brute force log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three files are written anew because the previous case has changed them.
    WriteAdmin("brute_ip.data", ips);
    WriteAdmin("brute_user.data", users);
    WriteAdmin("brute_log_entries.list", "1=ip=x\n");
    hosttest::Reply dry = Write("clear", c.body, true);
    ASSERT_EQ(dry.code, 200) << dry.text;
    EXPECT_EQ(dry.body["title"], "Clear brute force entries");
    std::vector<std::string> whys;
    // One reason for each file the plan changes, in the order of the plan.
    for (const json& item : dry.body["changes"]) whys.push_back(item["why"]);
    EXPECT_EQ(whys, c.whys);
    EXPECT_EQ(ReadAdmin("brute_ip.data"), ips);  // nothing written yet

    hosttest::Reply got = Write("clear", c.body);
    ASSERT_EQ(got.code, 200) << got.text;
    EXPECT_EQ(ReadAdmin("brute_ip.data"), c.ips);
    EXPECT_EQ(ReadAdmin("brute_user.data"), c.users);
    EXPECT_EQ(ReadAdmin("brute_log_entries.list"), c.log);
  }
  // A missing file becomes an empty one; nothing asked for changes nothing.
  ::unlink(AdminFile("brute_ip.data").c_str());
  ASSERT_EQ(Write("clear", {{"ips", {"192.0.2.1"}}}).code, 200);
  EXPECT_EQ(ReadAdmin("brute_ip.data"), "");
  // With no lists and no clear_log there is nothing to plan, and the reply says so with no_change
  // instead of an error.
  hosttest::Reply none = Write("clear", json::object());
  EXPECT_EQ(none.body["no_change"], true);
}

TEST_F(BruteRoutesTest, ClearReadsTheFileWhenItApplies) {
  // DirectAdmin's monitor adds an address between the review and the apply:
  // the apply plans afresh and keeps it.
  Configure("writes=on\n");
  WriteAdmin("brute_ip.data", "192.0.2.1=a=1\n");
  ASSERT_EQ(Write("clear", {{"ips", {"192.0.2.1"}}}, true).code, 200);
  WriteAdmin("brute_ip.data", "192.0.2.1=a=2\n203.0.113.5=a=1\n");
  ASSERT_EQ(Write("clear", {{"ips", {"192.0.2.1"}}}).code, 200);
  EXPECT_EQ(ReadAdmin("brute_ip.data"), "203.0.113.5=a=1\n");
}

TEST_F(BruteRoutesTest, ClearRefusals) {
  Configure("writes=on\n");
  WriteAdmin("brute_ip.data", "192.0.2.1=a=1\n");
  WriteAdmin("brute_user.data", "bob=a=1\n");
  struct Case {
    json body;
    std::string message;  // "" for a bad body
  };
  // The first case puts a valid address before the bad one, so a request that stopped halfway
  // would already have removed it. In user names, `&`, `=` and line breaks are refused along with
  // the empty name, as these characters separate the parts of a record; the message shows the line
  // break escaped.
  const std::vector<Case> cases = {
      {{{"ips", {"192.0.2.1", "not-an-ip"}}}, "invalid ip \"not-an-ip\""},
      {{{"users", {""}}}, "invalid user \"\""},
      {{{"users", {"a&b"}}}, "invalid user \"a&b\""},
      {{{"users", {"a=b"}}}, "invalid user \"a=b\""},
      {{{"users", {"a\nb"}}}, "invalid user \"a\\nb\""},
      {{{"ips", "192.0.2.1"}}, ""},
      {{{"clear_log", "yes"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    hosttest::Reply got = Write("clear", c.body);
    EXPECT_EQ(got.code, 400);
    EXPECT_EQ(got.ErrorCode(), c.message.empty() ? "bad_request" : "invalid");
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message);
    }
  }
  // One bad entry refuses the whole request, so both files keep their text.
  EXPECT_EQ(ReadAdmin("brute_ip.data"), "192.0.2.1=a=1\n");
  EXPECT_EQ(ReadAdmin("brute_user.data"), "bob=a=1\n");
  // A data file that cannot be read is a fault: 500 with the reading error.
  ::unlink(AdminFile("brute_user.data").c_str());
  // A directory of the same name makes reading fail for root as well, which taking away
  // permissions would not.
  dir_.MkdirAll("directadmin/data/admin/brute_user.data");
  hosttest::Reply got = Write("clear", {{"users", {"bob"}}});
  // "bob" is a valid name, so the fault lies with the server's data: it is answered 500
  // "internal", not 400 "invalid" like the cases above.
  EXPECT_EQ(got.code, 500);
  EXPECT_EQ(got.ErrorCode(), "internal");
  EXPECT_THAT(got.ErrorMessage(), ::testing::HasSubstr("brute_user.data"));
}

}  // namespace
}  // namespace zorvik::admin
