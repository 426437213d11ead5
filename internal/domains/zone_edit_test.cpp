/*
 * Tests both halves of record editing against a real zone file in a temporary directory. The
 * fixture points the path settings at its own named.conf and at a script standing in for rndc, so
 * sets can be applied for real, and named-checkzone then judges the file that results. Tests that
 * call ApplyAndCheck change the zone on disk, and later steps of the same test start from that
 * changed zone; the others only inspect the planned text, title or error. The request side needs
 * no fixture, as it returns tasks without reading a zone.
 */
#include "internal/domains/zone_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "internal/da/changeset.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/domains/zone.h"
#include "internal/domains/zone_write.h"
#include "testing/exec.h"
#include "testing/tempdir.h"

namespace zorvik::domains {
namespace {

using std::chrono::system_clock;

std::string UpperForTest(std::string s) {
  // The cast matters: toupper is undefined for negative char values other than EOF.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The layout carries the edge cases: the SOA spans lines with its serial on the third, the apex NS
// owners are spelled both "@" and "BOB.TEST.", the TXT line under www inherits its owner, and ftp
// holds a CNAME. Changing a line here affects the expected texts and messages below.
constexpr char kZone[] =
    "$TTL 3600\n"
    "@\tIN\tSOA\tns1.bob.test.\thostmaster.bob.test. (\n"
    "\t\t2020010105 ; serial\n"
    "\t\t3600 600 1209600 300 )\n"
    "@\t3600\tIN\tNS\tns1.bob.test.\n"
    "BOB.TEST.\t3600\tIN\tNS\tns2.bob.test.\n"
    "ns1\t3600\tIN\tA\t192.0.2.1\n"
    "ns2\t3600\tIN\tA\t192.0.2.2\n"
    "www\t3600\tIN\tA\t192.0.2.10\n"
    "\t3600\tIN\tTXT\t\"inherited\"\n"
    "mail\t3600\tIN\tA\t192.0.2.20\n"
    "@\t3600\tIN\tMX\t10 mail\n"
    "ftp\t3600\tIN\tCNAME\twww\n";

// A zone directory, named.conf registering bob.test and a fake rndc that
// records its arguments; the zone owner is numeric (root and group 1).
class ZoneEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    named_ = dir_.MkdirAll("named");
    // Mode 0640 differs from EditableZone's default of 0644, so a lost mode shows up in the tests.
    zone_ = dir_.WriteFile("named/bob.test.db", kZone, 0640);
    conf_ = dir_.WriteFile("named.conf.local",
                           "zone \"bob.test\" { type master; file \"" + zone_ + "\"; };\n");
    rndc_log_ = dir_.Path("rndc.log");
    std::string rndc =
        dir_.WriteFile("rndc", "#!/bin/sh\necho \"$@\" >> " + rndc_log_ + "\n", 0755);
    da::SetPathSetting("named_conf", conf_);
    da::SetPathSetting("zone_owner", "0:1");
    da::SetPathSetting("rndc_bin", rndc);
  }
  // The settings outlive the fixture object; without the reset, later tests in the process would
  // still use this test's paths.
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  // Applies the set and checks that BIND would load the zone as a primary.
  void ApplyAndCheck(const da::ChangeSet& set) {
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with its
    // next statement.
    ASSERT_EQ(set.Files.size(), 1u);
    ASSERT_EQ(set.Cmds.size(), 1u);
    da::Root root = da::Root::Open(dir_.Path("da"));
    auto out = da::Apply(root, platform::CancelToken(), set, dir_.Path("backups"));
    ASSERT_TRUE(out.ok()) << out.err->message();
    CheckZone();
  }
  void CheckZone() {
    // "-k fail" turns bad host names into a failing exit code, which makes this stricter than a
    // plain syntax check.
    auto r = testing::Exec({"/usr/bin/named-checkzone", "-q", "-k", "fail", "bob.test", zone_});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << testing::ReadFileOrEmpty(zone_);
  }
  std::string Text() { return testing::ReadFileOrEmpty(zone_); }

  testing::TempDir dir_;
  std::string named_, zone_, conf_, rndc_log_;
  // Taken once per test, so planned and expected serials agree even if midnight passes during the
  // run.
  system_clock::time_point now_ = system_clock::now();
};

// If the starting zone were already refused, every later check would fail for a reason unrelated
// to the edit.
TEST_F(ZoneEditTest, FixtureLoads) { CheckZone(); }

TEST_F(ZoneEditTest, AddEveryEditableTypeLoadsInBind) {
  struct {
    std::string type, name, value;
  } cases[] = {
      {"a", "new", "192.0.2.30"},
      {"AAAA", "new", "2001:db8::30"},
      {"MX", "@", "20 mail.bob.test."},
      {"CNAME", "alias", "www"},
      {"TXT", "_dmarc", "\"v=DMARC1; p=none\""},
      {"TXT", "plain", "unquoted; text (with) \"quotes\" and \\ backslash"},
      {"SPF", "@", "\"v=spf1 a -all\""},
      {"NS", "sub", "ns1.other.test."},
      {"SRV", "_sip._tcp", "10 5 5060 sip.bob.test."},
      {"CAA", "@", "0 issue \"letsencrypt.org; validationmethods=dns-01\""},
      {"TLSA", "_443._tcp", "3 1 1 0123456789abcdef0123456789abcdef"},
      {"PTR", "1", "host.other.test."},
      {"HTTPS", "@", "1 . alpn=\"h2,h3\" port=443 ipv4hint=192.0.2.1"},
      {"SVCB", "_dns", "1 dns.bob.test. alpn=dot key65000=x"},
  };
  // The cases build on each other, since every applied record stays in the file. The serial climbs
  // as well: the first edit moves 2020010105 to today's date followed by 01, and the fourteenth
  // ends at 14.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    auto set = ZoneAddRecord(named_, "bob.test", c.type, c.name, 0, c.value, now_);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    EXPECT_EQ(set->Title, "Add " + UpperForTest(c.type) + " " + c.name + " to bob.test");
    ApplyAndCheck(*set);
  }
  // The TTL passed was 0, so the 3600 comes from the zone's $TTL line.
  EXPECT_NE(Text().find("new\t3600\tIN\tA\t192.0.2.30\n"), std::string::npos);
  // The file keeps its mode and takes the configured owner.
  struct stat st;
  ASSERT_EQ(stat(zone_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Handing the file to 0:1 takes root privileges, so this test has to run as root.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 1u);
  EXPECT_NE(testing::ReadFileOrEmpty(rndc_log_).find("reload bob.test\n"), std::string::npos);
}

// The text is 308 bytes long, over the 255 a single quoted string may hold, so it must be split;
// its tail has a quote, a semicolon and a backslash, which would end the string, start a comment
// or escape the next character if written bare.
TEST_F(ZoneEditTest, TXTHoldsExactlyTheTextSent) {
  // The request side quotes; the processing side writes what was queued.
  std::string text = std::string(300, 'x') + "\"; \\ end";
  auto req = AddDNSRecord("bob.test", "txt", "t", text, 0).value();
  std::string queued = req.Tasks.at(0).Get("value");
  auto set = ZoneAddRecord(named_, "bob.test", "TXT", "t", 0, queued, now_).value();
  ApplyAndCheck(set);
  // "-D -o -" prints the zone as BIND parsed it, so the comparison does not rely on the panel's
  // own reader.
  auto r = testing::Exec({"/usr/bin/named-checkzone", "-q", "-k", "fail", "-D", "-o", "-",
                          "bob.test", zone_});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // BIND's own rendering of the record, unquoted and joined, is the text.
  auto line_at = r.out.find("t.bob.test.");
  ASSERT_NE(line_at, std::string::npos) << r.out;
  std::string line = r.out.substr(line_at, r.out.find('\n', line_at) - line_at);
  std::string joined;
  bool in = false;
  // Text outside quotes is skipped, which drops the blanks between chunks, and a backslash makes
  // the next character literal. That is enough here because the text is printable ASCII; a decimal
  // escape such as \009 would not be decoded.
  for (size_t i = line.find('"'); i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      in = !in;
    } else if (in && c == '\\') {
      joined += line[++i];
    } else if (in) {
      joined += c;
    }
  }
  EXPECT_EQ(joined, text);
}

TEST_F(ZoneEditTest, AddDuplicatesTTLsAndConflicts) {
  struct {
    std::string type, name, value;
    std::string title_or_err;
  } cases[] = {
      {"a", "WWW.BOB.TEST.", "192.0.2.10", "record already present"},
      {"MX", "@", "10   MAIL", "record already present"},
      {"TXT", "www", "\"INHERITED\"", ""},  // letter case counts in TXT
      {"CNAME", "www", "other.test.", "a CNAME record cannot share its name with other records"},
      {"CNAME", "@", "other.test.", "a CNAME record cannot share its name with other records"},
      {"A", "ftp", "192.0.2.1", "a CNAME record cannot share its name with other records"},
      {"TXT", "x", "\"a\" ; evil", "invalid TXT record"},
      {"SPF", "x", "\"a\nb\"", "invalid TXT record"},
      {"A", "www", "192.0.2.1\n@ IN NS evil.", "value is required"},
  };
  // Nothing is applied, so each case meets the same original zone. The TTL of 7200 differs from
  // the file's 3600, which shows that a duplicate is recognised whatever its TTL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.name);
    auto set = ZoneAddRecord(named_, "bob.test", c.type, c.name, 7200, c.value, now_);
    if (c.title_or_err == "record already present") {
      ASSERT_TRUE(set.has_value());
      EXPECT_TRUE(set->Empty());
      EXPECT_EQ(set->Title, c.title_or_err);
    } else if (c.title_or_err.empty()) {
      ASSERT_TRUE(set.has_value()) << set.error().message();
      EXPECT_FALSE(set->Empty());
    } else {
      EXPECT_EQ(set ? "" : set.error().message(), c.title_or_err);
    }
  }
  // ttl 0 takes $TTL; without $TTL, 14400.
  auto with = ZoneAddRecord(named_, "bob.test", "A", "t", 0, "192.0.2.5", now_).value();
  EXPECT_NE(with.Files[0].Data.find("t\t3600\tIN\tA\t192.0.2.5\n"), std::string::npos);
  // The first 10 characters are "$TTL 3600" and its line feed, so the zone starts at the SOA and
  // has no default TTL.
  dir_.WriteFile("named/bob.test.db", std::string(kZone).substr(10));
  auto without = ZoneAddRecord(named_, "bob.test", "A", "t", 0, "192.0.2.5", now_).value();
  EXPECT_NE(without.Files[0].Data.find("t\t14400\tIN\tA\t192.0.2.5\n"), std::string::npos);
}

TEST_F(ZoneEditTest, DeleteKeepsInheritedOwnersAndProtectsApexNS) {
  auto set = ZoneDeleteRecord(named_, "bob.test", "a", "www", "192.0.2.10", now_).value();
  EXPECT_EQ(set.Title, "Delete A www from bob.test");
  // The TXT line had no owner of its own; it must now begin with www, or it would fall to ns2, the
  // owner above it.
  EXPECT_NE(set.Files[0].Data.find("\nwww\t3600\tIN\tTXT\t\"inherited\"\n"), std::string::npos);
  ApplyAndCheck(set);
  EXPECT_EQ(LoadZone(named_, "bob.test").value().SOA->Serial, NextSerial(2020010105, now_));

  // Each spelling normalises to bob.test., so both NS records match; the message names ns1 because
  // it comes first in the file.
  for (std::string name : {"@", "bob.test.", "BOB.TEST."}) {
    auto r = ZoneDeleteRecord(named_, "bob.test", "NS", name, "*", now_);
    EXPECT_EQ(r ? "" : r.error().message(),
              "refusing to delete the apex NS record ns1.bob.test.")
        << name;
  }
  auto none = ZoneDeleteRecord(named_, "bob.test", "A", "www", " ", now_).value();
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Title, "nothing to delete");

  // The TXT line has carried its own www since the first delete, so this removes a record whose
  // owner was moved there.
  auto all = ZoneDeleteRecord(named_, "bob.test", "TXT", "www", "*", now_).value();
  ApplyAndCheck(all);
  EXPECT_EQ(Text().find("inherited"), std::string::npos);
}

TEST_F(ZoneEditTest, TouchSignedAndMissingZones) {
  auto set = ZoneTouch(named_, "bob.test", now_).value();
  EXPECT_EQ(set.Title, "Rewrite zone bob.test");
  EXPECT_EQ(set.Files[0].Why, "zone bob.test (new serial)");
  ApplyAndCheck(set);

  dir_.WriteFile("named.conf.local", "zone \"other.test\" { };\n");
  auto r = ZoneTouch(named_, "bob.test", now_);
  EXPECT_EQ(r ? "" : r.error().message(), "zone bob.test is not registered in " + conf_);
  // named.conf unreadable for another reason than absence: no test.
  da::SetPathSetting("named_conf", dir_.path());
  EXPECT_TRUE(ZoneTouch(named_, "bob.test", now_).has_value());

  // The reader's kNotFound must come through zoneForEdit and ZoneAddRecord unchanged, so callers
  // can still test for it.
  EXPECT_TRUE(ZoneAddRecord(named_, "none.test", "A", "a", 0, "192.0.2.1", now_)
                  .error()
                  .Is(kNotFound));
  // An empty file will do: the reader sets DNSSEC from the existence of the ".signed" file, not
  // its content.
  dir_.WriteFile("named/bob.test.db.signed", "");
  auto signed_zone = ZoneDeleteRecord(named_, "bob.test", "A", "ns1", "*", now_);
  EXPECT_EQ(signed_zone.error().message(),
            "zone is DNSSEC-signed; ZorvikPanel cannot re-sign zones yet");
}

TEST(RequestSideTest, TasksAndRefusals) {
  auto add = AddDNSRecord("bob.test", "txt", "www", "hello \"x\"", 300).value();
  EXPECT_EQ(add.Title, "Add TXT record www to bob.test");
  ASSERT_EQ(add.Tasks.size(), 1u);
  // The encoding lists the fields by name, not in the order they were given. The value hello "x"
  // is first quoted and escaped by quoteTXT, then form-encoded: quotes become %22, backslashes %5C
  // and the space a plus sign.
  EXPECT_TRUE(add.Files.empty());
  EXPECT_EQ(add.Tasks[0].Encode(),
            "action=dns&do=add&domain=bob.test&name=www&ttl=300&type=TXT&value=%22hello+%5C%22x%5C%22%22");
  auto no_ttl = AddDNSRecord("bob.test", "A", "www", "192.0.2.1", 0).value();
  EXPECT_FALSE(no_ttl.Tasks[0].Values.contains("ttl"));

  auto del = DeleteDNSRecord("bob.test", "ns", "sub", "*").value();
  EXPECT_EQ(del.Title, "Delete NS record sub from bob.test");
  EXPECT_EQ(del.Tasks[0].Encode(), "action=dns&do=delete&domain=bob.test&name=sub&type=NS&value=%2A");
  // A lone blank is neither empty nor a refused control character, so the request side queues it.
  EXPECT_TRUE(DeleteDNSRecord("bob.test", "A", "www", " ").has_value());
  // The semicolon is accepted because TXT skips the balance check; the MX case below, with a bare
  // semicolon, is refused.
  EXPECT_TRUE(DeleteDNSRecord("bob.test", "TXT", "www", "\"a;b\"").has_value());

  struct {
    std::string domain, type, name, value, err;
  } bad[] = {
      {"bad..test", "A", "www", "1", "invalid domain"},
      {"bob.test", "SPF", "www", "*", "record type SPF cannot be edited here"},
      {"bob.test", "A", "w w", "*", "invalid record name \"w w\""},
      {"bob.test", "A", "www", "", "value is required (use * for all)"},
      {"bob.test", "A", "www", "1\n", "value is required (use * for all)"},
      {"bob.test", "A", "www", std::string("1\0", 2), "value is required (use * for all)"},
      {"bob.test", "MX", "www", "10 a;b", "invalid MX value"},
  };
  // Each row passes the checks before the one it is meant to fail, so the table also pins their
  // order. The row with the NUL byte gives its length explicitly, since a plain literal would stop
  // at "1".
  for (const auto& c : bad) {
    auto r = DeleteDNSRecord(c.domain, c.type, c.name, c.value);
    EXPECT_EQ(r ? "" : r.error().message(), c.err) << c.value;
  }
  EXPECT_EQ(AddDNSRecord("bob.test", "A", "www", "192.0.2.1\r", 0).error().message(),
            "value is required");
}

}  // namespace
}  // namespace zorvik::domains
