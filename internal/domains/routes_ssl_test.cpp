// The SSL routes through the whole handler chain on a demo tree: bob owns
// bob.test (ssl feature on, no certificate files), alice owns alice.test and
// alice-shop.test. Keys and certificates are made at run time, by the routes
// themselves (self-signed, csr) or by testing/certs.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/tasks.h"
#include "internal/domains/ssl.h"
#include "testing/certs.h"
#include "testing/routetest.h"

namespace zorvik::domains {
namespace {

using httpapi::Request;
using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBase = "/api/user/ssl/bob.test";

class SSLRouteTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    alice_ = Session("alice", "user");
    bob_ = Session("bob", "user");
  }

  std::string BobFile(const std::string& suffix) const {
    return UserFile("bob", "domains/bob.test" + suffix);
  }
  std::string Read(const std::string& suffix) const {
    return testing::ReadFileOrEmpty(BobFile(suffix));
  }
  bool Exists(const std::string& suffix) const { return std::filesystem::exists(BobFile(suffix)); }
  int Mode(const std::string& suffix) const {
    struct stat st {};
    if (::stat(BobFile(suffix).c_str(), &st) != 0) return -1;
    return st.st_mode & 07777;
  }

  // Every file of the data tree with its content.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Tree())) {
      if (e.is_regular_file()) out[e.path().string()] = testing::ReadFileOrEmpty(e.path().string());
    }
    return out;
  }

  // Installs a self-signed certificate for bob.test (writes must be on) and
  // returns its files.
  json SelfSign(const json& body = {{"key_type", "ec256"}}) {
    Reply made = Post(std::string(kBase) + "/self-signed", bob_, body);
    EXPECT_EQ(made.code, 200) << made.text;
    Reply files = Get(std::string(kBase) + "/files", bob_);
    EXPECT_EQ(files.code, 200) << files.text;
    return files.body;
  }

  // No text of a private key anywhere in a reply or a log record.
  void ExpectNoKeyText(const std::string& text, const std::string& what) {
    EXPECT_THAT(text, Not(HasSubstr("PRIVATE KEY"))) << what;
  }
  void ExpectNoKeyInLogs() {
    for (const auto& rec : Audit()) ExpectNoKeyText(rec.dump(), "audit record");
    for (const auto& rec : ProgramLog()) ExpectNoKeyText(rec.dump(), "program log");
  }

  Cookie alice_, bob_;
};

TEST_F(SSLRouteTest, EveryRouteNeedsASignIn) {
  for (const char* route : {"GET ", "GET /files", "POST /install", "POST /self-signed", "POST /csr",
                            "POST /letsencrypt", "POST /force-https"}) {
    const std::string text = route;
    const std::string method = text.substr(0, text.find(' '));
    Request r = Make(method, std::string(kBase) + text.substr(text.find(' ') + 1), "{}");
    Reply got = Serve(r);
    EXPECT_EQ(got.code, 401) << route;
    EXPECT_EQ(got.ErrorCode(), "unauthorized") << route;
  }
}

TEST_F(SSLRouteTest, StateOfADomainWithoutCertificate) {
  Reply got = Get(kBase, bob_);
  ASSERT_EQ(got.code, 200) << got.text;
  std::vector<std::string> keys;
  // The reply keeps the documented field order.
  auto ordered = nlohmann::ordered_json::parse(got.text);
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_THAT(
      keys, ::testing::ElementsAre("domain", "ssl_enabled", "force_ssl", "has_cert", "has_key",
                                   "has_chain", "has_csr", "key_matches", "created", "acme_enabled",
                                   "acme_provider", "acme_key_type", "acme_skip_dns_names",
                                   "acme_prefer_wildcard", "hostnames", "acme_log"));
  EXPECT_EQ(got.body["domain"], "bob.test");
  EXPECT_EQ(got.body["ssl_enabled"], true);
  EXPECT_EQ(got.body["has_cert"], false);
  EXPECT_EQ(got.body["created"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(got.body["acme_provider"], "letsencrypt");
  EXPECT_EQ(got.body["acme_key_type"], "ec256");
  EXPECT_EQ(got.body["acme_skip_dns_names"], json::array());
  EXPECT_EQ(got.body["hostnames"], json({"bob.test", "www.bob.test", "mail.bob.test",
                                         "ftp.bob.test", "pop.bob.test", "smtp.bob.test"}));
}

TEST_F(SSLRouteTest, DomainRefusals) {
  const json subject = {{"key_type", "ec256"}};
  const std::vector<std::pair<std::string, json>> routes = {
      {"", nullptr},
      {"/files", nullptr},
      {"/install", {{"cert", ""}, {"key", ""}, {"chain", ""}}},
      {"/self-signed", subject},
      {"/csr", subject},
      {"/letsencrypt", json::object()},
  };
  struct Case {
    const char* name;
    const char* domain;
    const Cookie* who;
    int code;
    const char* error_code;
    const char* message;  // "" to skip
  };
  const Case cases[] = {
      // Only the acting account's domains folder is searched.
      {"another account's domain", "bob.test", &alice_, 404, "not_found", "domain not found"},
      // Capitals and a final dot name the same domain, still another's.
      {"capitals", "BOB.TEST", &alice_, 404, "not_found", "domain not found"},
      {"final dot", "bob.test.", &alice_, 404, "not_found", "domain not found"},
      {"not a domain name", "bob..test", &bob_, 400, "invalid", "invalid domain \"bob..test\""},
  };
  Configure("writes=on\n");
  const auto before = Files();
  for (const Case& c : cases) {
    for (const auto& [route, body] : routes) {
      const std::string path = std::string("/api/user/ssl/") + c.domain + route;
      Reply got = body.is_null() ? Get(path, *c.who) : Post(path, *c.who, body);
      EXPECT_EQ(got.code, c.code) << c.name << " " << path << ": " << got.text;
      EXPECT_EQ(got.ErrorCode(), c.error_code) << c.name << " " << path;
      EXPECT_EQ(got.ErrorMessage(), c.message) << c.name << " " << path;
    }
  }
  EXPECT_EQ(Files(), before);
  EXPECT_TRUE(Audit("ssl_files_read").empty());
}

TEST_F(SSLRouteTest, FilesWithoutCertificateAndTheirAuditRecord) {
  Reply got = Get(std::string(kBase) + "/files", bob_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body, json({{"cert", ""},
                            {"key", ""},
                            {"chain", ""},
                            {"csr", ""},
                            {"key_warning",
                             "The private key is secret. Anyone holding it can impersonate "
                             "this site."}}));

  // An administrator acting as bob is named in the record.
  Reply acted = Get(std::string(kBase) + "/files", Session("bob", "user", "admin"));
  ASSERT_EQ(acted.code, 200) << acted.text;

  auto recs = Audit("ssl_files_read");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["level"], "INFO");
  EXPECT_EQ(recs[0]["user"], "bob");
  EXPECT_EQ(recs[0]["as"], "");
  EXPECT_EQ(recs[0]["domain"], "bob.test");
  EXPECT_EQ(recs[0]["ip"], httpapi::logintest::kClient);
  EXPECT_EQ(recs[1]["user"], "bob");
  EXPECT_EQ(recs[1]["as"], "admin");
}

TEST_F(SSLRouteTest, SelfSignedInstallsTheFileSetAndTheFilesRouteReturnsTheKey) {
  Configure("writes=on\n");
  Reply made = Post(std::string(kBase) + "/self-signed", bob_,
                    {{"key_type", "ec256"}, {"days", 30}, {"organization", "Bob Ltd"}});
  ASSERT_EQ(made.code, 200) << made.text;
  EXPECT_EQ(made.body["ok"], true);
  EXPECT_EQ(made.body["title"], "Create self-signed certificate for bob.test");
  ExpectNoKeyText(made.text, "apply reply");

  EXPECT_EQ(Mode(".cert"), 0644);
  EXPECT_EQ(Mode(".key"), 0640);
  EXPECT_EQ(Mode(".cert.combined"), 0644);
  EXPECT_FALSE(Exists(".cacert"));
  EXPECT_THAT(Read(".key"), HasSubstr("-----BEGIN EC PRIVATE KEY-----"));
  EXPECT_EQ(Read(".cert.combined"), Read(".cert"));
  EXPECT_THAT(Queue(), HasSubstr("action=rewrite"));
  EXPECT_THAT(Queue(), HasSubstr("value=httpd"));

  Reply state = Get(kBase, bob_);
  ASSERT_EQ(state.code, 200) << state.text;
  EXPECT_EQ(state.body["has_cert"], true);
  EXPECT_EQ(state.body["key_matches"], true);
  EXPECT_EQ(state.body["cert"]["self_signed"], true);
  EXPECT_EQ(state.body["cert"]["subject"], "CN=bob.test,O=Bob Ltd");
  // 30 days from now minus the moments since: 29 whole days left.
  EXPECT_EQ(state.body["cert"]["days_left"], 29);
  EXPECT_EQ(state.body["cert"]["sans"], json({"bob.test", "www.bob.test"}));

  Reply files = Get(std::string(kBase) + "/files", bob_);
  ASSERT_EQ(files.code, 200) << files.text;
  EXPECT_EQ(files.body["key"], Read(".key"));
  EXPECT_EQ(files.body["cert"], Read(".cert"));

  auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["what"], "ssl_self_signed");
  EXPECT_EQ(writes[0]["user"], "bob");
  ExpectNoKeyInLogs();
}

TEST_F(SSLRouteTest, DryRunsPreviewWithoutKeyTextAndWriteNothing) {
  Configure("writes=on\n");
  const json pair = SelfSign();
  const auto before = Files();
  const std::string queue = Queue();

  struct Case {
    const char* route;
    json body;
    const char* title;
  };
  const Case cases[] = {
      {"/self-signed", {{"key_type", "rsa2048"}}, "Create self-signed certificate for bob.test"},
      {"/csr",
       {{"key_type", "ec384"}, {"email", "bob@bob.test"}},
       "Create certificate request for bob.test"},
      {"/install",
       {{"cert", pair["cert"]}, {"key", pair["key"]}, {"chain", ""}},
       "Install certificate for bob.test"},
  };
  for (const Case& c : cases) {
    Reply got = Post(std::string(kBase) + c.route + "?dry_run=1", bob_, c.body);
    ASSERT_EQ(got.code, 200) << c.route << ": " << got.text;
    EXPECT_EQ(got.body["dry_run"], true) << c.route;
    EXPECT_EQ(got.body["title"], c.title) << c.route;
    ExpectNoKeyText(got.text, c.route);
    bool saw_key = false;
    for (const json& ch : got.body["changes"]) {
      if (ch["target"] != BobFile(".key")) continue;
      saw_key = true;
      EXPECT_FALSE(ch.contains("diff")) << c.route;
      EXPECT_GT(ch.value("size", 0), 0) << c.route;
    }
    EXPECT_TRUE(saw_key) << c.route << ": " << got.text;
  }
  // The request's own text is previewed.
  Reply csr = Post(std::string(kBase) + "/csr?dry_run=1", bob_, {{"key_type", "ec256"}});
  EXPECT_THAT(csr.text, HasSubstr("BEGIN CERTIFICATE REQUEST"));

  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Queue(), queue);
  ExpectNoKeyInLogs();
}

TEST_F(SSLRouteTest, ReadOnlyModeRefusesEveryWriteAfterTheChecks) {
  const std::string conf = Read(".conf");
  struct Case {
    const char* route;
    json body;
    int code;
    const char* error_code;
  };
  const Case cases[] = {
      {"/self-signed", {{"key_type", "ec256"}}, 403, "writes_disabled"},
      {"/csr", {{"key_type", "rsa2048"}}, 403, "writes_disabled"},
      {"/letsencrypt", {{"key_type", "ec256"}}, 403, "writes_disabled"},
      {"/force-https", {{"force", true}}, 403, "writes_disabled"},
      // The request is checked first: a refused subject is no write.
      {"/self-signed", {{"country", "BEL"}}, 400, "invalid"},
      {"/csr", {{"key_type", "dsa"}}, 400, "invalid"},
  };
  const auto before = Files();
  for (const Case& c : cases) {
    Reply got = Post(std::string(kBase) + c.route, bob_, c.body);
    EXPECT_EQ(got.code, c.code) << c.route << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), c.error_code) << c.route;
  }
  Reply install = Post(std::string(kBase) + "/install", bob_, {{"cert", "x"}, {"key", "y"}});
  EXPECT_EQ(install.code, 400) << install.text;
  EXPECT_EQ(install.ErrorMessage(), "no CERTIFICATE block found");
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Queue(), "");
}

TEST_F(SSLRouteTest, SubjectAndBodyRefusals) {
  Configure("writes=on\n");
  struct Case {
    const char* route;
    std::string body;
    int code;
    const char* error_code;
    const char* message;  // "" to skip
  };
  const Case cases[] = {
      {"/self-signed", R"({"country":"BEL"})", 400, "invalid", "country must be a 2-letter code"},
      {"/csr", R"({"common_name":"evilbob.test"})", 400, "invalid",
       "common name must be bob.test or one of its hostnames"},
      {"/csr", R"({"key_type":"dsa"})", 400, "invalid", "unknown key type \"dsa\""},
      {"/install", R"({"cert":"","key":"","chain":"","extra":""})", 400, "bad_request", ""},
      {"/self-signed", R"({"days":"many"})", 400, "bad_request", ""},
      {"/force-https", R"({"force":true,"pad":")" + std::string(5000, 'x') + R"("})", 400,
       "bad_request", ""},
      {"/letsencrypt", R"({"skip_dns_names":["nothere.test"]})", 400, "invalid",
       "\"nothere.test\" is not a hostname of bob.test"},
  };
  const auto before = Files();
  for (const Case& c : cases) {
    Reply got = WithCookie("POST", std::string(kBase) + c.route, bob_, c.body);
    EXPECT_EQ(got.code, c.code) << c.route << " " << c.body << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), c.error_code) << c.route << " " << c.body;
    if (*c.message) {
      EXPECT_EQ(got.ErrorMessage(), c.message) << c.route;
    }
  }
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Queue(), "");
}

TEST_F(SSLRouteTest, RequestReplacesTheKeyAndTheOldPairInstallsAgain) {
  Configure("writes=on\n");
  const json pair = SelfSign();

  // A request (days is accepted and ignored) writes a new key, the request
  // and its subject record, and queues nothing.
  const std::string queue = Queue();
  Reply csr = Post(std::string(kBase) + "/csr", bob_,
                   {{"key_type", "rsa2048"}, {"days", 90}, {"country", "BE"}});
  ASSERT_EQ(csr.code, 200) << csr.text;
  EXPECT_EQ(csr.body["title"], "Create certificate request for bob.test");
  EXPECT_EQ(Queue(), queue);
  EXPECT_THAT(Read(".key"), HasSubstr("-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_THAT(Read(".csr"), HasSubstr("-----BEGIN CERTIFICATE REQUEST-----"));
  EXPECT_THAT(Read(".csr_info"), HasSubstr("C=BE"));
  ExpectNoKeyText(csr.text, "csr reply");

  Reply state = Get(kBase, bob_);
  EXPECT_EQ(state.body["has_csr"], true);
  EXPECT_EQ(state.body["key_matches"], false);

  // The certificate with the request's key is refused, nothing written.
  const auto before = Files();
  Reply mismatch = Post(std::string(kBase) + "/install", bob_,
                        {{"cert", pair["cert"]}, {"key", Read(".key")}, {"chain", ""}});
  EXPECT_EQ(mismatch.code, 400) << mismatch.text;
  EXPECT_EQ(mismatch.ErrorMessage(), "the private key does not match the certificate");
  ExpectNoKeyText(mismatch.text, "mismatch reply");
  // A control byte in the text is refused before it is read.
  Reply control = Post(std::string(kBase) + "/install", bob_,
                       {{"cert", std::string(pair["cert"]) + "\x01"}, {"key", pair["key"]}});
  EXPECT_EQ(control.code, 400) << control.text;
  EXPECT_EQ(control.ErrorCode(), "invalid");
  EXPECT_EQ(Files(), before);

  Reply install = Post(std::string(kBase) + "/install", bob_,
                       {{"cert", pair["cert"]}, {"key", pair["key"]}, {"chain", ""}});
  ASSERT_EQ(install.code, 200) << install.text;
  EXPECT_EQ(Read(".key"), pair["key"]);
  EXPECT_EQ(Get(kBase, bob_).body["key_matches"], true);
  auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1]["what"], "ssl_csr");
  EXPECT_EQ(writes[2]["what"], "ssl_install");
  ExpectNoKeyInLogs();
}

TEST_F(SSLRouteTest, InstallOfALeafWithTwoIntermediates) {
  Configure("writes=on\n");
  // ACME renewal ends with a certificate of one's own.
  Append(BobFile(".conf"), "acme_enabled=yes\n");
  const testing::TestKey leaf_key(testing::KeyKind::kRSA2048);
  const testing::TestChain chain = testing::MakeChain(leaf_key, {"bob.test", "www.bob.test"});
  const std::string leaf = chain.leaf->PEM();
  const std::string intermediates = chain.inter2->PEM() + chain.inter1->PEM();

  Reply got = Post(std::string(kBase) + "/install", bob_,
                   {{"cert", leaf + intermediates}, {"key", leaf_key.PKCS8PEM()}, {"chain", ""}});
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["title"], "Install certificate for bob.test");
  ExpectNoKeyText(got.text, "install reply");
  EXPECT_EQ(Read(".cert"), leaf);
  EXPECT_EQ(Read(".cacert"), intermediates);
  EXPECT_EQ(Read(".cert.combined"), leaf + intermediates);
  EXPECT_EQ(Read(".key"), leaf_key.PKCS8PEM());
  const std::pair<const char*, int> modes[] = {{".cert", 0644},
                                               {".key", 0640},
                                               {".cacert", 0644},
                                               {".cert.combined", 0644},
                                               {".cert.creation_time", 0644},
                                               {".conf", 0600}};
  for (const auto& [suffix, mode] : modes) EXPECT_EQ(Mode(suffix), mode) << suffix;
  EXPECT_THAT(Read(".conf"), HasSubstr("acme_enabled=no\n"));
  EXPECT_THAT(Queue(), HasSubstr("value=httpd"));

  Reply state = Get(kBase, bob_);
  EXPECT_EQ(state.body["has_chain"], true);
  EXPECT_EQ(state.body["key_matches"], true);
  EXPECT_EQ(state.body["acme_enabled"], false);
  EXPECT_EQ(state.body["cert"]["self_signed"], false);
  ExpectNoKeyInLogs();
}

TEST_F(SSLRouteTest, InstallRefusalsWriteNothing) {
  Configure("writes=on\n");
  const testing::TestKey key(testing::KeyKind::kP256);
  const testing::TestKey other_key(testing::KeyKind::kP256);
  const testing::TestKey x25519(testing::KeyKind::kX25519);
  testing::CertOptions names;
  names.dns_names = {"bob.test", "www.bob.test"};
  const std::string cert = testing::TestCert(key, names).PEM();
  testing::CertOptions elsewhere;
  elsewhere.dns_names = {"alice.test"};
  testing::CertOptions cn_only;
  cn_only.common_name = "bob.test";
  struct Case {
    const char* name;
    std::string cert, key;
    const char* message;  // "" to skip
  };
  const Case cases[] = {
      {"mismatched key", cert, other_key.TraditionalPEM(),
       "the private key does not match the certificate"},
      {"other names", testing::TestCert(key, elsewhere).PEM(), key.TraditionalPEM(),
       "the certificate is not issued for bob.test (names: alice.test)"},
      {"common name only", testing::TestCert(key, cn_only).PEM(), key.TraditionalPEM(), ""},
      {"encrypted key", cert, key.EncryptedPKCS8PEM("pw"),
       "private key: encrypted private keys are not supported; remove the passphrase first"},
      {"legacy encrypted key", cert, key.LegacyEncryptedPEM("pw"),
       "private key: encrypted private keys are not supported; remove the passphrase first"},
      {"X25519 key", cert, x25519.PKCS8PEM(), "private key: unsupported private key type"},
      {"broken PEM", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n",
       key.TraditionalPEM(), ""},
  };
  const auto before = Files();
  for (const Case& c : cases) {
    Reply got = Post(std::string(kBase) + "/install", bob_,
                     {{"cert", c.cert}, {"key", c.key}, {"chain", ""}});
    EXPECT_EQ(got.code, 400) << c.name << ": " << got.text;
    EXPECT_EQ(got.ErrorCode(), "invalid") << c.name;
    if (*c.message) {
      EXPECT_EQ(got.ErrorMessage(), c.message) << c.name;
    }
    ExpectNoKeyText(got.text, c.name);
  }
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Queue(), "");
  ExpectNoKeyInLogs();
}

// A task check that, like the panel's own task processor, refuses the web
// server rewrite and ACME tasks: a change set queueing one fails before any
// file is written, while a request, which queues nothing, still applies.
TEST_F(SSLRouteTest, RefusedTaskFailsTheApplyBeforeAnyFile) {
  Configure("writes=on\n");
  da::SetTaskChecker([](const da::Task& t) -> Result<void> {
    if (t.Get("action") == "rewrite" && t.Get("value") != "named") {
      return Fail(
          Errorf("rewrite/{}: not handled by ZorvikPanel's task processor yet", t.Get("value")));
    }
    return Ok();
  });
  struct Reset {
    ~Reset() { da::SetTaskChecker(nullptr); }
  } reset;
  const testing::TestKey key(testing::KeyKind::kP256);
  testing::CertOptions names;
  names.dns_names = {"bob.test"};
  const std::string cert = testing::TestCert(key, names).PEM();

  const auto before = Files();
  Reply install = Post(std::string(kBase) + "/install", bob_,
                       {{"cert", cert}, {"key", key.TraditionalPEM()}, {"chain", ""}});
  EXPECT_EQ(install.code, 500) << install.text;
  EXPECT_EQ(install.ErrorCode(), "apply_failed");
  Reply acme = Post(std::string(kBase) + "/letsencrypt", bob_, json::object());
  EXPECT_EQ(acme.code, 500) << acme.text;
  EXPECT_EQ(acme.ErrorCode(), "apply_failed");
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Queue(), "");
  ExpectNoKeyInLogs();

  Reply csr = Post(std::string(kBase) + "/csr", bob_, {{"key_type", "ec256"}});
  EXPECT_EQ(csr.code, 200) << csr.text;
  EXPECT_TRUE(Exists(".csr"));
}

TEST_F(SSLRouteTest, LetsEncryptRecordsTheChoicesAndQueuesTheTask) {
  Configure("writes=on\n");
  Reply got = Post(std::string(kBase) + "/letsencrypt", bob_,
                   {{"key_type", "rsa4096"},
                    {"provider", "letsencrypt-staging"},
                    {"skip_dns_names", {"ftp.bob.test", "pop.bob.test"}}});
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["title"], "Request Let's Encrypt certificate for bob.test");
  const std::string conf = Read(".conf");
  EXPECT_THAT(conf, HasSubstr("acme_enabled=yes\n"));
  EXPECT_THAT(conf, HasSubstr("acme_key_type=rsa4096\n"));
  EXPECT_THAT(conf, HasSubstr("acme_provider=letsencrypt-staging\n"));
  EXPECT_THAT(conf, HasSubstr("acme_skip_dns_names=ftp.bob.test,pop.bob.test\n"));
  EXPECT_THAT(Queue(), HasSubstr("value=letsencrypt"));
  EXPECT_EQ(Audit("write").at(0)["what"], "ssl_acme");

  Reply state = Get(kBase, bob_);
  EXPECT_EQ(state.body["acme_enabled"], true);
  EXPECT_EQ(state.body["acme_skip_dns_names"], json({"ftp.bob.test", "pop.bob.test"}));
}

TEST_F(SSLRouteTest, CertificateNamesTakeTheOneForm) {
  Configure("writes=on\n");
  const json files = SelfSign({{"key_type", "ec256"},
                               {"common_name", "WWW.Bob.Test."},
                               {"alt_names", {"*.Bob.Test.", "shop.BOB.test", "www.bob.test"}}});
  auto chain = ParseCertificate(files["cert"].get<std::string>());
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_EQ(certDNSNames(chain->Leaf),
            (std::vector<std::string>{"*.bob.test", "shop.bob.test", "www.bob.test"}));

  Reply csr = Post(std::string(kBase) + "/csr?dry_run=1", bob_, {{"common_name", "Bob.Test."}});
  ASSERT_EQ(csr.code, 200) << csr.text;
  std::string info;
  for (const json& ch : csr.body["changes"]) {
    if (ch["target"] == BobFile(".csr_info")) info = ch.value("diff", "");
  }
  EXPECT_THAT(info, HasSubstr("NAME=bob.test\n"));

  Reply acme = Post(std::string(kBase) + "/letsencrypt", bob_,
                    {{"skip_dns_names", {"FTP.bob.test.", "pop.bob.test"}}});
  ASSERT_EQ(acme.code, 200) << acme.text;
  EXPECT_THAT(Read(".conf"), HasSubstr("acme_skip_dns_names=ftp.bob.test,pop.bob.test\n"));

  // A name with no one form is refused in the checks' own words.
  Reply bad = Post(std::string(kBase) + "/csr?dry_run=1", bob_, {{"alt_names", {"bob..test"}}});
  EXPECT_EQ(bad.ErrorMessage(), "invalid alternative name \"bob..test\"");
}

TEST_F(SSLRouteTest, ForceHTTPSTakesTheDomainInAnyCaseAndNeedsNoFeature) {
  Configure("writes=on\n");
  AppendUserConf("bob", "ssl=OFF\n");
  struct Step {
    const char* domain;
    bool force;
    bool no_change;
    const char* stored;
  };
  const Step steps[] = {
      {"BOB.Test", true, false, "force_ssl=yes\n"},
      {"bob.test", true, true, "force_ssl=yes\n"},
      {"bob.TEST", false, false, "force_ssl=no\n"},
  };
  for (const Step& st : steps) {
    Reply got = Post(std::string("/api/user/ssl/") + st.domain + "/force-https", bob_,
                     {{"force", st.force}});
    ASSERT_EQ(got.code, 200) << st.domain << ": " << got.text;
    EXPECT_EQ(got.body.value("no_change", false), st.no_change) << st.domain;
    EXPECT_THAT(Read(".conf"), HasSubstr(st.stored)) << st.domain;
  }
  const auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["what"], "ssl_force_https");
  EXPECT_EQ(writes[0]["title"], "Modify domain bob.test");
  EXPECT_THAT(Queue(), HasSubstr("value=httpd"));

  // The certificate routes need the feature; the state does not.
  Reply self = Post(std::string(kBase) + "/self-signed", bob_, {{"key_type", "ec256"}});
  EXPECT_EQ(self.code, 400);
  EXPECT_EQ(self.ErrorMessage(), "SSL is not enabled for this account");
  EXPECT_EQ(Get(kBase, bob_).code, 200);
  // Another account's domain stays out of reach whatever its case.
  Reply other = Post("/api/user/ssl/BOB.TEST/force-https", alice_, {{"force", true}});
  EXPECT_EQ(other.code, 404);
  EXPECT_EQ(other.ErrorMessage(), "domain not found");
}

}  // namespace
}  // namespace zorvik::domains
