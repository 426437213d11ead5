/*
 * Checks how a hosted domain's certificates are read, described and installed. Keys and
 * certificates are generated in memory, passed as PEM text through the parsing helpers, and the
 * parsed results are compared with fixed tables or with the openssl command. The state and install
 * tests work on a temporary SSLTree: LoadSSLState reads files from it, while InstallCertificate
 * returns a change set that most tests inspect without applying. The shared state is the key cache
 * in Key() and the process-wide da::LookupGID, which tests replace through GIDHook so that it is
 * put back when the scope ends.
 */
#include "internal/domains/ssl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/tasks.h"
#include "internal/domains/pem.h"
#include "internal/domains/ssl_test_util.h"
#include "testing/certs.h"

namespace zorvik::domains {
namespace {

using std::chrono::hours;
using testing::CertOptions;
using testing::KeyKind;
using testing::TestCert;
using testing::TestKey;

// Keys are slow to make: one of each kind for the whole binary.
const TestKey& Key(KeyKind kind) {
  // All five keys are built together on the first call, whichever kind is asked for, and live
  // until the program exits. The returned references can therefore be held by a test or used for
  // several certificates.
  static const TestKey rsa(KeyKind::kRSA2048), p256(KeyKind::kP256), p384(KeyKind::kP384),
      ed(KeyKind::kEd25519), x(KeyKind::kX25519);
  switch (kind) {
    case KeyKind::kRSA2048: return rsa;
    case KeyKind::kP256: return p256;
    case KeyKind::kP384: return p384;
    case KeyKind::kEd25519: return ed;
    case KeyKind::kX25519: return x;
  }
  // Reached only by a value outside the enumerators above; it gives the function a result on every
  // path.
  return rsa;
}

// The dns argument overwrites any dns_names already in the options, so set names through the
// argument. The other options pass through unchanged.
TestCert Cert(KeyKind kind, std::vector<std::string> dns, CertOptions o = {}) {
  o.dns_names = std::move(dns);
  // An empty common name takes the first DNS name. A test that needs a certificate with DNS names
  // and no CN, or that must control the CN exactly, has to construct TestCert directly.
  if (o.common_name.empty() && !o.dns_names.empty()) o.common_name = o.dns_names[0];
  return TestCert(Key(kind), o);
}

// Restores a process-wide look-up after a test replaced it.
class GIDHook {
 public:
  // The initialiser list runs before the body, so the old look-up is saved before it is
  // overwritten.
  explicit GIDHook(da::IdLookup replacement) : saved_(da::LookupGID) {
    da::LookupGID = std::move(replacement);
  }
  // Running in the destructor means the look-up is also restored when an ASSERT leaves the test
  // early.
  ~GIDHook() { da::LookupGID = saved_; }

 private:
  da::IdLookup saved_;
};

// Each row goes through ParsePrivateKey and must either parse or fail with exactly the given
// message. The same key appears in several encodings, so a failure points at the encoding and not
// at the key.
TEST(ParsePrivateKey, FormsAndRefusals) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // "" when the key must parse
  };
  const TestKey& rsa = Key(KeyKind::kRSA2048);
  const TestKey& p256 = Key(KeyKind::kP256);
  const std::string enc = "encrypted private keys are not supported; remove the passphrase first";
  const std::string cert = Cert(KeyKind::kP256, {"bob.test"}).PEM();
  // The row order inside a text matters: a certificate block ahead of the key is skipped, but the
  // first key block settles the result. An encrypted block followed by a plain one is refused, and
  // the parser does not go on to the usable key.
  const std::vector<Case> cases = {
      {"PKCS#1 RSA", rsa.TraditionalPEM(), ""},
      {"SEC 1 P-256", p256.TraditionalPEM(), ""},
      {"SEC 1 P-384", Key(KeyKind::kP384).TraditionalPEM(), ""},
      {"PKCS#8 RSA", rsa.PKCS8PEM(), ""},
      {"PKCS#8 P-256", p256.PKCS8PEM(), ""},
      {"PKCS#8 Ed25519", Key(KeyKind::kEd25519).PKCS8PEM(), ""},
      {"PKCS#8 after a certificate block", cert + p256.PKCS8PEM(), ""},
      {"X25519 cannot sign", Key(KeyKind::kX25519).PKCS8PEM(), "unsupported private key type"},
      {"encrypted PKCS#8", rsa.EncryptedPKCS8PEM("secret"), enc},
      {"legacy encrypted PEM", rsa.LegacyEncryptedPEM("secret"), enc},
      {"legacy encrypted EC PEM", p256.LegacyEncryptedPEM("secret"), enc},
      {"encrypted block first decides", rsa.EncryptedPKCS8PEM("secret") + rsa.PKCS8PEM(), enc},
      {"no key at all", cert, "no private key found"},
      {"empty", "", "no private key found"},
  };
  for (const Case& c : cases) {
    auto key = ParsePrivateKey(c.text);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the check fails, so error() is not called
      // on a key that parsed.
      EXPECT_TRUE(key.has_value()) << c.name << ": " << key.error().message();
    } else {
      // ASSERT and not EXPECT, because the next line reads error(), which needs a failed result.
      ASSERT_FALSE(key.has_value()) << c.name;
      EXPECT_EQ(key.error().message(), c.error) << c.name;
    }
  }
}

TEST(ParsePrivateKey, BrokenDERGivesTheLibraryTextWithoutKeyBytes) {
  // A real key cut short: the parse fails and the message carries none of it.
  std::string der = scanPEM(Key(KeyKind::kRSA2048).TraditionalPEM())[0].Bytes;
  // The PEM wrapping is rebuilt around half of the DER bytes. The block is still found and
  // decoded, so the failure comes from parsing the key structure and not from a damaged PEM frame.
  std::string cut = encodePEM("RSA PRIVATE KEY", der.substr(0, der.size() / 2));
  for (const std::string& text : {cut, encodePEM("EC PRIVATE KEY", "\x30\x03\x02\x01"),
                                  encodePEM("PRIVATE KEY", "junk")}) {
    auto key = ParsePrivateKey(text);
    ASSERT_FALSE(key.has_value());
    EXPECT_FALSE(key.error().message().empty());
    // The sample starts just after the header line, where the base64 body begins. Finding it in
    // the message would mean that key text had been copied into the error.
    std::string b64 = text.substr(text.find('\n') + 1, 20);
    EXPECT_EQ(key.error().message().find(b64), std::string::npos);
  }
}

// The first certificate block becomes Leaf and the later ones go to More in the order of the text.
// Plain text and a private key block between them are ignored.
TEST(ParseCertificate, LeafFurtherAndErrors) {
  auto chain = testing::MakeChain(Key(KeyKind::kRSA2048), {"bob.test"});
  // The intermediates are given as inter2, then inter1, and the checks below expect that same
  // order back.
  std::string text = "leading text\n" + chain.leaf->PEM() + Key(KeyKind::kP256).PKCS8PEM() +
                     chain.inter2->PEM() + "between\n" + chain.inter1->PEM();
  auto parsed = ParseCertificate(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->Leaf.PEM(), chain.leaf->PEM());
  ASSERT_EQ(parsed->More.size(), 2u);
  EXPECT_EQ(parsed->More[0].PEM(), chain.inter2->PEM());
  EXPECT_EQ(parsed->More[1].PEM(), chain.inter1->PEM());

  EXPECT_EQ(ParseCertificate(Key(KeyKind::kP256).PKCS8PEM()).error().message(),
            "no CERTIFICATE block found");
  // A valid leaf does not rescue the text: one undecodable certificate block after it makes the
  // whole parse fail.
  auto bad = ParseCertificate(chain.leaf->PEM() + encodePEM("CERTIFICATE", "\x30\x01"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("invalid certificate: ")) << bad.error().message();
}

// The key type and the signature name are worked out separately. The Ed25519 row shows it: its key
// type is reported as "unknown" while its signature algorithm still has a name.
TEST(CertInfo, KeyTypesAndSignatureNames) {
  struct Case {
    std::string name;
    KeyKind kind;
    CertOptions options;
    std::string key_type;
    std::string signature;
  };
  // The RSA rows use one key and differ in digest or padding, so KeyType must stay "RSA 2048"
  // while SignatureAlg changes. For ECDSA the curve appears in the key type and the digest in the
  // signature name.
  const std::vector<Case> cases = {
      {"RSA SHA-256", KeyKind::kRSA2048, {}, "RSA 2048", "SHA256-RSA"},
      {"RSA SHA-384", KeyKind::kRSA2048, {.digest = "sha384"}, "RSA 2048", "SHA384-RSA"},
      {"RSA-PSS", KeyKind::kRSA2048, {.rsa_pss = true}, "RSA 2048", "SHA256-RSAPSS"},
      {"P-256", KeyKind::kP256, {}, "ECDSA P-256", "ECDSA-SHA256"},
      {"P-384", KeyKind::kP384, {.digest = "sha384"}, "ECDSA P-384", "ECDSA-SHA384"},
      {"Ed25519", KeyKind::kEd25519, {}, "unknown", "Ed25519"},
  };
  for (const Case& c : cases) {
    CertInfo info = certInfo(ParseCertificate(Cert(c.kind, {"bob.test"}, c.options).PEM())->Leaf);
    EXPECT_EQ(info.KeyType, c.key_type) << c.name;
    EXPECT_EQ(info.SignatureAlg, c.signature) << c.name;
  }
}

// DaysLeft counts whole days and drops the fraction towards zero: 47 hours gives 1, and 30 hours
// past the end gives -1. At 20 hours past the end it is 0 although the certificate has expired, so
// callers need Expired and cannot judge by DaysLeft alone.
TEST(CertInfo, ValidityDays) {
  struct Case {
    std::string name;
    std::chrono::seconds not_after;
    int64_t days_left;
    bool expired;
  };
  const std::vector<Case> cases = {
      {"expired 30 hours ago", -hours(30), -1, true},
      {"expired 20 hours ago", -hours(20), 0, true},
      {"expires in 47 hours", hours(47), 1, false},
      {"expires in 90 days", hours(24 * 90), 89, false},  // a few seconds short of 90
  };
  for (const Case& c : cases) {
    // The start lies 100 days back so that it precedes the end even in the rows that have already
    // expired.
    auto leaf = ParseCertificate(
                    Cert(KeyKind::kP256, {"bob.test"},
                         {.not_before = -hours(24 * 100), .not_after = c.not_after})
                        .PEM())
                    ->Leaf;
    // Passing a clock two seconds ahead makes the result independent of how fast the test runs.
    // The last row then has just under 90 days left, which counts as 89.
    CertInfo info = certInfo(leaf, std::chrono::system_clock::now() + std::chrono::seconds(2));
    EXPECT_EQ(info.DaysLeft, c.days_left) << c.name;
    EXPECT_EQ(info.Expired, c.expired) << c.name;
  }
}

// The openssl command serves as an independent reference for names and fingerprint. The fixed
// expectations after the loop pin the exact text and the flags.
TEST(CertInfo, NamesSerialFingerprintAgreeWithOpenSSL) {
  if (!testing::HaveOpenSSL()) GTEST_SKIP() << "no openssl command";
  auto chain = testing::MakeChain(Key(KeyKind::kRSA2048), {"bob.test", "www.bob.test", "*.bob.test"});
  // A subject with UTF-8 and characters RFC 2253 escapes.
  TestCert odd(Key(KeyKind::kP256), {.common_name = "bob.test", .organization = "Café, \"Bob\" + Co",
                                     .dns_names = {"bob.test"}, .serial = 123456789012345});
  testing::TempDir dir;
  for (const TestCert* cert : {chain.leaf.get(), &odd}) {
    std::string path = dir.WriteFile("c.pem", cert->PEM());
    CertInfo info = certInfo(ParseCertificate(cert->PEM())->Leaf);
    // RFC2253 output would escape every byte above 127; -esc_msb switches that off, so the
    // accented letter is printed as UTF-8, the form that certInfo returns.
    auto subject = testing::RunOpenSSL({"x509", "-in", path, "-noout", "-subject", "-issuer",
                                        "-nameopt", "RFC2253,-esc_msb"});
    ASSERT_EQ(subject.exit_code, 0) << subject.out;
    EXPECT_EQ(subject.out, "subject=" + info.Subject + "\nissuer=" + info.Issuer + "\n");
    auto fp = testing::RunOpenSSL({"x509", "-in", path, "-noout", "-fingerprint", "-sha256"});
    EXPECT_EQ(fp.out, "sha256 Fingerprint=" + info.Fingerprint + "\n");
    // SHA-256 has 32 bytes: 64 hex digits and 31 colons between the pairs make 95 characters.
    EXPECT_EQ(info.Fingerprint.size(), 95u);
  }
  CertInfo leaf = certInfo(ParseCertificate(chain.leaf->PEM())->Leaf);
  EXPECT_EQ(leaf.Subject, "CN=bob.test");
  // RFC 2253 writes the name parts in reverse order, so CN comes before O.
  EXPECT_EQ(leaf.Issuer, "CN=Test Intermediate R2,O=Let's Encrypt");
  EXPECT_TRUE(leaf.LetsEncrypt);
  EXPECT_FALSE(leaf.SelfSigned);
  EXPECT_EQ(leaf.Serial, "13");
  EXPECT_EQ(leaf.SANs, (std::vector<std::string>{"bob.test", "www.bob.test", "*.bob.test"}));
  CertInfo o = certInfo(ParseCertificate(odd.PEM())->Leaf);
  // Without the C++ escapes the organisation reads Café\, \"Bob\" \+ Co: the comma, the quotes and
  // the plus sign each get one backslash, since they would otherwise be read as syntax.
  EXPECT_EQ(o.Subject, "CN=bob.test,O=Café\\, \\\"Bob\\\" \\+ Co");
  // The serial is decimal text and equals the number passed in the options.
  EXPECT_EQ(o.Serial, "123456789012345");
  EXPECT_TRUE(o.SelfSigned);
  EXPECT_FALSE(o.LetsEncrypt);
}

TEST(CertCoversDomain, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> dns;
    std::string cn;
    bool covers;
  };
  const std::vector<Case> cases = {
      {"exact name", {"bob.test"}, "", true},
      {"only the www name", {"www.bob.test"}, "", true},
      {"wildcard only", {"*.bob.test"}, "", true},
      {"letter case ignored", {"BOB.Test"}, "", true},
      {"other names", {"alice.test", "www.alice.test"}, "", false},
      {"CN only, no SAN", {}, "bob.test", false},
      {"partial wildcard", {"w*.bob.test"}, "", false},
      {"wildcard of the parent", {"*.test"}, "", false},
      {"deeper name only", {"mail.bob.test"}, "", false},
  };
  for (const Case& c : cases) {
    // TestCert is built directly because Cert() would fill an empty common name from the DNS names
    // and blur the CN rows.
    TestCert cert(Key(KeyKind::kP256), {.common_name = c.cn, .dns_names = c.dns});
    EXPECT_EQ(certCoversDomain(ParseCertificate(cert.PEM())->Leaf, "bob.test"), c.covers) << c.name;
  }
}

// The comparison is on the public key, so both encodings of the P-256 key match the leaf. A key of
// another curve or another algorithm gives false and not an error.
TEST(PublicKeysMatch, SameAndOtherKey) {
  auto leaf = ParseCertificate(Cert(KeyKind::kP256, {"bob.test"}).PEM())->Leaf;
  EXPECT_TRUE(publicKeysMatch(leaf, *ParsePrivateKey(Key(KeyKind::kP256).TraditionalPEM())));
  EXPECT_TRUE(publicKeysMatch(leaf, *ParsePrivateKey(Key(KeyKind::kP256).PKCS8PEM())));
  EXPECT_FALSE(publicKeysMatch(leaf, *ParsePrivateKey(Key(KeyKind::kP384).PKCS8PEM())));
  EXPECT_FALSE(publicKeysMatch(leaf, *ParsePrivateKey(Key(KeyKind::kRSA2048).PKCS8PEM())));
}

TEST(TailFile, Table) {
  testing::TempDir dir;
  std::string big;
  // Roughly 160 KB of numbered lines, so the tail has to be found in a file too big for a single
  // small read.
  for (int i = 1; i <= 5000; ++i) big += "line " + std::to_string(i) + " of the ACME client log\n";
  std::string big_tail;
  // The last 60 of 5000 lines start at 5000 - 60 + 1 = 4941. Line feeds go between the lines only,
  // since tailFile returns no final one.
  for (int i = 4941; i <= 5000; ++i)
    big_tail += (i > 4941 ? "\n" : "") + ("line " + std::to_string(i) + " of the ACME client log");
  struct Case {
    std::string name;
    std::string content;
    int n;
    std::string want;
  };
  // Line feeds at the end are removed before lines are counted: "a\nb\n\n\n" with n = 1 gives "b"
  // and not an empty line. Blank lines further in do count, so "a\n\nb\n" with n = 2 gives "\nb".
  const std::vector<Case> cases = {
      {"fewer lines than asked", "a\nb\n", 60, "a\nb"},
      {"last lines", "a\nb\nc\nd\n", 2, "c\nd"},
      {"trailing line feeds removed", "a\nb\n\n\n", 1, "b"},
      {"no final line feed", "a\nb", 1, "b"},
      {"empty lines inside kept", "a\n\nb\n", 2, "\nb"},
      {"empty file", "", 60, ""},
      {"larger than one read", big, 60, big_tail},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tailFile(dir.WriteFile("log", c.content), c.n), c.want) << c.name;
  EXPECT_EQ(tailFile(dir.Path("missing"), 60), "");
  EXPECT_EQ(tailFile(dir.path(), 60), "");  // a directory
  // Opening a FIFO for reading normally blocks until a writer appears. An implementation that
  // opened it that way would hang here instead of failing.
  std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(tailFile(fifo, 60), "");  // answers at once, no writer needed
}

// The owner is numeric "uid:gid" text. The uid comes from the users directory, and the gid from
// the group "access" or, when that look-up fails, from the directory itself.
TEST(CertOwner, GroupAccessPresentAndAbsent) {
  SSLTree t;
  struct stat st;
  ASSERT_EQ(::stat(t.root_.Data("users").c_str(), &st), 0);
  {
    // Only "access" resolves. Asking for any other group would fail and bring the directory's own
    // gid into the result.
    GIDHook hook([](std::string_view name) -> Result<int64_t> {
      if (name == "access") return 4242;
      return Fail(Error("group: unknown group"));
    });
    EXPECT_EQ(certOwner(t.root_), fmt::format("{}:4242", st.st_uid));
  }
  {
    // The hook above went out of scope with its block, so this one saves and later restores the
    // real look-up.
    GIDHook hook([](std::string_view) -> Result<int64_t> { return Fail(Error("no group")); });
    EXPECT_EQ(certOwner(t.root_), fmt::format("{}:{}", st.st_uid, st.st_gid));
  }
  // Nothing exists at this path, so there is no directory to take an owner from, and the result is
  // an empty string.
  da::Root missing = da::Root::Open(t.dir_.Path("nothing"));
  EXPECT_EQ(certOwner(missing), "");
}

TEST(SSLHostnames, DomainSubdomainsPointers) {
  da::Domain d;
  d.Name = "bob.test";
  const std::vector<std::string> six = {"bob.test",      "www.bob.test", "mail.bob.test",
                                        "ftp.bob.test",  "pop.bob.test", "smtp.bob.test"};
  // The comparison covers order as well: the bare domain first, then its fixed prefixes.
  EXPECT_EQ(sslHostnames(d), six);
  // The subdomain and the pointer each add a bare and a www name, so the list grows from 6 to 6 +
  // 2 + 2 = 10, with the subdomain ahead of the pointer.
  d.Subdomains = {"shop"};
  d.Pointers = {{"bob.example", true}};
  auto ten = sslHostnames(d);
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(ten.begin() + 6, ten.end()),
            (std::vector<std::string>{"shop.bob.test", "www.shop.bob.test", "bob.example",
                                      "www.bob.example"}));
}

// A domain with no certificate files still loads. The exact key list also proves that the optional
// entries cert, cert_error and csr_info are left out when there is nothing to report.
TEST(LoadSSLState, BareDomain) {
  SSLTree t;
  auto s = LoadSSLState(t.root_, t.bob_, "bob.test");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // ordered_json keeps insertion order, which the key check below relies on; plain nlohmann::json
  // would sort the keys.
  nlohmann::ordered_json j = *s;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain", "ssl_enabled", "force_ssl", "has_cert",
                                            "has_key", "has_chain", "has_csr", "key_matches",
                                            "created", "acme_enabled", "acme_provider",
                                            "acme_key_type", "acme_skip_dns_names",
                                            "acme_prefer_wildcard", "hostnames", "acme_log"}));
  // With no creation time recorded, the date is written as this zero value and not as null or a
  // missing key.
  EXPECT_EQ(j["created"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["acme_provider"], "letsencrypt");
  EXPECT_EQ(j["acme_key_type"], "ec256");
  // An empty list must serialise as [] and not as null.
  EXPECT_EQ(j["acme_skip_dns_names"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["hostnames"].size(), 6u);
  EXPECT_EQ(j["acme_log"], "");

  // The name must match one of the account's domains exactly, including letter case, so BOB.test
  // is not found. A name such as ../x fails the syntax check with its own message.
  EXPECT_TRUE(LoadSSLState(t.root_, t.bob_, "alice.test").error().Is(kNotFound));
  EXPECT_TRUE(LoadSSLState(t.root_, t.bob_, "BOB.test").error().Is(kNotFound));
  EXPECT_EQ(LoadSSLState(t.root_, t.bob_, "../x").error().message(), "invalid domain \"../x\"");
}

TEST(LoadSSLState, InstalledPairPendingRequestAndSettings) {
  SSLTree t;
  auto chain = testing::MakeChain(Key(KeyKind::kRSA2048), {"bob.test", "www.bob.test"});
  // Both "ON" and "yes" switch a setting on. The skip list is split at commas, trimmed and freed
  // of blank items, so " ftp.bob.test, ,pop.bob.test" yields two names.
  t.Write("bob.test.conf",
          "domain=bob.test\nssl=ON\nforce_ssl=yes\nacme_enabled=yes\nacme_provider=\n"
          "acme_key_type=rsa4096\nacme_skip_dns_names= ftp.bob.test, ,pop.bob.test\n"
          "acme_prefer_wildcard=yes\n");
  t.Write("bob.test.cert", chain.leaf->PEM());
  t.Write("bob.test.key", Key(KeyKind::kRSA2048).TraditionalPEM());
  // An empty .cacert still sets HasChain below, unlike a blank .cert or .key, which counts as
  // absent.
  t.Write("bob.test.cacert", "");
  t.Write("bob.test.csr", "x");
  t.Write("bob.test.cert.creation_time", "1700000000\n");
  t.Write("bob.test.csr_info", "NAME=bob.test\nC=\nemailAddress=\n");
  std::string log;
  // The state keeps the last 60 log lines: of steps 1 to 100 it returns 41 to 100, without the
  // final line feed.
  for (int i = 1; i <= 100; ++i) log += "step " + std::to_string(i) + "\n";
  t.dir_.WriteFile("da/data/users/bob/domains/acme_provider_cert_logs/bob.test.log", log);

  SSLState s = *LoadSSLState(t.root_, t.bob_, "bob.test");
  EXPECT_TRUE(s.SSLEnabled);
  EXPECT_TRUE(s.ForceSSL);
  EXPECT_TRUE(s.HasCert && s.HasKey && s.HasChain && s.HasCSR);
  ASSERT_TRUE(s.Cert.has_value());
  EXPECT_TRUE(s.KeyMatches);
  EXPECT_EQ(s.Cert->Issuer, "CN=Test Intermediate R2,O=Let's Encrypt");
  EXPECT_EQ(s.Created, da::Date(std::chrono::system_clock::from_time_t(1700000000)));
  EXPECT_TRUE(s.ACMEEnabled);
  EXPECT_EQ(s.ACMEProvider, "");  // present and empty stays empty
  EXPECT_EQ(s.ACMEKeyType, "rsa4096");
  EXPECT_EQ(s.ACMESkipNames, (std::vector<std::string>{"ftp.bob.test", "pop.bob.test"}));
  EXPECT_TRUE(s.ACMEWildcard);
  EXPECT_TRUE(s.ACMELog.starts_with("step 41\n"));
  EXPECT_TRUE(s.ACMELog.ends_with("\nstep 100"));
  // Keys with empty values are kept. std::map sorts by byte value, so the upper-case names come
  // before emailAddress.
  EXPECT_EQ(s.CSRInfo, (std::map<std::string, std::string>{
                           {"C", ""}, {"NAME", "bob.test"}, {"emailAddress", ""}}));
  nlohmann::ordered_json j = s;
  EXPECT_TRUE(j.contains("cert"));
  EXPECT_FALSE(j.contains("cert_error"));
  EXPECT_EQ(j["csr_info"]["NAME"], "bob.test");
  EXPECT_EQ(j["cert"].begin().key(), "subject");

  // Another key: the pair no longer matches.
  t.Write("bob.test.key", Key(KeyKind::kP256).PKCS8PEM());
  // The state is read again from disk here; s above is a snapshot that still describes the old
  // pair.
  EXPECT_FALSE(LoadSSLState(t.root_, t.bob_, "bob.test")->KeyMatches);
}

// Damaged files must not make the load fail. HasCert and HasKey say that the file holds non-blank
// text, not that it parses, and a parse failure goes into CertError.
TEST(LoadSSLState, BrokenFilesOnlyChangeTheFlags) {
  struct Case {
    std::string name;
    std::string cert, key, creation;
    bool has_cert, has_key;
    std::string cert_error;
  };
  const std::string key = Key(KeyKind::kP256).PKCS8PEM();
  // The creation texts "", "0" and "abc" cover an empty, a zero and a non-numeric time; each must
  // leave Created unset.
  const std::vector<Case> cases = {
      {"a key in .cert", key, "", "", true, false, "no CERTIFICATE block found"},
      {"blank files", " \n", "\n\n", "0", false, false, ""},
      {"broken certificate", encodePEM("CERTIFICATE", "\x30\x00"), "garbage", "abc", true, true,
       "invalid certificate: "},
  };
  for (const Case& c : cases) {
    SSLTree t;
    t.Write("bob.test.cert", c.cert);
    t.Write("bob.test.key", c.key);
    t.Write("bob.test.cert.creation_time", c.creation);
    auto s = LoadSSLState(t.root_, t.bob_, "bob.test");
    ASSERT_TRUE(s.has_value()) << c.name;
    EXPECT_EQ(s->HasCert, c.has_cert) << c.name;
    EXPECT_EQ(s->HasKey, c.has_key) << c.name;
    EXPECT_TRUE(s->CertError.starts_with(c.cert_error)) << c.name << ": " << s->CertError;
    // starts_with("") is true for any text, so this line is what requires CertError to be empty in
    // the row that expects none.
    EXPECT_EQ(s->CertError.empty(), c.cert_error.empty()) << c.name;
    EXPECT_FALSE(s->Cert.has_value()) << c.name;
    EXPECT_FALSE(s->KeyMatches) << c.name;
    EXPECT_FALSE(s->Created.has_value()) << c.name;
  }
}

// The texts come back as stored, with no parsing: "C" and "K" are not PEM. The chain file does not
// exist and yields an empty string instead of an error.
TEST(SSLFiles, TextsAndMissingFiles) {
  SSLTree t;
  t.Write("bob.test.cert", "C");
  t.Write("bob.test.key", "K");
  t.Write("bob.test.csr", "R");
  auto f = SSLFiles(t.root_, t.bob_, "bob.test");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->Cert, "C");
  EXPECT_EQ(f->Key, "K");
  EXPECT_EQ(f->Chain, "");
  EXPECT_EQ(f->CSR, "R");
  EXPECT_TRUE(SSLFiles(t.root_, t.bob_, "alice.test").error().Is(kNotFound));
}

// --- installing ----------------------------------------------------------------

const da::FileChange* FindFile(const da::ChangeSet& set, const std::string& suffix) {
  // Matching on the whole file name from the slash keeps ".cert" from finding ".cert.combined".
  // The pointer refers into set.Files and is valid only while that list is unchanged; it is null
  // when no entry matches, so dereferencing it assumes that the change exists.
  for (const da::FileChange& f : set.Files)
    if (f.Path.ends_with("/bob.test" + suffix)) return &f;
  return nullptr;
}

TEST(InstallCertificate, LeafWithTwoIntermediatesIsSplit) {
  SSLTree t;
  const TestKey& key = Key(KeyKind::kRSA2048);
  auto chain = testing::MakeChain(key, {"bob.test", "www.bob.test"});
  std::string text = chain.leaf->PEM() + chain.inter2->PEM() + chain.inter1->PEM();
  // A chain argument of blanks counts as none given, which is what lets the extra certificates in
  // the certificate text be split off.
  auto set = InstallCertificate(t.root_, t.bob_, "bob.test", text, key.TraditionalPEM(), "  \n");
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(set->Title, "Install certificate for bob.test");
  std::vector<std::string> order;
  for (const da::FileChange& f : set->Files)
    order.push_back(f.Path.substr(f.Path.rfind('/') + 1) + (f.Delete ? " (delete)" : ""));
  // The order of the changes is part of the check: the certificate files come first and the domain
  // settings that switch SSL on come last.
  EXPECT_EQ(order, (std::vector<std::string>{"bob.test.cert", "bob.test.key", "bob.test.cacert",
                                             "bob.test.cert.combined",
                                             "bob.test.cert.creation_time", "bob.test.conf"}));
  // The leaf alone goes to .cert and the intermediates to .cacert, while .cert.combined holds leaf
  // and chain together.
  EXPECT_EQ(FindFile(*set, ".cert")->Data, chain.leaf->PEM());
  EXPECT_EQ(FindFile(*set, ".cacert")->Data, chain.inter2->PEM() + chain.inter1->PEM());
  EXPECT_EQ(FindFile(*set, ".cert.combined")->Data, text);
  EXPECT_TRUE(FindFile(*set, ".key")->Secret);
  EXPECT_EQ(FindFile(*set, ".key")->Mode, 0640u);
  EXPECT_EQ(FindFile(*set, ".conf")->Why, "enable ssl for the domain");
  ASSERT_EQ(set->Tasks.size(), 1u);
  EXPECT_EQ(set->Tasks[0].Encode(), "action=rewrite&user=bob&value=httpd");

  // The preview shows the key's kind and size only.
  for (const da::PreviewItem& item : set->Preview()) {
    if (item.Target.ends_with(".key")) {
      EXPECT_EQ(item.Diff, "");
      EXPECT_TRUE(item.New);
      EXPECT_GT(item.Size, 0);
    }
    // Checked for every item, so key text cannot reach the preview through another file's diff
    // either.
    EXPECT_EQ(item.Diff.find("PRIVATE KEY"), std::string::npos) << item.Target;
  }
}

TEST(InstallCertificate, SeparateChainAndWindowsLineEnds) {
  SSLTree t;
  t.Write("bob.test.conf", "domain=bob.test\nssl=ON\nacme_enabled=yes\n");
  const TestKey& key = Key(KeyKind::kP256);
  auto chain = testing::MakeChain(key, {"bob.test"});
  // Imitates text pasted from Windows: every line feed becomes CR LF and two blank lines follow.
  // The expected data below has plain line feeds and a single one at the end, so both must be
  // normalised.
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out + "\r\n\r\n";
  };
  // Two certificates in the certificate text and a separate chain: as given.
  std::string cert_text = crlf(chain.leaf->PEM() + chain.inter2->PEM());
  std::string chain_text = crlf(chain.inter1->PEM());
  // Because a separate chain is given, the second certificate stays in .cert, in contrast to the
  // split in the previous test.
  auto set = InstallCertificate(t.root_, t.bob_, "bob.test", cert_text, crlf(key.PKCS8PEM()),
                                chain_text);
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(FindFile(*set, ".cert")->Data, chain.leaf->PEM() + chain.inter2->PEM());
  EXPECT_EQ(FindFile(*set, ".key")->Data, key.PKCS8PEM());
  EXPECT_EQ(FindFile(*set, ".cacert")->Data, chain.inter1->PEM());
  EXPECT_EQ(FindFile(*set, ".cert.combined")->Data,
            chain.leaf->PEM() + chain.inter2->PEM() + chain.inter1->PEM());
  // SSL is already on in this tree, so the settings change only because ACME renewal was active
  // and must not replace the custom certificate.
  EXPECT_EQ(FindFile(*set, ".conf")->Why,
            "stop ACME auto-renewal (a custom certificate was installed)");
  EXPECT_NE(FindFile(*set, ".conf")->Data.find("acme_enabled=no\n"), std::string::npos);
}

TEST(InstallCertificate, NoChainDeletesCacertAndSettingsStayWhenAlreadyOn) {
  SSLTree t;
  t.Write("bob.test.conf", "domain=bob.test\nssl=ON\n");
  // The certificate ended 30 hours ago and names just the wildcard. Neither stops the
  // installation.
  auto set = InstallCertificate(t.root_, t.bob_, "bob.test",
                                Cert(KeyKind::kEd25519, {"*.bob.test"},
                                     {.not_before = -hours(100), .not_after = -hours(30)})
                                    .PEM(),
                                Key(KeyKind::kEd25519).PKCS8PEM(), "");
  ASSERT_TRUE(set.has_value()) << set.error().message();  // expired is accepted
  EXPECT_TRUE(FindFile(*set, ".cacert")->Delete);
  EXPECT_EQ(FindFile(*set, ".cacert")->Why, "no CA chain supplied");
  EXPECT_EQ(FindFile(*set, ".conf"), nullptr);
  // Five changes: .cert, .key, the .cacert deletion, .cert.combined and .cert.creation_time. SSL
  // is on and ACME is not enabled, so .conf needs no change, yet the web server rewrite is still
  // queued.
  EXPECT_EQ(set->Files.size(), 5u);
  EXPECT_EQ(set->Tasks.size(), 1u);
}

TEST(InstallCertificate, Refusals) {
  const TestKey& rsa = Key(KeyKind::kRSA2048);
  const std::string good = Cert(KeyKind::kRSA2048, {"bob.test"}).PEM();
  const std::string key = rsa.TraditionalPEM();
  struct Case {
    std::string name;
    std::string cert, key, chain;
    std::string error;  // a prefix of the message
    bool feature = true;
  };
  // The row "escape in the key" passes key text as the certificate too, yet the expected error
  // names the control character and not the absent certificate. The scan for control characters
  // therefore has to run before any parsing. The NUL row needs the explicit length 1, as a plain
  // literal would end at the NUL and add nothing.
  const std::vector<Case> cases = {
      {"feature off", good, key, "", "SSL is not enabled for this account", false},
      {"mismatched key", good, Key(KeyKind::kP256).PKCS8PEM(), "",
       "the private key does not match the certificate"},
      {"other names", Cert(KeyKind::kRSA2048, {"alice.test", "www.alice.test"}).PEM(), key, "",
       "the certificate is not issued for bob.test (names: alice.test, www.alice.test)"},
      {"CN only", TestCert(rsa, {.common_name = "bob.test"}).PEM(), key, "",
       "the certificate is not issued for bob.test (names: )"},
      {"partial wildcard", Cert(KeyKind::kRSA2048, {"b*.test"}).PEM(), key, "",
       "the certificate is not issued for bob.test (names: b*.test)"},
      {"encrypted key", good, rsa.EncryptedPKCS8PEM("pw"), "",
       "private key: encrypted private keys are not supported; remove the passphrase first"},
      {"legacy encrypted key", good, rsa.LegacyEncryptedPEM("pw"), "",
       "private key: encrypted private keys are not supported; remove the passphrase first"},
      {"X25519 key", good, Key(KeyKind::kX25519).PKCS8PEM(), "",
       "private key: unsupported private key type"},
      {"no key", good, "", "", "private key: no private key found"},
      {"broken certificate PEM", "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n",
       key, "", "invalid certificate: "},
      {"no certificate", "hello", key, "", "no CERTIFICATE block found"},
      {"broken chain", good, key, "not a chain", "CA chain: no CERTIFICATE block found"},
      {"NUL in the certificate", good + std::string("\0", 1), key, "",
       "certificate holds a control character"},
      {"escape in the key", key, "\x1b[2J" + key, "", "private key holds a control character"},
      {"control byte in the chain", good, key, "x\x01", "CA chain holds a control character"},
  };
  for (const Case& c : cases) {
    SSLTree t;
    // The rows get a fresh tree each, so switching the feature off for one account does not carry
    // over to the next row.
    if (!c.feature) t.bob_.Features = {{"ssl", false}};
    auto set = InstallCertificate(t.root_, t.bob_, "bob.test", c.cert, c.key, c.chain);
    ASSERT_FALSE(set.has_value()) << c.name;
    EXPECT_TRUE(set.error().message().starts_with(c.error)) << c.name << ": " << set.error().message();
    // No refusal may quote the submitted key, whichever input caused it.
    EXPECT_EQ(set.error().message().find("PRIVATE KEY"), std::string::npos) << c.name;
  }
  SSLTree t;
  // The certificate is not issued for carol.test either, so getting kNotFound shows that the
  // domain is looked up before the names are compared.
  EXPECT_TRUE(InstallCertificate(t.root_, t.bob_, "carol.test", good, key, "").error().Is(kNotFound));
}

// Applied as root on a temporary tree: modes and numeric owners.
TEST(InstallCertificate, AppliedModesAndOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set owners";
  SSLTree t;
  // These ids differ from each other and from root's, so the table below can tell where each owner
  // came from. certOwner takes the uid 1234 from this directory.
  ASSERT_EQ(::chown(t.root_.Data("users").c_str(), 1234, 5678), 0);
  GIDHook hook([](std::string_view name) -> Result<int64_t> {
    if (name == "access") return 4321;
    return Fail(Error("group: unknown group"));
  });
  const TestKey& key = Key(KeyKind::kRSA2048);
  auto chain = testing::MakeChain(key, {"bob.test"});
  // An existing chain file makes the apply step replace old content and not just create a file.
  t.Write("bob.test.cacert", "old chain");
  auto set = InstallCertificate(t.root_, t.bob_, "bob.test",
                                chain.leaf->PEM() + chain.inter2->PEM() + chain.inter1->PEM(),
                                key.TraditionalPEM(), "");
  ASSERT_TRUE(set.has_value()) << set.error().message();
  auto out = da::Apply(t.root_, platform::CancelToken(), *set, t.dir_.Path("backups"));
  ASSERT_TRUE(out.ok()) << out.err->message();
  struct Want {
    std::string suffix;
    mode_t mode;
    uid_t uid;
    gid_t gid;
  };
  // The certificate files and the key get group 4321 from the hooked look-up. The creation time
  // file gets 5678, the directory's own group, so the two must not be merged into one owner.
  for (const Want& w : std::vector<Want>{{".cert", 0644, 1234, 4321},
                                         {".key", 0640, 1234, 4321},
                                         {".cacert", 0644, 1234, 4321},
                                         {".cert.combined", 0644, 1234, 4321},
                                         {".cert.creation_time", 0644, 1234, 5678},
                                         {".conf", 0600, 0, 0}}) {
    struct stat st;
    ASSERT_EQ(::stat(t.Path("bob.test" + w.suffix).c_str(), &st), 0) << w.suffix;
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.suffix;
    EXPECT_EQ(st.st_uid, w.uid) << w.suffix;
    EXPECT_EQ(st.st_gid, w.gid) << w.suffix;
  }
  EXPECT_EQ(t.Read("bob.test.cacert"), chain.inter2->PEM() + chain.inter1->PEM());
  int64_t created = std::stoll(t.Read("bob.test.cert.creation_time"));
  // The stored time is in seconds since the epoch; the 60 second margin allows for a slow run.
  EXPECT_NEAR(created, std::time(nullptr), 60);
  EXPECT_NE(testing::ReadFileOrEmpty(t.root_.TaskQueue()).find("value=httpd"), std::string::npos);
  // Loading the state from the applied files closes the circle: what the installer wrote must be
  // read back as a matching pair with SSL on and a chain present.
  SSLState s = *LoadSSLState(t.root_, t.bob_, "bob.test");
  EXPECT_TRUE(s.KeyMatches && s.SSLEnabled && s.HasChain);
}

}  // namespace
}  // namespace zorvik::domains
