// The reseller's name servers through the real route table on the demo tree:
// resel owns resel.test and has a reseller.conf; bob is a plain user.
#include "internal/accounts/nameservers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "testing/routetest.h"

namespace zorvik::accounts {
namespace {

using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Adds two shortcuts to the login fixture: reading an account's file and posting a pair as a given
// user. Set gives everyone but "admin" the reseller role, so the test for a plain user builds its
// own session.
class NameServerTest : public httpapi::logintest::LoginTest {
 protected:
  std::string Read(const std::string& user, const std::string& file) const {
    return testing::ReadFileOrEmpty(UserFile(user, file));
  }
  Reply Set(const std::string& who, const json& body, const std::string& query = "") {
    return WithCookie("POST", "/api/reseller/name-servers" + query,
                      Session(who, who == "admin" ? "admin" : "reseller"), body.dump());
  }
};

TEST_F(NameServerTest, ReadsThePairAndTheServerDefault) {
  Reply r = Get("/api/reseller/name-servers", Session("resel", "reseller"));
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["ns1"], "ns1.example.test");
  EXPECT_EQ(r.body["ns2"], "ns2.example.test");
  EXPECT_TRUE(r.body["server_ns1"].is_string());
  EXPECT_TRUE(r.body["server_ns2"].is_string());

  // The second GET must show the new value, because the handler takes a configuration snapshot on
  // each request.
  Configure("ns1=ns9.provider.test\n");
  r = Get("/api/reseller/name-servers", Session("resel", "reseller"));
  EXPECT_EQ(r.body["server_ns1"], "ns9.provider.test");
}

// The same missing reseller.conf answers differently by method: GET has its own 404, while POST
// turns every planning error into a 400 that carries the error's text.
TEST_F(NameServerTest, UsersAreRefusedAndAnAdminWithoutResellerConfIsNotFound) {
  // With writes on, bob's refused POST can only come from his role; the "forbidden" code below
  // tells it apart from "writes_disabled".
  Configure("writes=on\n");
  auto bob = Session("bob", "user");
  EXPECT_EQ(Get("/api/reseller/name-servers", bob).code, 403);
  Reply r =
      Post("/api/reseller/name-servers", bob, json{{"ns1", "a.bob.test"}, {"ns2", "b.bob.test"}});
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "forbidden");

  // Asserted, since the admin checks below mean nothing while the file is still there.
  ASSERT_EQ(::unlink(UserFile("admin", "reseller.conf").c_str()), 0);
  auto admin = Session("admin", "admin");
  r = Get("/api/reseller/name-servers", admin);
  EXPECT_EQ(r.code, 404);
  EXPECT_EQ(r.ErrorMessage(), "no reseller.conf");
  r = Post("/api/reseller/name-servers", admin, json{{"ns1", "ns1.a.test"}, {"ns2", "ns2.a.test"}});
  EXPECT_EQ(r.code, 400);
  EXPECT_EQ(r.ErrorCode(), "invalid");
  EXPECT_EQ(r.ErrorMessage(), "not found");
  EXPECT_EQ(Queue(), "");
}

TEST_F(NameServerTest, RefusalsWriteNothing) {
  Configure("writes=on\n");
  // Both files are joined into one string, so a single comparison after the loop shows that no
  // case touched either.
  const std::string before = Read("resel", "reseller.conf") + Read("resel", "user.conf");
  // The leading space shows that names are not trimmed. An empty and an absent ns2 give the same
  // message, and in both ns1 is valid, so the check gets as far as ns2. The unknown field already
  // fails while the body is read, before planning.
  struct Case {
    json body;
    int code;
    std::string message;
  } cases[] = {
      {{{"ns1", " ns1.resel.test"}, {"ns2", "ns2.resel.test"}},
       400,
       "invalid name server \" ns1.resel.test\""},
      {{{"ns1", "ns1.resel.test"}, {"ns2", ""}}, 400, "invalid name server \"\""},
      {{{"ns1", "ns1.resel.test"}}, 400, "invalid name server \"\""},
      {{{"ns1", "ns1.resel.test"}, {"ns2", "ns2.resel.test"}, {"extra", 1}},
       400,
       "invalid JSON body: json: unknown field \"extra\""},
  };
  for (const Case& c : cases) {
    Reply r = Set("resel", c.body);
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.body;
  }
  EXPECT_EQ(Read("resel", "reseller.conf") + Read("resel", "user.conf"), before);
  EXPECT_EQ(Queue(), "");
}

TEST_F(NameServerTest, WritesBothFilesSortedAndQueuesAddressRecords) {
  Configure("writes=on\n");
  // A domain below resel.test as well: a name server in it gets a record in both.
  dir_.WriteFile("directadmin/data/users/resel/domains.list", "resel.test\nsub.resel.test\n", 0600);
  // Mixed case in ns1 proves that lower-casing happens before the domain match. The address for
  // ns2 is valid, so only its name, outside both domains, keeps it from getting a record.
  Reply r = Set("resel", {{"ns1", "NS1.Sub.Resel.TEST"},
                          {"ns2", "ns2.elsewhere.test"},
                          {"ip1", "2001:db8::53"},
                          {"ip2", "192.0.2.53"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Name servers for resel");

  for (const char* file : {"reseller.conf", "user.conf"}) {
    const std::string text = Read("resel", file);
    // The leading line feed ties the match to the start of a line, and the two keys must be
    // neighbours, as sorting puts them.
    EXPECT_THAT(text, HasSubstr("\nns1=ns1.sub.resel.test\nns2=ns2.elsewhere.test\n")) << file;
    EXPECT_THAT(text, HasSubstr("package=resel_basic\n")) << file;  // other keys kept
    std::vector<std::string> keys;
    for (const std::string& line : Split(text, "\n")) {
      // Only the part before '=' is compared, because whole lines can sort differently: '-' comes
      // before '=', so a line "ns1-x=1" would precede "ns1=1" although the key "ns1" sorts first.
      // The empty piece after the last line feed is skipped.
      if (!line.empty()) keys.push_back(line.substr(0, line.find('=')));
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << file;
    struct stat st {};
    ASSERT_EQ(::stat(UserFile("resel", file).c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
    // clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
  // ns2 lies in no listed domain: only ns1's IPv6 address, once per domain.
  EXPECT_EQ(Queue(),
            "action=dns&do=add&domain=resel.test&name=ns1.sub.resel.test.&type=AAAA&value="
            "2001%3Adb8%3A%3A53\n"
            "action=dns&do=add&domain=sub.resel.test&name=ns1.sub.resel.test.&type=AAAA&value="
            "2001%3Adb8%3A%3A53\n");
}

TEST_F(NameServerTest, AddressesThatDoNotParseQueueNothing) {
  // In turn: no address, an octet above 255, a leading space, an IPv6 zone and a leading zero.
  // Both names lie in resel.test and both get the same text, so the address alone decides that no
  // task is queued.
  for (const char* ip : {"", "192.0.2.300", " 192.0.2.1", "fe80::1%eth0", "01.2.3.4"}) {
    auto set =
        SetNameServers(da::Root::Open(Tree()), "resel", "ns1.resel.test", "ns2.resel.test", ip, ip);
    ASSERT_TRUE(set) << set.error().message();
    // A bad address is not an error: the two files are still planned.
    EXPECT_EQ(set->Files.size(), 2u) << ip;
    EXPECT_TRUE(set->Tasks.empty()) << ip;
  }
  // The counterpart with one good address: ns1 gets its record, while the empty ip2 leaves ns2
  // without one.
  auto set = SetNameServers(da::Root::Open(Tree()), "resel", "ns1.resel.test", "ns2.resel.test",
                            "192.0.2.1", "");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->Tasks.size(), 1u);
  EXPECT_EQ(set->Tasks[0].Get("type"), "A");
  EXPECT_EQ(set->Tasks[0].Get("name"), "ns1.resel.test.");
}

TEST_F(NameServerTest, SamePairStillWritesAndDryRunsAndReadOnlyWriteNothing) {
  const json same = {{"ns1", "ns1.example.test"}, {"ns2", "ns2.example.test"}};
  const std::string before = Read("resel", "reseller.conf");
  // Writes have not been turned on yet, so the real request is refused, while the dry run after it
  // still shows the plan.
  Reply r = Set("resel", same);
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "writes_disabled");
  r = Set("resel", same, "?dry_run=1");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["dry_run"], true);
  ASSERT_EQ(r.body["changes"].size(), 2u);
  EXPECT_EQ(Read("resel", "reseller.conf"), before);

  Configure("writes=on\n");
  r = Set("resel", same);
  ASSERT_EQ(r.code, 200) << r.text;
  // The plan holds both files even for an unchanged pair, so the request counts as a write and is
  // audited under the name the handler passes on.
  EXPECT_FALSE(r.body.contains("no_change"));
  EXPECT_EQ(r.body["result"]["written"].size(), 2u);
  EXPECT_EQ(Audit("write").back()["what"], "name_servers");
}

// The set reads both files when it plans, not the account the guard loaded:
// a key another writer added in between survives.
TEST_F(NameServerTest, PlansFromTheFilesOnDisk) {
  Configure("writes=on\n");
  AppendUserConf("resel", "zz_added=1\n");
  auto set =
      SetNameServers(da::Root::Open(Tree()), "resel", "a.resel.test", "b.resel.test", "", "");
  ASSERT_TRUE(set);
  // Index 1 is user.conf, since reseller.conf joins the set first. The added key survives because
  // the whole file is rebuilt from the keys read during planning.
  EXPECT_THAT(set->Files[1].Data, HasSubstr("zz_added=1\n"));
  EXPECT_EQ(set->Files[1].Owner, da::ownerOfDataFiles(da::Root::Open(Tree())));
}

}  // namespace
}  // namespace zorvik::accounts
