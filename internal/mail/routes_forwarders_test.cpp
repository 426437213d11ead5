/*
 * Logs in as the user bob, sends forwarder, catch-all, domain listing and mail client requests,
 * and compares the status, the JSON answer and the files left on disk. The writing tests share a
 * pattern: take the text of the files, send requests through a small helper, then read the files
 * again. They switch writes on first, since a write sent before that is refused with 403. Account
 * limits and features are varied by editing bob's user.conf and server-wide settings through the
 * configuration, so the later steps of a test depend on what its earlier steps have set.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "testing/routetest.h"

namespace zorvik::mail {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// The forwarder, catch-all and mail client routes through the real route
// table on the demo tree.
class ForwarderRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The base set-up runs first because the session for bob is opened on what it prepares.
  void SetUp() override {
    LoginTest::SetUp();
    bob_ = Session("bob", "user");
  }
  // Returns the whole text of the file, so a before and after comparison also catches a change in
  // an unrelated line.
  std::string Aliases() const {
    return testing::ReadFileOrEmpty(dir_.Path("etc/virtual/bob.test/aliases"));
  }
  std::string Usage() const { return testing::ReadFileOrEmpty(UserFile("bob", "user.usage")); }
  // A null body is sent as an empty string, not as the JSON text "null"; the delete requests use
  // this.
  Reply Post(const std::string& path, const json& body, const std::string& query = "") {
    return WithCookie("POST", "/api/user/email/" + path + query, bob_,
                      body.is_null() ? "" : body.dump());
  }

  Cookie bob_;
};

// Runs one forwarder through preview, refused write, real write, delete and a second delete. Each
// stage relies on the file state the previous one left.
TEST_F(ForwarderRoutesTest, SetAndDeleteThroughReviewAndApply) {
  const std::string before = Aliases();
  const std::string usage = Usage();
  const json body = {{"name", "Sales"}, {"destinations", {"info@else.test", " help "}}};

  // Read-only demo tree: the preview works, the write is refused.
  Reply preview = Post("bob.test/forwarders", body, "?dry_run=1");
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["title"], "Set forwarder sales@bob.test");
  EXPECT_EQ(preview.body["changes"][0]["target"], dir_.Path("etc/virtual/bob.test/aliases"));
  EXPECT_EQ(preview.body["changes"][0]["diff"], "+ sales: info@else.test,help\n");
  Reply refused = Post("bob.test/forwarders", body);
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.ErrorCode(), "writes_disabled");
  EXPECT_EQ(Aliases(), before);

  Configure("writes=on\n");
  // The upper-case domain must reach the same lower-case folder that the preview named.
  Reply set = Post("BOB.test/forwarders", body);
  ASSERT_EQ(set.code, 200) << set.text;
  EXPECT_EQ(set.body["ok"], true);
  EXPECT_EQ(Aliases(), before + "sales: info@else.test,help\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir_.Path("etc/virtual/bob.test/aliases").c_str(), &st), 0);
  // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so the file must
  // be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 8u);  // mail
  EXPECT_NE(Usage(), usage);
  // Setting the forwarder must also raise the count in user.usage; the delete below has to bring
  // the old text back exactly.
  EXPECT_NE(Usage().find("nemailf=2\n"), std::string::npos) << Usage();
  // One entry proves that neither the preview nor the refused write was logged as a write. The
  // assertion also guards the index on the next line.
  ASSERT_EQ(Audit("write").size(), 1u);
  EXPECT_EQ(Audit("write")[0]["what"], "forwarder_set");

  // The name in the path is matched without regard to case: SALES removes the entry stored as
  // sales.
  Reply del = Post("bob.test/forwarders/SALES/delete", nullptr);
  ASSERT_EQ(del.code, 200) << del.text;
  EXPECT_EQ(Aliases(), before);
  EXPECT_EQ(Usage(), usage);
  EXPECT_EQ(Audit("write")[1]["what"], "forwarder_delete");
  Reply again = Post("bob.test/forwarders/sales/delete", nullptr);
  EXPECT_EQ(again.code, 404);
  EXPECT_EQ(again.ErrorMessage(), "not found");
}

// Each case must fail with its own error, and the files and the audit log are compared once after
// the loop, so a single stray write by any case fails the test.
TEST_F(ForwarderRoutesTest, RefusalsWriteNothing) {
  Configure("writes=on\n");
  // With a limit of 0 even a valid forwarder is refused. The cases with a bad destination, no
  // destination or a mailbox's name still expect their own message, which fixes the order: those
  // checks come before the limit.
  AppendUserConf("bob", "nemailf=0\n");
  const std::string before = Aliases();
  const std::string usage = Usage();
  // The body is raw text so that wrong types and unknown fields can be sent as they are. An empty
  // message means that only the status and the error code are compared.
  struct Case {
    std::string path;
    std::string body;
    int code;
    std::string error, message;
  } cases[] = {
      {"bad..test/forwarders", R"({"name":"a","destinations":["x"]})", 400, "invalid",
       "invalid domain"},
      {"alice.test/forwarders", R"({"name":"a","destinations":["x"]})", 404, "not_found",
       "domain does not belong to this account"},
      {"alice.test/forwarders/a/delete", "", 404, "not_found",
       "domain does not belong to this account"},
      {"alice.test/catch-all", R"({"value":":fail:"})", 404, "not_found",
       "domain does not belong to this account"},
      {"bob.test/forwarders", R"({"name":"a","destination":["x"]})", 400, "bad_request",
       "invalid JSON body: json: unknown field \"destination\""},
      {"bob.test/forwarders", R"({"name":"a","destinations":"x"})", 400, "bad_request", ""},
      {"bob.test/forwarders", R"({"name":"a","destinations":["Bad Dest"]})", 400, "invalid",
       "invalid destination \"Bad Dest\""},
      {"bob.test/forwarders", R"({"name":"a","destinations":[]})", 400, "invalid",
       "at least one destination is required"},
      {"bob.test/forwarders", R"({"name":"bob","destinations":["x"]})", 400, "invalid",
       "bob@bob.test is a mailbox; a forwarder cannot use the same name"},
      {"bob.test/forwarders", R"({"name":"a","destinations":["x"]})", 400, "invalid",
       "forwarder limit (0) reached"},
      {"bob.test/forwarders/*/delete", "", 400, "invalid", "invalid forwarder name"},
      {"bob.test/catch-all", R"({"value":":blackhole:"})", 400, "invalid",
       "catch-all is not enabled for this account"},
      {"bob.test/catch-all", R"({"value":1})", 400, "bad_request", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    Reply got = WithCookie("POST", "/api/user/email/" + c.path, bob_, c.body);
    EXPECT_EQ(got.code, c.code) << got.text;
    EXPECT_EQ(got.ErrorCode(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message);
    }
  }
  EXPECT_EQ(Aliases(), before);
  EXPECT_EQ(Usage(), usage);
  EXPECT_TRUE(Audit("write").empty());
}

// Without the feature ":fail:" is still accepted, while an address needs catchall=ON in user.conf;
// the refusals above show that ":blackhole:" needs it too.
TEST_F(ForwarderRoutesTest, CatchAllByFeature) {
  Configure("writes=on\n");
  Reply fail = Post("bob.test/catch-all", {{"value", ":fail:"}});
  ASSERT_EQ(fail.code, 200) << fail.text;
  EXPECT_EQ(Aliases(), "*: :fail:\n");
  EXPECT_EQ(Audit("write")[0]["what"], "catch_all");

  AppendUserConf("bob", "catchall=ON\n");
  Reply fwd = Post("bob.test/catch-all", {{"value", " info@else.test "}});
  ASSERT_EQ(fwd.code, 200) << fwd.text;
  EXPECT_EQ(Aliases(), "*: info@else.test\n");
  // In an aliases file a leading pipe means delivery to a command, so the value must be refused
  // even with the feature on, and the previous catch-all must stay.
  Reply bad = Post("bob.test/catch-all", {{"value", "|/bin/sh"}});
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.ErrorMessage(), "invalid catch-all value \"|/bin/sh\"");
  EXPECT_EQ(Aliases(), "*: info@else.test\n");
}

// Lists the domain twice: first with prepared files and the demo limits, then with the limit keys
// and the mail folder gone.
TEST_F(ForwarderRoutesTest, ListingOfTheDomain) {
  // The file mixes a catch-all, a forwarder with a blank after the comma and one without
  // destinations, to be told apart in the answer.
  dir_.WriteFile("etc/virtual/bob.test/aliases", "*: :blackhole:\nsales: a@else.test, b\nnone:\n",
                 0600);
  // The domain as bob's list spells it, the files from the lower-case folder.
  dir_.WriteFile("directadmin/data/users/bob/domains.list", "Bob.Test\n", 0600);
  // The %20 is a trailing blank, so the lookup has to trim as well as ignore case.
  Reply got = WithCookie("GET", "/api/user/email/BOB.test%20", bob_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["domain"], "Bob.Test");
  ASSERT_EQ(got.body["accounts"].size(), 1u) << got.text;
  EXPECT_EQ(got.body["accounts"][0]["address"], "bob@Bob.Test");
  EXPECT_EQ(got.body["accounts"][0]["system"], true);
  // JSON arrays compare in order, so this also requires file order: sales before none, not
  // alphabetical. A forwarder without destinations gives null, not an empty array.
  EXPECT_EQ(got.body["forwarders"],
            (json{{{"name", "sales"}, {"destinations", {"a@else.test", "b"}}},
                  {{"name", "none"}, {"destinations", nullptr}}}));
  EXPECT_EQ(got.body["catch_all"], ":blackhole:");
  EXPECT_EQ(got.body["limit"], 10);  // the starter package
  EXPECT_EQ(got.body["limit_fwd"], "unlimited");
  EXPECT_EQ(got.body["catchall_ok"], false);
  EXPECT_EQ(got.body["max_send"], 0);
  EXPECT_EQ(got.body["policy"], (json{{"Difficult", true}, {"MinLength", 6}}));  // demo config
  // "$6$" starts a SHA-512 crypt hash; finding it would mean that a mailbox's password hash got
  // into the answer.
  EXPECT_EQ(got.text.find("$6$"), std::string::npos);

  // No nemails / nemailf keys: no limit, as the writers treat it; no mail
  // files: empty lists and the default catch-all.
  const std::string conf = UserFile("bob", "user.conf");
  std::string text = testing::ReadFileOrEmpty(conf), kept;
  // Rebuilds user.conf without the two limit keys. Empty pieces are dropped so that the final
  // newline does not turn into a blank line.
  for (const std::string& line : Split(text, "\n")) {
    if (!line.empty() && !line.starts_with("nemails=") && !line.starts_with("nemailf=")) {
      kept += line + "\n";
    }
  }
  dir_.WriteFile("directadmin/data/users/bob/user.conf", kept + "catchall=ON\n", 0600);
  Configure(
      "max_per_email_send_limit=100\nenforce_difficult_passwords=no\n"
      "difficult_password_length=9\n");
  ASSERT_EQ(::system(("rm -rf " + dir_.Path("etc/virtual/bob.test")).c_str()), 0);
  got = WithCookie("GET", "/api/user/email/bob.test", bob_);
  ASSERT_EQ(got.code, 200) << got.text;
  // Missing files must give empty arrays here, not null and not an error.
  EXPECT_EQ(got.body["accounts"], json::array());
  EXPECT_EQ(got.body["forwarders"], json::array());
  EXPECT_EQ(got.body["catch_all"], ":fail:");
  EXPECT_EQ(got.body["limit"], "unlimited");
  EXPECT_EQ(got.body["limit_fwd"], "unlimited");
  EXPECT_EQ(got.body["catchall_ok"], true);
  EXPECT_EQ(got.body["max_send"], 100);
  EXPECT_EQ(got.body["policy"], (json{{"Difficult", false}, {"MinLength", 9}}));

  Reply other = WithCookie("GET", "/api/user/email/alice.test", bob_);
  EXPECT_EQ(other.code, 404);
  EXPECT_EQ(other.ErrorMessage(), "domain does not belong to this account");
}

// Checks the settings answer for several configurations, then two malformed domains and a request
// without a session.
TEST_F(ForwarderRoutesTest, MailClientSettings) {
  struct Case {
    std::string conf, query, host, webmail, domain;
    bool sni;
  } cases[] = {
      // The demo tree's servername; bob's default domain.
      {"", "", "server.example.test", "https://server.example.test/roundcube/", "bob.test", false},
      // Another account's domain answers the same server-wide settings.
      {"", "?domain=%20Alice.TEST%20", "server.example.test",
       "https://server.example.test/roundcube/", "alice.test", false},
      {"", "?domain=Alice.Test.", "server.example.test",
       "https://server.example.test/roundcube/", "alice.test", false},
      {"mail_sni=yes\nwebmail_link=webmail\n", "?domain=bob.test", "mail.bob.test",
       "https://server.example.test/webmail/", "bob.test", true},
      {"servername=\nwebmail_link=\nmail_sni=no\n", "", "", "https:////", "bob.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf + c.query);
    // A case without conf runs on whatever is configured at that moment, so the cases for the demo
    // defaults have to come before those that change it.
    if (!c.conf.empty()) Configure(c.conf);
    Reply got = WithCookie("GET", "/api/email-config" + c.query, bob_);
    ASSERT_EQ(got.code, 200) << got.text;
    EXPECT_EQ(got.body["domain"], c.domain);
    EXPECT_EQ(got.body["username"], "<mailbox>@" + c.domain);
    EXPECT_EQ(got.body["webmail"], c.webmail);
    EXPECT_EQ(got.body["mail_sni"], c.sni);
    EXPECT_EQ(got.body["autoconfig_url"],
              "https://" + c.domain + "/.well-known/autoconfig/mail/config-v1.1.xml");
    // Walks over the services by name, so one added to either group is checked for its host too.
    // With mail_sni=yes and bob.test that host is mail.bob.test, while the webmail link stays on
    // the server's name.
    for (const char* group : {"secure", "insecure"}) {
      for (const auto& [name, service] : got.body[group].items()) {
        EXPECT_EQ(service["host"], c.host) << group << " " << name;
      }
    }
    // Whole objects are compared, so an extra or missing key fails: smtp carries "auth", pop3 does
    // not.
    EXPECT_EQ(got.body["secure"]["smtp_starttls"],
              (json{{"host", c.host}, {"port", 587}, {"encryption", "STARTTLS"}, {"auth", true}}));
    EXPECT_EQ(got.body["insecure"]["pop3"], (json{{"host", c.host}, {"port", 110}}));
    EXPECT_EQ(got.body["insecure"]["smtp"], (json{{"host", c.host}, {"port", 25}, {"auth", true}}));
  }
  // One trailing dot is accepted, as "Alice.Test." shows above; two are not.
  for (const char* query : {"?domain=bad..test", "?domain=bob.test.."}) {
    Reply bad = WithCookie("GET", std::string("/api/email-config") + query, bob_);
    EXPECT_EQ(bad.code, 400) << query;
    EXPECT_EQ(bad.ErrorMessage(), "invalid domain") << query;
  }
  httpapi::Request anon = Make("GET", "/api/email-config");
  EXPECT_EQ(Serve(anon).code, 401);
}

}  // namespace
}  // namespace zorvik::mail
