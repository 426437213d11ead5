/*
 * Exercises key generation, subject rules, signing requests, self-signed certificates and ACME
 * requests against a temporary account tree. Plans are compared as change sets: the tests read
 * paths, data, modes and tasks from the returned set and never apply it. Generated PEM goes two
 * ways, through the project's own parsers and, where the openssl command exists, through that
 * command as an independent reader. Table-driven tests hold inputs next to the exact error text,
 * so a reworded message shows up here. The account's feature list and the domain's files are
 * changed between calls to show that a plan reads the current state.
 */
#include "internal/domains/ssl_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/da/kv.h"
#include "internal/domains/pem.h"
#include "internal/domains/ssl_test_util.h"
#include "testing/certs.h"

namespace zorvik::domains {
namespace {

// Finds the change for one file of bob.test by the end of its path, or null when there is none.
// The slash before the domain keeps a path such as "/notbob.test.cert" from matching, and ".cert"
// does not match "/bob.test.cacert". The pointer leads into set.Files, so it is usable only while
// that set lives and is unchanged.
const da::FileChange* FindFile(const da::ChangeSet& set, const std::string& suffix) {
  for (const da::FileChange& f : set.Files)
    if (f.Path.ends_with("/bob.test" + suffix)) return &f;
  return nullptr;
}

// Ties three views of one key together: the PEM block label, the parsed private key and the
// certificate made from it. The empty type must give the same result as "rsa2048".
TEST(GenerateKey, TypesAndBlocks) {
  struct Case {
    std::string spec;
    std::string block;
    std::string description;  // of a certificate for the key
  };
  const std::vector<Case> cases = {
      {"", "RSA PRIVATE KEY", "RSA 2048"},
      {"rsa2048", "RSA PRIVATE KEY", "RSA 2048"},
      {"ec256", "EC PRIVATE KEY", "ECDSA P-256"},
      {"ec384", "EC PRIVATE KEY", "ECDSA P-384"},
  };
  SSLTree t;
  for (const Case& c : cases) {
    auto key = generateKey(c.spec);
    // ASSERT leaves the whole test, not just this round, so the dereferences below never touch a
    // failed result.
    ASSERT_TRUE(key.has_value()) << c.spec;
    auto blocks = scanPEM(key->PEM);
    ASSERT_EQ(blocks.size(), 1u) << c.spec;
    EXPECT_EQ(blocks[0].Type, c.block) << c.spec;
    auto parsed = ParsePrivateKey(key->PEM);
    ASSERT_TRUE(parsed.has_value()) << c.spec;
    // keyDescription and publicKeysMatch take a certificate, so a self-signed one is planned
    // merely to carry the public key. The same key type text is passed again because the plan
    // checks it too.
    auto set = PlanSelfSigned(t.root_, t.bob_, "bob.test", c.spec, 30, {}, *key);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    auto leaf = ParseCertificate(FindFile(*set, ".cert")->Data)->Leaf;
    EXPECT_EQ(keyDescription(leaf), c.description) << c.spec;
    EXPECT_TRUE(publicKeysMatch(leaf, *parsed)) << c.spec;
  }
  // Types match exactly: a size that is not offered and a known type in upper case are both
  // refused, with the text quoted as given.
  EXPECT_EQ(generateKey("rsa1024").error().message(), "unknown key type \"rsa1024\"");
  EXPECT_EQ(generateKey("EC256").error().message(), "unknown key type \"EC256\"");
}

// Each failing row breaks a single rule, so the expected message does not depend on the order of
// the checks.
TEST(CSRSubject, Validate) {
  struct Case {
    std::string name;
    CSRSubject subject;
    std::string error;  // "" when valid
  };
  // The message names the domain handed to validate, so this text fits only the "bob.test" used in
  // the loop.
  const std::string cn_error = "common name must be bob.test or one of its hostnames";
  // "notbob.test" ends in the domain's letters but not in "." plus the domain, so it is refused.
  // The names with a line feed or a space do have the right ending and fail on their form instead.
  // A line feed matters in the other fields as well, since the values are later written one per
  // line to the .csr_info record. Of "*.*.bob.test" one "*." may be taken off, and what remains is
  // still no valid name.
  const std::vector<Case> cases = {
      {"empty subject", {}, ""},
      {"full subject",
       {.CommonName = "shop.bob.test", .Country = "NL", .State = "Noord-Holland",
        .City = "Amsterdam", .Organization = "Bob B.V.", .OrgUnit = "Web",
        .Email = "bob@bob.test", .AltNames = {"*.bob.test", "bob.example"}},
       ""},
      {"wildcard common name", {.CommonName = "*.bob.test"}, ""},
      {"other domain ending the same", {.CommonName = "notbob.test"}, cn_error},
      {"unrelated common name", {.CommonName = "alice.test"}, cn_error},
      {"line feed in common name", {.CommonName = "x\n.bob.test"}, cn_error},
      {"space in common name", {.CommonName = "a b.bob.test"}, cn_error},
      {"three-letter country", {.Country = "NLD"}, "country must be a 2-letter code"},
      {"comma in organization", {.Organization = "Bob, Inc"}, "invalid subject field \"Bob, Inc\""},
      {"slash in organization", {.Organization = "A/B"}, "invalid subject field \"A/B\""},
      {"equals in city", {.City = "a=b"}, "invalid subject field \"a=b\""},
      {"line feed in state", {.State = "a\nb"}, "invalid subject field \"a\\nb\""},
      {"129 characters", {.OrgUnit = std::string(129, 'x')},
       "invalid subject field \"" + std::string(129, 'x') + "\""},
      {"128 UTF-8 characters", {.OrgUnit = [] {
         // Each character takes two bytes, so 128 of them make 256 bytes. That this passes while
         // 129 one-byte letters fail shows that the limit counts characters, not bytes.
         std::string s;
         for (int i = 0; i < 128; ++i) s += "\xc3\xa9";
         return s;
       }()},
       ""},
      {"e-mail without @", {.Email = "bob"}, "invalid email address"},
      {"e-mail with a space", {.Email = "bob @bob.test"}, "invalid email address"},
      {"e-mail with a line feed", {.Email = "bob@bob.test\nX: y"}, "invalid email address"},
      {"e-mail with a tab", {.Email = "bob@\tbob.test"}, "invalid email address"},
      {"e-mail with DEL", {.Email = "bob@bob.test\x7f"}, "invalid email address"},
      {"bad alternative name", {.AltNames = {"bob.test", "-x.test"}},
       "invalid alternative name \"-x.test\""},
      {"double wildcard", {.AltNames = {"*.*.bob.test"}}, "invalid alternative name \"*.*.bob.test\""},
  };
  for (const Case& c : cases) {
    auto r = c.subject.validate("bob.test");
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a valid result. In the other branch an unexpected success becomes "", which differs from the
    // wanted message and is reported with the case name.
    if (c.error.empty())
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    else
      EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.name;
  }
}

TEST(CSRSubject, NameAndDNSNames) {
  CSRSubject empty;
  EXPECT_EQ(empty.dnsNames("bob.test"), (std::vector<std::string>{"bob.test", "www.bob.test"}));
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(empty.name("bob.test"), (Attrs{{"CN", "bob.test"}}));
  // The common name is a subdomain, repeated among the alternative names, and "zz.bob.test" is
  // listed twice.
  CSRSubject s{.CommonName = "shop.bob.test", .Country = "NL", .Organization = "Bob",
               .Email = "bob@bob.test",
               .AltNames = {"zz.bob.test", "*.bob.test", "shop.bob.test", "zz.bob.test"}};
  EXPECT_EQ(s.dnsNames("bob.test"),
            (std::vector<std::string>{"*.bob.test", "shop.bob.test", "zz.bob.test"}));
  // State, city and unit are skipped as empty, and the e-mail address is no part of the subject
  // even when given.
  EXPECT_EQ(s.name("bob.test"), (Attrs{{"C", "NL"}, {"O", "Bob"}, {"CN", "shop.bob.test"}}));
}

// Follows one request per key type from the change set to what openssl reads out of it. One tree
// serves the three rounds because no plan is applied, so the old key is still there each time.
TEST(CreateCSR, RequestVerifiesWithSubjectNamesAndRecord) {
  if (!testing::HaveOpenSSL()) GTEST_SKIP() << "no openssl command";
  SSLTree t;
  // Gives the plan an existing key to replace, so that the preview has old secret text it must
  // hold back.
  t.Write("bob.test.key", "old key");
  CSRSubject subject{.Country = "NL", .State = "NH", .City = "Amsterdam", .Organization = "Bob",
                     .OrgUnit = "Web", .Email = "bob@bob.test", .AltNames = {"*.bob.test"}};
  struct Case {
    std::string key_type;
    std::string key_block;
    std::string signature;  // as openssl req -text names it
  };
  for (const Case& c : std::vector<Case>{{"", "RSA PRIVATE KEY", "sha256WithRSAEncryption"},
                                         {"ec256", "EC PRIVATE KEY", "ecdsa-with-SHA256"},
                                         {"ec384", "EC PRIVATE KEY", "ecdsa-with-SHA384"}}) {
    auto plan = CreateCSR(t.root_, t.bob_, "bob.test", c.key_type, subject);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->Set.Title, "Create certificate request for bob.test");
    ASSERT_EQ(plan->Set.Files.size(), 3u);
    // The order is fixed as key, request, record, and the checks below index by it.
    const da::FileChange& key = plan->Set.Files[0];
    EXPECT_TRUE(key.Path.ends_with("/bob.test.key"));
    EXPECT_TRUE(key.Secret);
    EXPECT_EQ(key.Mode, 0640u);
    EXPECT_EQ(key.Why, "new private key (the CSR is bound to it)");
    EXPECT_EQ(scanPEM(key.Data)[0].Type, c.key_block);
    EXPECT_EQ(plan->Set.Files[1].Data, plan->CSR);
    EXPECT_EQ(plan->Set.Files[1].Mode, 0644u);
    EXPECT_EQ(plan->Set.Files[2].Why, "request subject");
    // key_type holds the text as the caller gave it: the first round expects "key_type=" and not
    // "rsa2048". NAME is the common name after the default, so it reads bob.test although the
    // subject left it empty.
    EXPECT_EQ(plan->Set.Files[2].Data,
              "NAME=bob.test\nC=NL\nST=NH\nL=Amsterdam\nO=Bob\nOU=Web\nemailAddress=bob@bob.test\n"
              "key_type=" + c.key_type + "\n");
    EXPECT_TRUE(plan->Set.Tasks.empty());
    // The preview replaces the old key without showing either text.
    for (const da::PreviewItem& item : plan->Set.Preview()) {
      EXPECT_EQ(item.Diff.find("PRIVATE KEY"), std::string::npos);
      EXPECT_EQ(item.Diff.find("old key"), std::string::npos);
    }

    std::string path = t.dir_.WriteFile("req.pem", plan->CSR);
    // A request is signed with its own key, so openssl can check the signature with the public key
    // inside the request.
    auto verify = testing::RunOpenSSL({"req", "-in", path, "-noout", "-verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out;
    // RFC2253 output lists the attributes in reverse of their encoded order, so C, encoded first,
    // is printed last.
    auto subj = testing::RunOpenSSL(
        {"req", "-in", path, "-noout", "-subject", "-nameopt", "RFC2253"});
    EXPECT_EQ(subj.out, "subject=CN=bob.test,OU=Web,O=Bob,L=Amsterdam,ST=NH,C=NL\n");
    auto text = testing::RunOpenSSL({"req", "-in", path, "-noout", "-text"});
    EXPECT_NE(text.out.find("DNS:*.bob.test, DNS:bob.test, DNS:www.bob.test, email:bob@bob.test"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(c.signature), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("emailAddress"), std::string::npos);  // not in the subject
  }
}

// The record keeps a line for each field even when it is empty, unlike the subject, where empty
// attributes are dropped. This test needs no openssl, so the record and the block type are covered
// without it.
TEST(CreateCSR, RecordWithEmptyFields) {
  SSLTree t;
  auto plan = CreateCSR(t.root_, t.bob_, "bob.test", "ec256", {.CommonName = "shop.bob.test"});
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->Set.Files[2].Data,
            "NAME=shop.bob.test\nC=\nST=\nL=\nO=\nOU=\nemailAddress=\nkey_type=ec256\n");
  auto blocks = scanPEM(plan->CSR);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Type, "CERTIFICATE REQUEST");
}

// Checks a self-signed certificate together with the settings and old files it replaces, for valid
// and out-of-range lifetimes.
TEST(CreateSelfSigned, VerifiesWithNamesValidityAndSerial) {
  if (!testing::HaveOpenSSL()) GTEST_SKIP() << "no openssl command";
  struct Case {
    std::string key_type;
    int64_t days;
    int64_t want_days;
    std::string signature;
  };
  // 0, -5 and 4000 lie outside 1..3650 and fall back to 365 rather than to the nearest bound. 1
  // and 3650 are the bounds themselves and are kept.
  const std::vector<Case> cases = {
      {"", 0, 365, "SHA256-RSA"},       {"ec256", -5, 365, "ECDSA-SHA256"},
      {"ec384", 4000, 365, "ECDSA-SHA384"}, {"ec256", 3650, 3650, "ECDSA-SHA256"},
      {"ec256", 1, 1, "ECDSA-SHA256"},
  };
  for (const Case& c : cases) {
    SSLTree t;
    // A chain left from an earlier certificate would not belong to the new one, so the plan has to
    // delete it.
    t.Write("bob.test.cacert", "old chain");
    // Both settings start at the opposite of what is wanted, so finding ssl=ON and acme_enabled=no
    // proves that the plan changed them.
    t.Write("bob.test.conf", "domain=bob.test\nssl=OFF\nacme_enabled=yes\n");
    CSRSubject subject{.Organization = "Bob", .Email = "bob@bob.test", .AltNames = {"shop.bob.test"}};
    // Taken before the certificate is made, so the start time below is compared with a small
    // tolerance.
    auto now = std::chrono::system_clock::now();
    auto set = CreateSelfSigned(t.root_, t.bob_, "bob.test", c.key_type, c.days, subject);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    EXPECT_EQ(set->Title, "Create self-signed certificate for bob.test");
    EXPECT_TRUE(FindFile(*set, ".cacert")->Delete);
    EXPECT_TRUE(FindFile(*set, ".key")->Secret);
    std::string conf = FindFile(*set, ".conf")->Data;
    EXPECT_NE(conf.find("ssl=ON\n"), std::string::npos);
    EXPECT_NE(conf.find("acme_enabled=no\n"), std::string::npos);
    ASSERT_EQ(set->Tasks.size(), 1u);

    std::string pem = FindFile(*set, ".cert")->Data;
    auto leaf = ParseCertificate(pem)->Leaf;
    CertInfo info = certInfo(leaf);
    EXPECT_EQ(info.Subject, "CN=bob.test,O=Bob");
    EXPECT_TRUE(info.SelfSigned);
    EXPECT_EQ(info.SANs, (std::vector<std::string>{"bob.test", "shop.bob.test", "www.bob.test"}));
    EXPECT_EQ(info.SignatureAlg, c.signature);
    // Only whole days count: a 365-day certificate has 364 full days left once a moment has
    // passed, and a 1-day one has 0.
    EXPECT_EQ(info.DaysLeft, c.want_days - 1) << c.days;  // a few seconds short of whole days
    // The start is set back one hour while the end still counts from now, which makes the span an
    // hour longer than the days asked for: 365 * 24 + 1 = 8761 hours.
    auto span = info.NotAfter - info.NotBefore;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(span).count(), c.want_days * 24 + 1);
    EXPECT_LE(std::chrono::abs(info.NotBefore - (now - std::chrono::hours(1))),
              std::chrono::seconds(5));
    EXPECT_TRUE(publicKeysMatch(leaf, *ParsePrivateKey(FindFile(*set, ".key")->Data)));

    std::string path = t.dir_.WriteFile("cert.pem", pem);
    // The certificate acts as its own trust anchor. openssl does not normally check the signature
    // of a self-signed anchor, so -check_ss_sig is needed for this to test the signature at all.
    auto verify = testing::RunOpenSSL(
        {"verify", "-check_ss_sig", "-x509_strict", "-CAfile", path, path});
    EXPECT_EQ(verify.exit_code, 0) << verify.out;
    auto ext = testing::RunOpenSSL({"x509", "-in", path, "-noout", "-ext",
                                    "keyUsage,extendedKeyUsage,basicConstraints,subjectAltName"});
    EXPECT_NE(ext.out.find("Digital Signature, Key Encipherment"), std::string::npos) << ext.out;
    EXPECT_NE(ext.out.find("TLS Web Server Authentication"), std::string::npos) << ext.out;
    EXPECT_NE(ext.out.find("CA:FALSE"), std::string::npos) << ext.out;
    // The subject has an e-mail address, but unlike a signing request the certificate must not
    // carry it.
    EXPECT_EQ(ext.out.find("email"), std::string::npos) << ext.out;
    auto version = testing::RunOpenSSL({"x509", "-in", path, "-noout", "-text"});
    EXPECT_NE(version.out.find("Version: 3 (0x2)"), std::string::npos);
    // The serial is below 2^127: at most 32 hexadecimal digits, the first below 8.
    auto serial = testing::RunOpenSSL({"x509", "-in", path, "-noout", "-serial"});
    ASSERT_TRUE(serial.out.starts_with("serial="));
    // Drops the 7 characters of "serial=" and the final line feed: "serial=0A\n" has 10
    // characters, so 10 - 8 = 2 remain, "0A".
    std::string hex = serial.out.substr(7, serial.out.size() - 8);
    EXPECT_LE(hex.size(), 32u) << hex;
    // 32 digits are 128 bits, so a first digit below 8 means the top bit is clear. A shorter
    // number is below the limit anyway.
    if (hex.size() == 32) {
      EXPECT_LT(hex[0], '8') << hex;
    }
  }
}

// Key, subject and days are the same in both plans, so a serial derived from them alone would
// repeat and fail here.
TEST(CreateSelfSigned, SerialsDiffer) {
  SSLTree t;
  auto key = generateKey("ec256");
  ASSERT_TRUE(key.has_value());
  // The plan and the parsed certificate are temporaries that live to the end of the statement.
  // That is long enough for FindFile's pointer, and the serial is held in a string of its own
  // afterwards.
  std::string a = certInfo(ParseCertificate(FindFile(*PlanSelfSigned(t.root_, t.bob_, "bob.test", "ec256",
                                                                      365, {}, *key), ".cert")->Data)->Leaf).Serial;
  std::string b = certInfo(ParseCertificate(FindFile(*PlanSelfSigned(t.root_, t.bob_, "bob.test", "ec256",
                                                                      365, {}, *key), ".cert")->Data)->Leaf).Serial;
  EXPECT_NE(a, b);
}

// Runs each refusal through the check and both one-call functions, which must pass the same
// message on unchanged.
TEST(CertRequests, RefusedBeforeAnyKeyIsMade) {
  struct Case {
    std::string name;
    std::string domain;
    std::string key_type;
    CSRSubject subject;
    bool feature;
    std::string error;
  };
  // Another account's domain gives the plain "not found", so the answer does not reveal that it
  // exists.
  const std::vector<Case> cases = {
      {"feature off", "bob.test", "", {}, false, "SSL is not enabled for this account"},
      {"another account's domain", "alice.test", "", {}, true, "not found"},
      {"bad subject", "bob.test", "", {.Country = "NLD"}, true, "country must be a 2-letter code"},
      {"unknown key type", "bob.test", "dsa", {}, true, "unknown key type \"dsa\""},
  };
  for (const Case& c : cases) {
    SSLTree t;
    // The ssl feature comes from the account's list, so an empty list turns it off for this tree
    // only.
    if (!c.feature) t.bob_.Features.clear();
    EXPECT_EQ(CheckCertRequest(t.root_, t.bob_, c.domain, c.key_type, c.subject).error().message(),
              c.error)
        << c.name;
    EXPECT_EQ(CreateCSR(t.root_, t.bob_, c.domain, c.key_type, c.subject).error().message(), c.error)
        << c.name;
    EXPECT_EQ(CreateSelfSigned(t.root_, t.bob_, c.domain, c.key_type, 30, c.subject).error().message(),
              c.error)
        << c.name;
  }
}

// A check that passed earlier does not vouch for a later plan: with the settings file gone, both
// plans must fail although the key is ready.
TEST(CertRequests, PlanLoadsTheDomainAgain) {
  SSLTree t;
  auto key = generateKey("ec256");
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(CheckCertRequest(t.root_, t.bob_, "bob.test", "ec256", {}).has_value());
  // The domain goes away between the check and the plan.
  ASSERT_EQ(::unlink(t.Path("bob.test.conf").c_str()), 0);
  EXPECT_TRUE(PlanCSR(t.root_, t.bob_, "bob.test", "ec256", {}, *key).error().Is(kNotFound));
  EXPECT_TRUE(PlanSelfSigned(t.root_, t.bob_, "bob.test", "ec256", 30, {}, *key).error().Is(kNotFound));
}

TEST(RequestACME, Choices) {
  // The hostnames the tree's bob.test is expected to have, the domain itself first. The skip cases
  // count against these six.
  const std::vector<std::string> six = {"bob.test",     "www.bob.test", "mail.bob.test",
                                        "ftp.bob.test", "pop.bob.test", "smtp.bob.test"};
  struct Case {
    std::string name;
    std::string conf_extra;
    ACMERequest request;
    bool global_dns_provider = false;
    std::string error;                                      // "" when planned
    // An empty list means that the case checks only the plan's title, file and task.
    std::vector<std::pair<std::string, std::string>> keys = {};  // in the written file; "-" absent
  };
  const std::string wild_error =
      "wildcard certificates need a DNS provider (ACME DNS settings) configured for this "
      "domain or globally";
  // Skipped names are counted as entries, so one name given six times is refused like all six
  // names, while five different ones pass. They are compared as written, hence the refusal of
  // "FTP.bob.test". A stored wildcard preference is removed when the request does not ask for it,
  // whereas an empty provider leaves the stored one alone. An ssl value of "on" already counts as
  // on and keeps its spelling.
  const std::vector<Case> cases = {
      {"defaults", "", {}, false, "",
       {{"acme_enabled", "yes"}, {"acme_key_type", "ec256"}, {"acme_provider", "-"},
        {"acme_skip_dns_names", "-"}, {"acme_prefer_wildcard", "-"}, {"ssl", "ON"}}},
      {"empty provider keeps the stored one", "acme_provider=zerossl\n", {.KeyType = "rsa4096"},
       false, "", {{"acme_provider", "zerossl"}, {"acme_key_type", "rsa4096"}}},
      {"provider and skip names", "acme_skip_dns_names=old\nacme_prefer_wildcard=yes\nssl=on\n",
       {.Provider = "letsencrypt-staging", .SkipNames = {"ftp.bob.test", "pop.bob.test"}}, false,
       "",
       {{"acme_provider", "letsencrypt-staging"}, {"acme_skip_dns_names", "ftp.bob.test,pop.bob.test"},
        {"acme_prefer_wildcard", "-"}, {"ssl", "on"}}},
      {"skipping five of six", "", {.SkipNames = {six.begin() + 1, six.end()}}, false, "", {}},
      {"skipping all six", "", {.SkipNames = six}, false, "at least one hostname must be included"},
      {"the same name six times", "",
       {.SkipNames = std::vector<std::string>(6, "ftp.bob.test")}, false,
       "at least one hostname must be included"},
      {"unknown skip name", "", {.SkipNames = {"FTP.bob.test"}}, false,
       "\"FTP.bob.test\" is not a hostname of bob.test"},
      {"bad key type", "", {.KeyType = "rsa1024"}, false, "invalid key type \"rsa1024\""},
      {"bad provider", "", {.Provider = "buypass"}, false, "invalid provider \"buypass\""},
      {"wildcard without a DNS provider", "", {.PreferWildcard = true}, false, wild_error},
      {"wildcard with the global DNS provider", "", {.PreferWildcard = true}, true, "",
       {{"acme_prefer_wildcard", "yes"}}},
  };
  for (const Case& c : cases) {
    SSLTree t;
    // The extra lines follow ssl=OFF, so the case that adds ssl=on has the key twice and expects
    // the later value to stand.
    t.Write("bob.test.conf", "domain=bob.test\nssl=OFF\n" + c.conf_extra);
    if (c.global_dns_provider) t.dir_.WriteFile("da/data/admin/dnsprovider.conf", "x=y\n");
    auto set = RequestACME(t.root_, t.bob_, "bob.test", c.request);
    if (!c.error.empty()) {
      EXPECT_EQ(set ? "" : set.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(set.has_value()) << c.name << ": " << set.error().message();
    EXPECT_EQ(set->Title, "Request Let's Encrypt certificate for bob.test");
    ASSERT_EQ(set->Files.size(), 1u);
    EXPECT_EQ(set->Files[0].Why, "ACME settings (acme_enabled, key type, provider, excluded names)");
    EXPECT_EQ(set->Files[0].Mode, 0600u);
    ASSERT_EQ(set->Tasks.size(), 1u);
    // The ACME work itself is left to a queued task; the plan only writes settings and this one
    // line.
    EXPECT_EQ(set->Tasks[0].Encode(), "action=rewrite&domain=bob.test&value=letsencrypt");
    auto kv = da::ParseKV(set->Files[0].Data);
    ASSERT_TRUE(kv.has_value());
    for (const auto& [k, v] : c.keys) {
      if (v == "-")
        EXPECT_FALSE(kv->Has(k)) << c.name << " " << k;
      else
        EXPECT_EQ(kv->Get(k), v) << c.name << " " << k;
    }
  }
}

// Covers the provider set for the domain alone, then a request that changes no setting.
TEST(RequestACME, DomainDNSProviderAndWritesUnchangedSettings) {
  SSLTree t;
  // The content is not even a key=value line, yet the wildcard request below is accepted.
  t.Write("bob.test.dnsprovider", "x\n");
  ASSERT_TRUE(RequestACME(t.root_, t.bob_, "bob.test", {.PreferWildcard = true}).has_value());
  // The keys are in ascending order and already have the values a default request sets, so the
  // planned file can be compared byte for byte with the one on disk.
  t.Write("bob.test.conf",
          "acme_enabled=yes\nacme_key_type=ec256\ndomain=bob.test\nssl=ON\n");
  auto set = RequestACME(t.root_, t.bob_, "bob.test", {});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->Files.size(), 1u);  // written even though nothing changed
  EXPECT_EQ(set->Files[0].Data, t.Read("bob.test.conf"));
  // The same request that just succeeded must now fail, with the feature as the only difference.
  t.bob_.Features.clear();
  EXPECT_EQ(RequestACME(t.root_, t.bob_, "bob.test", {}).error().message(),
            "SSL is not enabled for this account");
}

}  // namespace
}  // namespace zorvik::domains
