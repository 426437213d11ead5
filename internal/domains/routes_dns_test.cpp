// The DNS routes through the whole handler chain on a demo tree: alice has
// dnscontrol and the domains alice.test and alice-shop.test, bob owns
// bob.test without dnscontrol, admin is the administrator.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/routetest.h"

namespace zorvik::domains {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Each test starts with open sessions of a plain account that has the feature, a plain account
// that lacks it and the administrator, so a test picks its caller by passing a cookie. The
// requests, the configuration, the queue and the audit records are reached through helpers the
// fixture inherits.
class DNSRouteTest : public httpapi::logintest::LoginTest {
 protected:
  // The base fixture is set up first; the sessions are opened on top of it.
  void SetUp() override {
    LoginTest::SetUp();
    alice_ = Session("alice", "user");
    bob_ = Session("bob", "user");
    admin_ = Session("admin", "admin");
  }

  // The zone directory lies in the test's own tree. The routes must report this same path:
  // AdminList compares named_dir with it, and AdminZoneView compares file with a path built from
  // it.
  std::string NamedDir() const { return dir_.Path("var/named"); }
  std::string ZonePath(const std::string& domain) const {
    return NamedDir() + "/" + domain + ".db";
  }

  // Every file below the test directory with its content, the task queue
  // left out.
  std::map<std::string, std::string> Files() const {
    // Keyed by full path, so comparing two snapshots with == shows an added, a removed and a
    // changed file alike.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file() || e.path().filename() == "task.queue") continue;
      out[e.path().string()] = testing::ReadFileOrEmpty(e.path().string());
    }
    return out;
  }

  Cookie alice_, bob_, admin_;
};

// A zone with signed material, an SPF record, a delegated NS and the apex NS
// written with an upper-case owner.
constexpr const char* kAliceZone =
    "$TTL 3600\n"
    "@\tIN\tSOA\tns1.example.test.\thostmaster.alice.test. (\n"
    "\t\t2024030501 3600 3600 1209600 86400 )\n"
    "ALICE.TEST.\t3600\tIN\tNS\tns1.example.test.\n"
    "@\t3600\tIN\tNS\tns2.example.test.\n"
    "sub\t3600\tIN\tNS\tns.elsewhere.test.\n"
    "www\t3600\tIN\tA\t192.0.2.10\n"
    "@\t3600\tIN\tSPF\t\"v=spf1 -all\"\n"
    "@\t3600\tIN\tDNSKEY\t257 3 13 AAAA\n"
    "@\t3600\tIN\tRRSIG\tA 13 2 3600 20250101000000 20240101000000 1 alice.test. AAAA\n";

// Reads one zone as its owner and checks how each record is classified. The zone has eight
// resource records; the SOA is answered apart under soa, which leaves seven in records.
TEST_F(DNSRouteTest, UserZoneView) {
  dir_.WriteFile("var/named/alice.test.db", kAliceZone);
  // Upper case and blanks in the path reach the account's own zone.
  Reply got = Get("/api/user/dns/%20ALICE.Test%20", alice_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["domain"], "alice.test");
  EXPECT_EQ(got.body["default_ttl"], 3600);
  EXPECT_EQ(got.body["soa"]["serial"], 2024030501);
  EXPECT_EQ(got.body["soa"]["primary"], "ns1.example.test.");
  EXPECT_EQ(got.body["dnssec"], false);
  EXPECT_EQ(got.body["note"],
            "Changes are applied by DirectAdmin's task queue within about a minute.");
  const json& recs = got.body["records"];
  // This must stop the test on a wrong count: the loop below runs to recs.size() and indexes want
  // with the same number, so an eighth record would read past the array.
  ASSERT_EQ(recs.size(), 7u) << got.text;
  struct Want {
    const char* name;
    const char* type;
    bool is_protected;
    bool editable;
  };
  // In file order. An NS record is protected when its owner is the apex, written as @ or as the
  // domain in capitals; the delegation of sub is not. DNSKEY and RRSIG are shown but not editable.
  const Want want[] = {
      {"ALICE.TEST.", "NS", true, true}, {"@", "NS", true, true},   {"sub", "NS", false, true},
      {"www", "A", false, true},         {"@", "SPF", false, true}, {"@", "DNSKEY", false, false},
      {"@", "RRSIG", false, false},
  };
  for (size_t i = 0; i < recs.size(); i++) {
    EXPECT_EQ(recs[i]["name"], want[i].name) << i;
    EXPECT_EQ(recs[i]["type"], want[i].type) << i;
    EXPECT_EQ(recs[i]["protected"], want[i].is_protected) << i;
    EXPECT_EQ(recs[i]["editable"], want[i].editable) << i;
  }
  EXPECT_EQ(recs[3]["value"], "192.0.2.10");
  EXPECT_EQ(recs[3]["ttl"], 3600);
  EXPECT_EQ(recs[3]["line"], 7);
  // The zone text is part of the administrator's view, see AdminZoneView.
  EXPECT_FALSE(got.body.contains("raw"));

  // The configuration's dnssec flag shows in the account's view only.
  Configure("dnssec=on\n");
  EXPECT_EQ(Get("/api/user/dns/alice.test", alice_).body["dnssec"], true);
  // The administrator's view answers false with the flag on. AdminZoneView gets true for the same
  // zone text once a .signed file lies beside the zone file.
  Reply admin = Get("/api/admin/dns/alice.test", admin_);
  ASSERT_EQ(admin.code, 200) << admin.text;
  EXPECT_EQ(admin.body["dnssec"], false);
}

// The cases follow the order of the checks: a valid name, the feature, ownership, then the zone
// file. Writes are not switched on here, yet no POST answers writes_disabled, so these checks come
// before that one.
TEST_F(DNSRouteTest, UserDomainRefusals) {
  // Gives the last case a domain that alice owns but that has no zone file.
  ASSERT_EQ(::unlink(ZonePath("alice-shop.test").c_str()), 0);
  struct Case {
    const char* name;
    std::string method, path;
    const Cookie* who;
    int code;
    const char* error_code;
    const char* message;
  };
  // A well-formed record, so a refused POST is due to the domain or the account and not to the
  // body.
  const json body = {{"type", "A"}, {"name", "x"}, {"value", "192.0.2.1"}};
  const Case cases[] = {
      // The domain is tested before the feature.
      {"invalid, feature off", "GET", "/api/user/dns/bob", &bob_, 400, "invalid", "invalid domain"},
      {"invalid add", "POST", "/api/user/dns/a..test/records", &alice_, 400, "invalid",
       "invalid domain"},
      {"feature off", "GET", "/api/user/dns/bob.test", &bob_, 403, "forbidden",
       "DNS control is not enabled for this account"},
      {"feature off, delete", "POST", "/api/user/dns/bob.test/records/delete", &bob_, 403,
       "forbidden", "DNS control is not enabled for this account"},
      {"another account's domain", "GET", "/api/user/dns/bob.test", &alice_, 404, "not_found",
       "domain does not belong to this account"},
      {"another account's domain, add", "POST", "/api/user/dns/bob.test/records", &alice_, 404,
       "not_found", "domain does not belong to this account"},
      {"no zone file", "GET", "/api/user/dns/alice-shop.test", &alice_, 404, "not_found",
       "no zone file for this domain on this server"},
  };
  // The method selects the helper; the body goes out with POST cases and is ignored for GET.
  for (const Case& c : cases) {
    Reply got = c.method == "GET" ? Get(c.path, *c.who) : Post(c.path, *c.who, body);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), c.error_code) << c.name;
    EXPECT_EQ(got.ErrorMessage(), c.message) << c.name;
  }
  EXPECT_EQ(Queue(), "");
}

TEST_F(DNSRouteTest, UserAddAndDeleteQueueOneTaskAndWriteNothingElse) {
  Configure("writes=on\n");
  // Taken after Configure, so the comparison below covers the two requests and nothing before
  // them.
  const auto before = Files();

  // The type in lower case and the blanks around the name are cleaned up before the task is built:
  // the title and the queue show A and www2.
  Reply add = Post("/api/user/dns/alice.test/records", alice_,
                   {{"type", "a"}, {"name", " www2 "}, {"value", "192.0.2.5"}, {"ttl", 600}});
  ASSERT_EQ(add.code, 200) << add.text;
  EXPECT_EQ(add.body["ok"], true);
  EXPECT_EQ(add.body["title"], "Add A record www2 to alice.test");
  // A task is one line of form-encoded pairs with the keys in alphabetical order, ended by a line
  // feed.
  EXPECT_EQ(Queue(),
            "action=dns&do=add&domain=alice.test&name=www2&ttl=600&type=A&value=192.0.2.5\n");

  // The value * stands for all values of that name and type. In the queue @ is encoded as %40 and
  // * as %2A.
  Reply del = Post("/api/user/dns/alice.test/records/delete", alice_,
                   {{"type", "TXT"}, {"name", "@"}, {"value", "*"}});
  ASSERT_EQ(del.code, 200) << del.text;
  // The second task is appended; the first line stays as it was.
  EXPECT_EQ(Queue(),
            "action=dns&do=add&domain=alice.test&name=www2&ttl=600&type=A&value=192.0.2.5\n"
            "action=dns&do=delete&domain=alice.test&name=%40&type=TXT&value=%2A\n");
  // The zone file is unchanged too: the route hands the edit to the queue and does not apply it
  // itself.
  EXPECT_EQ(Files(), before);

  // One audit record for each request, in request order, with a different what for add and delete.
  auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["what"], "dns_add");
  EXPECT_EQ(writes[0]["user"], "alice");
  EXPECT_EQ(writes[1]["what"], "dns_delete");
}

// Writes stay off throughout. A dry run is answered with its plan all the same, while the same
// posts without dry_run get 403.
TEST_F(DNSRouteTest, DryRunAndReadOnly) {
  const json body = {{"type", "A"}, {"name", "www2"}, {"value", "192.0.2.5"}};
  Reply dry = Post("/api/user/dns/alice.test/records?dry_run=1", alice_, body);
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["dry_run"], true);
  ASSERT_EQ(dry.body["changes"].size(), 1u);
  EXPECT_EQ(dry.body["changes"][0]["kind"], "task");
  // The planned task has no final line feed, unlike the line in the queue, and no ttl pair because
  // the body gives none.
  EXPECT_EQ(dry.body["changes"][0]["target"],
            "action=dns&do=add&domain=alice.test&name=www2&type=A&value=192.0.2.5");

  // The value yes switches the dry run on just as 1 does. A raw edit plans two changes, and their
  // order matters to the checks below: first the zone file, then the task.
  Reply raw_dry = Post("/api/admin/dns/alice.test/raw?dry_run=yes", admin_,
                       {{"content", "@ IN SOA a. b. 1 2 3 4 5\n"}});
  ASSERT_EQ(raw_dry.code, 200) << raw_dry.text;
  ASSERT_EQ(raw_dry.body["changes"].size(), 2u);
  EXPECT_EQ(raw_dry.body["changes"][0]["kind"], "file");
  EXPECT_EQ(raw_dry.body["changes"][1]["kind"], "task");

  // Kept to show after the refused posts that the zone file still has this content.
  const std::string zone = testing::ReadFileOrEmpty(ZonePath("alice.test"));
  // The first element names std::pair so that the element type of the list can be deduced; the
  // others are converted to it.
  for (const auto& [path, who] : {std::pair{"/api/user/dns/alice.test/records", &alice_},
                                  {"/api/user/dns/alice.test/records/delete", &alice_},
                                  {"/api/admin/dns/alice.test/records", &admin_},
                                  {"/api/admin/dns/alice.test/records/delete", &admin_}}) {
    Reply ro = Post(path, *who, body);
    EXPECT_EQ(ro.code, 403) << path;
    EXPECT_EQ(ro.ErrorCode(), "writes_disabled") << path;
  }
  Reply ro =
      Post("/api/admin/dns/alice.test/raw", admin_, {{"content", "@ IN SOA a. b. 1 2 3 4 5\n"}});
  EXPECT_EQ(ro.ErrorCode(), "writes_disabled");
  // Neither the dry runs nor the refused posts may leave a trace in the queue or the audit
  // records, and the refused raw edit must not reach the file.
  EXPECT_EQ(testing::ReadFileOrEmpty(ZonePath("alice.test")), zone);
  EXPECT_EQ(Queue(), "");
  EXPECT_TRUE(Audit("write").empty());
}

// A zone named with capitals and a final dot is the zone of that domain;
// record values keep their dot.
TEST_F(DNSRouteTest, ZoneNamesTakeTheOneForm) {
  // Writes are off in this test, so the posts are dry runs and the normalised name is read from
  // the planned changes.
  const json body = {{"type", "A"}, {"name", "www2"}, {"value", "192.0.2.5"}};
  for (const auto& [base, who] : {std::pair{"/api/user/dns/Alice.Test.", &alice_},
                                  {"/api/admin/dns/ALICE.TEST.", &admin_}}) {
    Reply zone = Get(base, *who);
    ASSERT_EQ(zone.code, 200) << base << ": " << zone.text;
    EXPECT_EQ(zone.body["domain"], "alice.test") << base;
    Reply dry = Post(std::string(base) + "/records?dry_run=1", *who, body);
    ASSERT_EQ(dry.code, 200) << base << ": " << dry.text;
    // The task names alice.test for both spellings, not the text of the path.
    EXPECT_EQ(dry.body["changes"][0]["target"],
              "action=dns&do=add&domain=alice.test&name=www2&type=A&value=192.0.2.5")
        << base;
  }
  Reply raw = Post("/api/admin/dns/Alice.Test./raw?dry_run=1", admin_,
                   {{"content", "@ IN SOA a. b. 1 2 3 4 5\n"}});
  ASSERT_EQ(raw.code, 200) << raw.text;
  // The file name is built from the normalised domain as well. On a case-sensitive file system the
  // name as typed would be a different file.
  EXPECT_EQ(raw.body["changes"][0]["target"], ZonePath("alice.test"));

  // The value of a CNAME goes into the task with its capitals and its final dot, unlike the
  // domain, which is lower-cased and loses the dot.
  Reply cname = Post("/api/user/dns/alice.test/records?dry_run=1", alice_,
                     {{"type", "CNAME"}, {"name", "docs"}, {"value", "Pages.Example.Test."}});
  ASSERT_EQ(cname.code, 200) << cname.text;
  EXPECT_EQ(cname.body["changes"][0]["target"],
            "action=dns&do=add&domain=alice.test&name=docs&type=CNAME&value=Pages.Example.Test.");
  EXPECT_EQ(Queue(), "");
}

// The record checks answer 400 "invalid" with their own message on every
// record route; nothing is queued.
TEST_F(DNSRouteTest, RecordRefusals) {
  // With writes off the posts could be refused as writes_disabled, and the record checks would not
  // be seen.
  Configure("writes=on\n");
  struct Case {
    const char* name;
    const char* path;  // below /api/user/dns/alice.test or /api/admin/dns/alice.test
    json body;
    const char* message;
  };
  const Case cases[] = {
      {"line feed in the value",
       "/records",
       {{"type", "A"}, {"name", "www"}, {"value", "192.0.2.1\nwww IN A 192.0.2.66"}},
       "value is required"},
      {"NUL in the value",
       "/records",
       {{"type", "TXT"}, {"name", "www"}, {"value", std::string("a\0b", 3)}},
       "value is required"},
      {"carriage return around the value",
       "/records",
       {{"type", "A"}, {"name", "www"}, {"value", "\r192.0.2.1"}},
       "value is required"},
      {"line feed in a delete",
       "/records/delete",
       {{"type", "A"}, {"name", "www"}, {"value", "192.0.2.1\n"}},
       "value is required (use * for all)"},
      {"type not editable",
       "/records",
       {{"type", "spf"}, {"name", "@"}, {"value", "\"v=spf1 -all\""}},
       "record type SPF cannot be edited here"},
      {"bad name",
       "/records",
       {{"type", "A"}, {"name", "a b"}, {"value", "192.0.2.1"}},
       "invalid record name \"a b\""},
      {"bad address",
       "/records",
       {{"type", "A"}, {"name", "www"}, {"value", "2001:db8::1"}},
       "A record needs an IPv4 address"},
      {"unknown key",
       "/records",
       {{"type", "A"}, {"name", "www"}, {"value", "192.0.2.1"}, {"prio", 1}},
       "invalid JSON body: json: unknown field \"prio\""},
  };
  for (const char* base : {"/api/user/dns/alice.test", "/api/admin/dns/alice.test"}) {
    // Each base needs the session allowed to use it; with the other cookie the answer would come
    // from the access checks instead of the record checks.
    const Cookie& who = std::string(base).starts_with("/api/user") ? alice_ : admin_;
    for (const Case& c : cases) {
      Reply got = Post(std::string(base) + c.path, who, c.body);
      EXPECT_EQ(got.code, 400) << base << " " << c.name << ": " << got.text;
      EXPECT_EQ(got.ErrorMessage(), c.message) << base << " " << c.name;
    }
  }
  // Sixteen refused posts, eight cases on two bases, and not one task.
  EXPECT_EQ(Queue(), "");
}

// An add that would give a name a CNAME beside other records is refused
// while the request is made, not later by the task.
TEST_F(DNSRouteTest, CNAMEConflictsAreRefused) {
  Configure("writes=on\n");
  struct Case {
    const char* name;
    json body;
  };
  const Case cases[] = {
      {"CNAME beside an A record", {{"type", "CNAME"}, {"name", "WWW"}, {"value", "alice.test."}}},
      {"CNAME beside an A record, absolute owner",
       {{"type", "cname"}, {"name", "www.alice.test."}, {"value", "@"}}},
      {"record beside a CNAME", {{"type", "TXT"}, {"name", "blog"}, {"value", "hello"}}},
  };
  std::string zone = testing::ReadFileOrEmpty(ZonePath("alice.test"));
  // Adds the blog CNAME that the third case collides with. It has to be in the file before the
  // posts, since the check reads the current zone.
  dir_.WriteFile("var/named/alice.test.db", zone + "blog\t14400\tIN\tCNAME\twww\n");
  for (const char* base : {"/api/user/dns/alice.test", "/api/admin/dns/alice.test"}) {
    const Cookie& who = std::string(base).starts_with("/api/user") ? alice_ : admin_;
    for (const Case& c : cases) {
      Reply got = Post(std::string(base) + "/records", who, c.body);
      EXPECT_EQ(got.code, 400) << base << " " << c.name << ": " << got.text;
      EXPECT_EQ(got.ErrorMessage(), "a CNAME record cannot share its name with other records")
          << base << " " << c.name;
    }
  }
  // Checked before the accepted add below, which does put a task in the queue.
  EXPECT_EQ(Queue(), "");
  // A CNAME of a free name is queued.
  EXPECT_EQ(Post("/api/user/dns/alice.test/records", alice_,
                 {{"type", "CNAME"}, {"name", "docs"}, {"value", "www"}})
                .code,
            200);
}

TEST_F(DNSRouteTest, ApexNSDeletes) {
  Configure("writes=on\n");
  // The account may not delete its apex NS records, whatever the spelling.
  for (const char* name : {" @ ", "", "alice.test.", "ALICE.TEST.", "Alice.Test"}) {
    // An empty name means the apex just as @ does, and so does the domain with or without its
    // final dot. The lower-case type ns is recognised as well.
    Reply got = Post("/api/user/dns/alice.test/records/delete", alice_,
                     {{"type", "ns"}, {"name", name}, {"value", "*"}});
    EXPECT_EQ(got.code, 400) << "'" << name << "': " << got.text;
    EXPECT_EQ(got.ErrorMessage(), "the domain's own NS records cannot be deleted here") << name;
  }
  EXPECT_EQ(Queue(), "");
  // A delegation below the apex is the account's to remove.
  EXPECT_EQ(Post("/api/user/dns/alice.test/records/delete", alice_,
                 {{"type", "NS"}, {"name", "sub"}, {"value", "*"}})
                .code,
            200);
  // The administrator's delete has no such test: it is queued.
  Reply admin = Post("/api/admin/dns/alice.test/records/delete", admin_,
                     {{"type", "ns"}, {"name", " @ "}, {"value", "*"}});
  ASSERT_EQ(admin.code, 200) << admin.text;
  // The queue holds the delegation first and the administrator's apex delete second; the five
  // refused deletes left nothing between them.
  EXPECT_EQ(Queue(),
            "action=dns&do=delete&domain=alice.test&name=sub&type=NS&value=%2A\n"
            "action=dns&do=delete&domain=alice.test&name=%40&type=NS&value=%2A\n");
  // The last audit record is the administrator's, told apart from an account's delete by the
  // admin_ prefix.
  EXPECT_EQ(Audit("write").back()["what"], "admin_dns_delete");
}

TEST_F(DNSRouteTest, AdminRoutesNeedTheAdministrator) {
  // A reseller stands above a plain user but is refused here in the same way.
  const Cookie resel = Session("resel", "reseller");
  for (const Cookie* who : std::vector<const Cookie*>{&alice_, &resel}) {
    for (const auto& [method, path] : {std::pair{"GET", "/api/admin/dns"},
                                       {"GET", "/api/admin/dns/alice.test"},
                                       {"POST", "/api/admin/dns/alice.test/records"},
                                       {"POST", "/api/admin/dns/alice.test/records/delete"},
                                       {"POST", "/api/admin/dns/alice.test/raw"}}) {
      // The body {} has none of the fields the POST routes need and writes are off, yet the answer
      // is the privilege error: the role is tested before either of them.
      Reply got = WithCookie(method, path, *who, "{}");
      EXPECT_EQ(got.code, 403) << method << " " << path;
      EXPECT_EQ(got.ErrorMessage(), "insufficient privileges") << path;
    }
  }
}

// Sets up names that must be left out: single.db is not a valid domain without its suffix, two
// files do not end in .db, and folder.test.db is a directory. The orphan zone must appear, with an
// empty owner.
TEST_F(DNSRouteTest, AdminList) {
  dir_.WriteFile("var/named/orphan.test.db", "x");
  dir_.WriteFile("var/named/single.db", "x");
  dir_.WriteFile("var/named/alice.test.db.signed", "x");
  dir_.WriteFile("var/named/notes.txt", "x");
  dir_.MkdirAll("var/named/folder.test.db");
  // Brings the file to exactly 1234 bytes, whatever its length was, so the size in the row is
  // known.
  ASSERT_EQ(::truncate(ZonePath("bob.test").c_str(), 1234), 0);
  // UTIME_OMIT leaves the access time alone. The 500 nanoseconds of the modification time must
  // vanish, as the answer has whole seconds: 1709647402 is 2024-03-05T14:03:22Z.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1709647402, 500}};
  // Must follow the truncate, which sets the modification time to the current time.
  ASSERT_EQ(::utimensat(AT_FDCWD, ZonePath("bob.test").c_str(), times, 0), 0);

  Reply got = Get("/api/admin/dns", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["named_dir"], NamedDir());
  std::vector<std::string> domains, owners;
  for (const json& z : got.body["zones"]) {
    domains.push_back(z["domain"]);
    owners.push_back(z["owner"]);
  }
  // Sorted by the bytes of the file name: alice-shop.test comes before alice.test because the
  // hyphen sorts before the dot. The indexes 2, 4 and 5 used below rest on this order.
  EXPECT_EQ(domains, (std::vector<std::string>{"alice-shop.test", "alice.test", "bob.test",
                                               "carol.test", "orphan.test", "resel.test"}));
  EXPECT_EQ(owners, (std::vector<std::string>{"alice", "alice", "bob", "carol", "", "resel"}));
  const json& bob = got.body["zones"][2];
  EXPECT_EQ(bob["size"], 1234);
  EXPECT_EQ(bob["mtime"], "2024-03-05T14:03:22Z");
  EXPECT_EQ(got.body["zones"][4]["size"], 1);

  // A domain listed by two accounts belongs to the later name.
  Append(UserFile("resel", "domains.list"), "bob.test\n");
  // The name resel sorts after bob, so its entry overwrites bob's in the owner table.
  EXPECT_EQ(Get("/api/admin/dns", admin_).body["zones"][2]["owner"], "resel");
  // The reverse case: alice comes before resel, so the entry of resel replaces hers, and the
  // capitals do not make it a separate domain.
  Append(UserFile("alice", "domains.list"), "Resel.Test\n");
  EXPECT_EQ(Get("/api/admin/dns", admin_).body["zones"][5]["owner"], "resel");

  // Without the directory the listing fails as a whole instead of answering an empty list, and the
  // message names the path.
  std::filesystem::remove_all(NamedDir());
  Reply gone = Get("/api/admin/dns", admin_);
  EXPECT_EQ(gone.code, 500);
  EXPECT_EQ(gone.ErrorCode(), "internal");
  EXPECT_THAT(gone.ErrorMessage(), HasSubstr(NamedDir()));
}

TEST_F(DNSRouteTest, AdminListEmptyDirectory) {
  // Removing and recreating the directory drops the demo zones but keeps it readable.
  std::filesystem::remove_all(NamedDir());
  dir_.MkdirAll("var/named");
  Reply got = Get("/api/admin/dns", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  // No zones must give an empty array, not null or an absent member.
  EXPECT_EQ(got.body["zones"], json::array());
}

TEST_F(DNSRouteTest, AdminZoneView) {
  dir_.WriteFile("var/named/alice.test.db", kAliceZone);
  dir_.WriteFile("var/named/alice.test.db.signed", "signed");
  // Any zone, upper case in the path; no ownership check.
  Reply got = Get("/api/admin/dns/ALICE.TEST", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["domain"], "alice.test");
  EXPECT_EQ(got.body["dnssec"], true);
  // The file's text comes back byte for byte, tabs and final line feed included.
  EXPECT_EQ(got.body["raw"], kAliceZone);
  EXPECT_EQ(got.body["file"], ZonePath("alice.test"));
  ASSERT_EQ(got.body["records"].size(), 7u);
  // The two flags describe what an account may do, so the administrator's records do not carry
  // them.
  EXPECT_FALSE(got.body["records"][0].contains("protected"));
  EXPECT_FALSE(got.body["records"][0].contains("editable"));

  // A well-formed name without a file is 404, whereas a name without a dot is already refused as a
  // domain with 400.
  Reply missing = Get("/api/admin/dns/nowhere.test", admin_);
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.ErrorMessage(), "no zone file");
  Reply bad = Get("/api/admin/dns/nowhere", admin_);
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.ErrorMessage(), "invalid domain \"nowhere\"");
}

TEST_F(DNSRouteTest, AdminRecordEditsSkipOwnershipAndZoneChecks) {
  Configure("writes=on\n");
  // No account owns this domain and it has no zone file, but the task is queued, with the name in
  // lower case.
  Reply add = Post("/api/admin/dns/NOWHERE.TEST/records", admin_,
                   {{"type", "TXT"}, {"name", "@"}, {"value", "say \"hi\""}});
  ASSERT_EQ(add.code, 200) << add.text;
  // The TXT value is first put in quotes with its inner quotes escaped by a backslash, giving "say
  // \"hi\"". Encoding then turns each quote into %22, each backslash into %5C and the blank into a
  // plus sign.
  EXPECT_EQ(
      Queue(),
      "action=dns&do=add&domain=nowhere.test&name=%40&type=TXT&value=%22say+%5C%22hi%5C%22%22\n");
  EXPECT_EQ(Audit("write").back()["what"], "admin_dns_add");
  Reply bad = Post("/api/admin/dns/nowhere/records", admin_,
                   {{"type", "A"}, {"name", "@"}, {"value", "192.0.2.1"}});
  EXPECT_EQ(bad.code, 400);
  // The record routes give the bare message; the view and raw routes add the quoted name.
  EXPECT_EQ(bad.ErrorMessage(), "invalid domain");
}

TEST_F(DNSRouteTest, AdminRawEdit) {
  Configure("writes=on\n");
  const std::string path = ZonePath("bob.test");
  // Giving a file to another user needs root; without it the test stops here.
  ASSERT_EQ(::chown(path.c_str(), 1003, 1003), 0);
  // A mode other than the expected 0644, so the check below shows that the edit sets it.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Ends without a line feed and has serial 7, to show that the first is added and the second is
  // kept.
  const std::string content =
      "$TTL 300\n@ IN SOA ns1.example.test. h.bob.test. 7 1 1 1 1\n@ IN A 192.0.2.9";

  Reply got = Post("/api/admin/dns/Bob.Test/raw", admin_, {{"content", content}});
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["title"], "Replace zone file bob.test");
  // Stored with a final line feed, the serial untouched, 0644, owner kept.
  EXPECT_EQ(testing::ReadFileOrEmpty(path), content + "\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 1003u);
  EXPECT_EQ(st.st_gid, 1003u);
  // A raw edit writes the file itself, and the task asks for a rewrite of the zone, not for a
  // record change.
  EXPECT_EQ(Queue(), "action=rewrite&domain=bob.test&value=named\n");
  auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["what"], "admin_dns_raw");

  struct Case {
    const char* name;
    std::string path;
    json body;
    int code;
    std::string message;
  };
  // SOA has to appear in capitals. The case without a zone file sends empty content and still gets
  // 404, so the file is looked for before the content is checked.
  const Case cases[] = {
      {"soa in lower case only",
       "/api/admin/dns/bob.test/raw",
       {{"content", "@ IN soa a. b. 1 2 3 4 5\n"}},
       400,
       "zone must contain an SOA record"},
      {"blank content",
       "/api/admin/dns/bob.test/raw",
       {{"content", " \n\t"}},
       400,
       "zone must contain an SOA record"},
      {"no zone file", "/api/admin/dns/nowhere.test/raw", {{"content", ""}}, 404, "no zone file"},
      {"invalid domain",
       "/api/admin/dns/bob/raw",
       {{"content", "SOA"}},
       400,
       "invalid domain \"bob\""},
      {"unknown key",
       "/api/admin/dns/bob.test/raw",
       {{"content", "SOA"}, {"serial", 1}},
       400,
       "invalid JSON body: json: unknown field \"serial\""},
  };
  for (const Case& c : cases) {
    Reply bad = Post(c.path, admin_, c.body);
    EXPECT_EQ(bad.code, c.code) << c.name << ": " << bad.text;
    EXPECT_EQ(bad.ErrorMessage(), c.message) << c.name;
  }
  // The file and the queue are as the one accepted edit left them.
  EXPECT_EQ(testing::ReadFileOrEmpty(path), content + "\n");
  EXPECT_EQ(Queue(), "action=rewrite&domain=bob.test&value=named\n");
}

}  // namespace
}  // namespace zorvik::domains
