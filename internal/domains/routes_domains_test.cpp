/*
 * Drives the domain list, detail and settings routes through logged-in HTTP sessions and compares
 * the replies with the files of a demo account tree. SetUp adds a probe route that turns the
 * result of userDomain into JSON, so the last test can check its spelling and ownership answers
 * directly. A settings request is followed through its reply, the domain's conf file and the task
 * queue, and through the audit log where a write is applied. Writes start disabled, so a test that
 * expects a change, or a refusal for another reason than that, first calls Configure with
 * writes=on.
 */
#include "internal/domains/routes_domains.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/da/kv.h"
#include "testing/routetest.h"

namespace zorvik::domains {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

class DomainRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The base SetUp comes first: the probe is registered on its server_, and bob's session is
  // opened against the same server.
  void SetUp() override {
    LoginTest::SetUp();
    // A probe of userDomain: the name it answers.
    server_->Register("GET /t/domain/{domain}", httpapi::Guard::kAny, "",
                      [this](httpapi::ResponseWriter& w, httpapi::Request& r) {
                        // An empty result means userDomain has already written the error reply, so
                        // the probe must not write a second one. The 400 and 404 cases of the last
                        // test read that reply.
                        auto d = userDomain(*server_, w, r);
                        if (d) httpapi::writeJSON(w, 200, json{{"domain", *d}});
                      });
    bob_ = Session("bob", "user");
  }
  // Posts the body as bob. The query is appended as it stands and so needs its own question mark,
  // as in "?dry_run=1"; the domain goes into the path unescaped.
  Reply Settings(const json& body, const std::string& query = "",
                 const std::string& domain = "bob.test") {
    return WithCookie("POST", "/api/user/domains/" + domain + "/settings" + query, bob_,
                      body.dump());
  }
  std::string BobConf() const { return UserFile("bob", "domains/bob.test.conf"); }

  Cookie bob_;
};

// Names are compared in order. A plain byte sort would put alice-shop.test before alice.test,
// because '-' is below '.', so a route that began to sort that way would fail here.
TEST_F(DomainRoutesTest, ListAndDetailAtEachLevel) {
  struct Case {
    std::string user, level;
    std::vector<std::string> domains;
  };
  const std::vector<Case> cases = {
      {"admin", "admin", {}},
      {"resel", "reseller", {"resel.test"}},
      {"alice", "user", {"alice.test", "alice-shop.test"}},
      {"bob", "user", {"bob.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Cookie who = Session(c.user, c.level);
    Reply list = WithCookie("GET", "/api/user/domains", who);
    ASSERT_EQ(list.code, 200) << list.text;
    // The type is checked apart from the names: a JSON null also loops zero times, so for admin,
    // who has no domains, the comparison below would accept null as well as an empty array.
    ASSERT_TRUE(list.body["domains"].is_array()) << list.text;
    std::vector<std::string> names;
    for (const json& d : list.body["domains"]) names.push_back(d["domain"]);
    EXPECT_EQ(names, c.domains);

    for (const std::string& d : c.domains) {
      Reply one = WithCookie("GET", "/api/user/domains/" + d, who);
      ASSERT_EQ(one.code, 200) << one.text;
      EXPECT_EQ(one.body["domain"]["domain"], d);
      EXPECT_EQ(one.body["domain"]["username"], c.user);
      EXPECT_EQ(one.body["ftp"]["max_clients"], 10);
      EXPECT_EQ(one.body["ftp"]["server_admin"], "webmaster@" + d);
    }
    // Another account's domain, whoever created it, is not found.
    if (c.user != "bob") {
      const std::vector<std::pair<std::string, std::string>> requests = {
          {"GET", "/api/user/domains/bob.test"},
          {"POST", "/api/user/domains/bob.test/settings"},
      };
      // The admin and reseller levels get the same 404 as a plain user: the lookup goes by the
      // account, not by its level. The POST carries a body that is valid for bob's own domain, so
      // the refusal comes from the ownership.
      for (const auto& [method, target] : requests) {
        Reply other = WithCookie(method, target, who, R"({"php":false})");
        EXPECT_EQ(other.code, 404) << target << other.text;
        EXPECT_EQ(other.ErrorMessage(), "domain not found") << target;
      }
    }
  }
  // Neither the reads nor the refused posts may leave a task behind.
  EXPECT_EQ(Queue(), "");
}

TEST_F(DomainRoutesTest, DetailEdgeCases) {
  // The path value is taken in its one form: capitals and a final dot name
  // the same domain.
  for (const char* value : {"BOB.TEST", "bob.test.", "Bob.Test."}) {
    Reply got = WithCookie("GET", std::string("/api/user/domains/") + value, bob_);
    ASSERT_EQ(got.code, 200) << value << got.text;
    EXPECT_EQ(got.body["domain"]["domain"], "bob.test") << value;
  }
  // The settings route must take the path in the same one form: "Bob.Test." leads to the conf file
  // of bob.test. As a dry run it leaves the tree as the following steps expect it.
  Reply settings = Settings({{"php", false}}, "?dry_run=1", "Bob.Test.");
  ASSERT_EQ(settings.code, 200) << settings.text;
  EXPECT_EQ(settings.body["changes"][0]["target"], BobConf());
  // Two dots in a row are a malformed name, answered with 400 and the name quoted, unlike the 404
  // of a well-formed name that the account lacks.
  Reply bad = WithCookie("GET", "/api/user/domains/bad..test", bob_);
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.ErrorCode(), "bad_request");
  EXPECT_EQ(bad.ErrorMessage(), "invalid domain \"bad..test\"");

  // No FTP settings file: the zero record; an unreadable one: null.
  ASSERT_EQ(::unlink(UserFile("bob", "domains/bob.test.ftp").c_str()), 0);
  Reply zero = WithCookie("GET", "/api/user/domains/bob.test", bob_);
  ASSERT_EQ(zero.code, 200) << zero.text;
  EXPECT_EQ(zero.body["ftp"], (json{{"anonymous", false},
                                    {"anonymous_upload", false},
                                    {"default_root", ""},
                                    {"max_clients", 0},
                                    {"max_login_attempts", 0},
                                    {"server_admin", ""},
                                    {"server_name", ""}}));
  // A directory in the file's place cannot be read as a file even by root, for whom permission
  // bits would not be enough. The unlink above has to come first, as mkdir fails on an existing
  // path.
  ASSERT_EQ(::mkdir(UserFile("bob", "domains/bob.test.ftp").c_str(), 0700), 0);
  Reply unreadable = WithCookie("GET", "/api/user/domains/bob.test", bob_);
  ASSERT_EQ(unreadable.code, 200) << unreadable.text;
  EXPECT_TRUE(unreadable.body["ftp"].is_null());

  // Without domains.list: an empty list, not null.
  ASSERT_EQ(::unlink(UserFile("bob", "domains.list").c_str()), 0);
  Reply none = WithCookie("GET", "/api/user/domains", bob_);
  ASSERT_EQ(none.code, 200);
  EXPECT_EQ(none.body["domains"], json::array());
}

// Sends one body four times: as a preview, while writes are off, once they are on, and again with
// nothing left to change.
TEST_F(DomainRoutesTest, SettingsPreviewReadOnlyAndApply) {
  const std::string before = testing::ReadFileOrEmpty(BobConf());
  // Gives the file a known owner, so that the stat below can show that the rewrite keeps it.
  // Changing the owner to another user needs root.
  ASSERT_EQ(::chown(BobConf().c_str(), 1003, 1003), 0);
  // The three kinds of value a field can have: a bool, a limit sent as text, and null for a field
  // to leave alone.
  const json body = {{"php", false}, {"bandwidth", "250"}, {"force_ssl", nullptr}};

  // Writes are off on the demo tree: the preview still works, the write not.
  Reply preview = Settings(body, "?dry_run=1");
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["dry_run"], true);
  EXPECT_EQ(preview.body["writes_enabled"], false);
  EXPECT_EQ(preview.body["title"], "Modify domain bob.test");
  const json& changes = preview.body["changes"];
  // One file edit and two tasks. force_ssl adds nothing, since it is null.
  ASSERT_EQ(changes.size(), 3u) << changes;
  EXPECT_EQ(changes[0]["kind"], "file");
  EXPECT_EQ(changes[0]["target"], BobConf());
  EXPECT_EQ(changes[0]["why"], "domain settings: php, bandwidth");
  // Removed lines come before added ones, each group by key, so bandwidth precedes php here
  // although the reason above names php first. The bool false is stored as OFF.
  EXPECT_EQ(changes[0]["diff"], "- bandwidth=unlimited\n- php=ON\n+ bandwidth=250\n+ php=OFF\n");
  EXPECT_EQ(changes[1]["kind"], "task");
  EXPECT_EQ(changes[1]["target"], "action=rewrite&user=bob&value=httpd");
  EXPECT_EQ(changes[2]["target"], "action=cache&value=safemode");

  // The same body without dry_run is refused before anything happens: the file, the queue and the
  // audit log all stay as they were.
  Reply refused = Settings(body);
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.ErrorCode(), "writes_disabled");
  EXPECT_EQ(testing::ReadFileOrEmpty(BobConf()), before);
  EXPECT_EQ(Queue(), "");
  EXPECT_TRUE(Audit("write").empty());

  Configure("writes=on\n");
  Reply applied = Settings(body);
  ASSERT_EQ(applied.code, 200) << applied.text;
  EXPECT_EQ(applied.body["ok"], true);
  // The braces build an array of one string, so the conf file must be the only path reported as
  // written.
  EXPECT_EQ(applied.body["result"]["written"], json{BobConf()});

  const std::string after = testing::ReadFileOrEmpty(BobConf());
  auto kv = da::ParseKV(after);
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->Get("php"), "OFF");
  EXPECT_EQ(kv->Get("bandwidth"), "250");
  EXPECT_EQ(kv->Get("force_ssl"), "no");  // null leaves it as it is
  // The file is written back with its keys in sorted order, which keeps later diffs stable.
  std::vector<std::string> keys = kv->Keys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << after;
  struct stat st;
  ASSERT_EQ(::stat(BobConf().c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits along with the permissions, so none of them
  // may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 1003u);
  EXPECT_EQ(st.st_gid, 1003u);
  // The queue holds the two previewed tasks in the same order, each ended by a newline.
  EXPECT_EQ(Queue(), "action=rewrite&user=bob&value=httpd\naction=cache&value=safemode\n");

  auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["what"], "domain_settings");
  EXPECT_EQ(writes[0]["user"], "bob");

  // The same again changes nothing; force_ssl alone queues only the rewrite.
  Reply same = Settings(body);
  ASSERT_EQ(same.code, 200) << same.text;
  EXPECT_EQ(same.body["no_change"], true);
  Reply ssl = Settings({{"force_ssl", true}});
  ASSERT_EQ(ssl.code, 200) << ssl.text;
  // The queue is only appended to: the first two lines come from the applied write, the repeated
  // request added none, and force_ssl added the third. The safemode task does not go with
  // force_ssl.
  EXPECT_EQ(Queue(),
            "action=rewrite&user=bob&value=httpd\naction=cache&value=safemode\n"
            "action=rewrite&user=bob&value=httpd\n");
}

TEST_F(DomainRoutesTest, SettingsRefusals) {
  Configure("writes=on\n");
  // Gives the account a finite limit, without which the bandwidth of 6000 below would have nothing
  // to exceed.
  AppendUserConf("bob", "bandwidth=5000\n");
  const std::string before = testing::ReadFileOrEmpty(BobConf());
  struct Case {
    std::string body;
    std::string domain;
    int code;
    std::string error_code, message;
  };
  // bad_request marks a body that cannot be decoded into the known fields, invalid a decoded value
  // that breaks a rule. A malformed domain is invalid here but bad_request on the detail route.
  // "bob.test.." shows that just one final dot is forgiven, and the message repeats the name as
  // sent.
  const std::vector<Case> cases = {
      {R"({"cgi":true})", "bob.test", 400, "invalid", "cgi is not enabled for this account"},
      {R"({"php":false,"bandwidth":6000})", "bob.test", 400, "invalid",
       "domain bandwidth cannot exceed the account limit of 5000"},
      {R"({"quota":-1})", "bob.test", 400, "invalid", "quota cannot be negative"},
      {R"({"php1_select":"5"})", "bob.test", 400, "invalid", "php1_select must be 1-4"},
      {R"({"php":"yes"})", "bob.test", 400, "bad_request",
       "invalid JSON body: json: cannot unmarshal string into field \"php\" of type bool"},
      {R"({"bandwidth":true})", "bob.test", 400, "bad_request",
       "invalid JSON body: json: cannot unmarshal bool into field \"bandwidth\" of type Limit"},
      {R"({"ip":"192.0.2.1"})", "bob.test", 400, "bad_request",
       "invalid JSON body: json: unknown field \"ip\""},
      {R"({"php":false})", "alice.test", 404, "not_found", "domain not found"},
      {R"({"php":false})", "bob.test..", 400, "invalid", "invalid domain \"bob.test..\""},
      {R"({"php":false})", "bad..test", 400, "invalid", "invalid domain \"bad..test\""},
  };
  for (const Case& c : cases) {
    Reply got = WithCookie("POST", "/api/user/domains/" + c.domain + "/settings", bob_, c.body);
    EXPECT_EQ(got.code, c.code) << c.body << got.text;
    EXPECT_EQ(got.ErrorCode(), c.error_code) << c.body;
    EXPECT_EQ(got.ErrorMessage(), c.message) << c.body;
  }
  // A wrong php1_select gets invalid in the table above; this one gets bad_request, so an overlong
  // body fails while it is read, before its value is judged.
  Reply big = Settings({{"php1_select", std::string(16400, ' ')}});
  EXPECT_EQ(big.code, 400);
  EXPECT_EQ(big.ErrorCode(), "bad_request");

  // The "unlimited" text is always accepted under a limit.
  Reply unlimited = Settings({{"quota", "UNLIMITED"}, {"bandwidth", "unlimited"}});
  ASSERT_EQ(unlimited.code, 200) << unlimited.text;
  // Both limits are already unlimited in the file, so capitals in the request must not count as a
  // change.
  EXPECT_EQ(unlimited.body["no_change"], true);

  // Covers the case that pairs a valid php with a bandwidth that is too high: one bad field
  // refuses the whole request, and the good one is not written.
  EXPECT_EQ(testing::ReadFileOrEmpty(BobConf()), before);
  EXPECT_EQ(Queue(), "");
}

TEST_F(DomainRoutesTest, UserDomainAnswersTheListedSpelling) {
  // A listed name with capitals: requests match it without regard to case, but the answer must be
  // the spelling in the list.
  Append(UserFile("bob", "domains.list"), "Shop.Bob.Test\n");
  struct Case {
    std::string value;  // percent-encoded path value
    int code;
    std::string domain, message;
  };
  // For example, "%20BOB.Test%20" decodes to " BOB.Test ", loses its spaces and matches bob.test.
  // "%20.%20" comes down to a lone dot and "%20" to nothing, so both are invalid rather than not
  // found.
  const std::vector<Case> cases = {
      {"bob.test", 200, "bob.test", ""},
      {"%20BOB.Test%20", 200, "bob.test", ""},
      {"shop.bob.test", 200, "Shop.Bob.Test", ""},
      {"Bob.Test.", 200, "bob.test", ""},
      {"shop.bob.test.", 200, "Shop.Bob.Test", ""},
      {"alice.test.", 404, "", "domain does not belong to this account"},
      {"bob.test..", 400, "", "invalid domain"},
      {"%20.%20", 400, "", "invalid domain"},
      {"alice.test", 404, "", "domain does not belong to this account"},
      {"bad..test", 400, "", "invalid domain"},
      {"%20", 400, "", "invalid domain"},
  };
  for (const Case& c : cases) {
    Reply got = WithCookie("GET", "/t/domain/" + c.value, bob_);
    EXPECT_EQ(got.code, c.code) << c.value << got.text;
    if (c.code == 200) {
      EXPECT_EQ(got.body["domain"], c.domain) << c.value;
    } else {
      EXPECT_EQ(got.ErrorMessage(), c.message) << c.value;
    }
  }
}

}  // namespace
}  // namespace zorvik::domains
