/*
 * Checks the zone code from reading to writing: parsing text into records, loading files,
 * validating and quoting values, comparing names in a normal form, and raising SOA serials.
 * Parsing tests feed literal zone text and compare whole records, line numbers included.
 * Validation and error tests run tables in which an empty error text means success. The serial
 * tests run once per time zone, because the date part of a serial follows local time, and their
 * fixture changes the TZ variable of the whole process.
 */
#include "internal/domains/zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/tempdir.h"

namespace zorvik::domains {
namespace {

using std::chrono::system_clock;

// A failed parse is reported but does not stop the test, so the zone read so far is still
// returned.
Zone Parse(std::string_view text) {
  Zone z;
  EXPECT_TRUE(parseZone(z, text).has_value());
  return z;
}

// Each line of the text exercises one rule of the reader, and the line numbers expected below
// count from 1 and include skipped lines. Adding or removing a line in the middle shifts the last
// number of each later record.
TEST(ParseZoneTest, ReadsRecordsOwnersTTLsAndDirectives) {
  Zone z = Parse(
      "$TTL 3600\n"
      "@ IN SOA ns1.bob.test. hostmaster.bob.test. 2024010101 3600 600 1209600 300\n"
      "www 3600 IN A 192.0.2.2\n"
      "   IN A 192.0.2.1\n"                    // inherits www, no TTL
      "www 1h IN A 192.0.2.9\n"                // the type field is 1H: no record
      "123 IN A 192.0.2.3\n"                   // 123 is the TTL, the owner is www
      "loc IN LOC 52 22 23.000 N 4 53 32.000 E -2.00m 0.00m 10000m 10m\n"
      "\tIN TXT \"a   b\" \"c;d\" ; comment\n"  // LOC is ignored: still www
      "  $TTL 60\n"                            // indented: not a directive
      "$ttl 60\n"                              // lower case: skipped
      "odd IN TXT \"x ; y\n"                   // an odd quote keeps ; in
      "\n");
  // Still 3600, which shows that neither the indented "$TTL 60" nor the lower-case "$ttl 60" took
  // effect.
  EXPECT_EQ(z.DefaultTTL, 3600);
  ASSERT_TRUE(z.SOA);
  EXPECT_EQ(*z.SOA, (SOARecord{"ns1.bob.test.", "hostmaster.bob.test.", 2024010101, 3600, 600,
                               1209600, 300}));
  // A TTL of 0 means the line gave none; the default of 3600 is not filled in. The run of spaces
  // in "a   b" shrinks to one, because the value is rebuilt from its fields, while the ";" inside
  // quotes survives.
  std::vector<DNSRecord> want = {
      {"www", 3600, "A", "192.0.2.2", 3},
      {"www", 0, "A", "192.0.2.1", 4},
      {"www", 123, "A", "192.0.2.3", 6},
      {"www", 0, "TXT", "\"a b\" \"c;d\"", 8},
      {"odd", 0, "TXT", "\"x ; y", 11},
  };
  EXPECT_EQ(z.Records, want);
}

// The comments between the numbers must be dropped before the fields are joined, or the words
// "serial" and "refresh" would be counted as SOA fields.
TEST(ParseZoneTest, MultiLineSOA) {
  Zone z = Parse(
      "@ IN SOA ns1.bob.test. hostmaster.bob.test. (\n"
      "  2024010105 ; serial\n"
      "  3600 ; refresh\n"
      "  600\n"
      "  1209600\n"
      "  300 ) ; minimum\n"
      "@ IN NS ns1.bob.test.\n");
  ASSERT_TRUE(z.SOA);
  EXPECT_EQ(z.SOA->Serial, 2024010105);
  EXPECT_EQ(z.SOA->Minimum, 300);
  // The NS line after the closing parenthesis is read as a normal record, so collecting ended on
  // the right line. The SOA itself is not in the record list.
  ASSERT_EQ(z.Records.size(), 1u);
  EXPECT_EQ(z.Records[0].Name, "@");

  // An SOA whose parenthesis never closes swallows the rest.
  Zone open = Parse("@ IN SOA ns1. host. ( 1 2 3\n4 5\nwww IN A 192.0.2.1\n");
  EXPECT_FALSE(open.SOA);
  EXPECT_TRUE(open.Records.empty());
  // Fewer than seven fields: no SOA.
  EXPECT_FALSE(Parse("@ IN SOA ns1. host. 1 2 3\n").SOA);
}

TEST(ParseZoneTest, EmptyFileHasEmptyRecordListAndLongLineStops) {
  Zone z = Parse("; nothing\n");
  // The conversion gives an empty array for no records, leaves out the key for a missing SOA, and
  // does not expose the raw text.
  nlohmann::ordered_json j = z;
  EXPECT_TRUE(j["records"].is_array());
  EXPECT_TRUE(j["records"].empty());
  EXPECT_FALSE(j.contains("soa"));
  EXPECT_FALSE(j.contains("Raw"));

  // The middle line has kMaxZoneLine characters plus its newline, one over the limit. Reading
  // stops there, so the record for "a" is kept and the one for "b" is never reached.
  std::string text = "a IN A 192.0.2.1\n" + std::string(kMaxZoneLine, 'x') + "\nb IN A 192.0.2.2\n";
  Zone partial;
  EXPECT_FALSE(parseZone(partial, text).has_value());
  ASSERT_EQ(partial.Records.size(), 1u);
}

// The steps build on one directory: first a bad name, then a missing file, then an unsigned zone,
// and last the same zone with a signed file beside it. Their order matters, since each file
// written stays for the later checks.
TEST(LoadZoneTest, PathsMissingFilesAndSignedZones) {
  testing::TempDir dir;
  EXPECT_EQ(LoadZone(dir.path(), "bad..domain").error().message(),
            "invalid domain \"bad..domain\"");
  EXPECT_TRUE(LoadZone(dir.path(), "bob.test").error().Is(kNotFound));
  dir.WriteFile("bob.test.db", "www IN A 192.0.2.1\n");
  // The file holds no SOA, and loading still succeeds.
  Zone z = LoadZone(dir.path(), "bob.test").value();
  EXPECT_EQ(z.File, dir.path() + "/bob.test.db");
  EXPECT_FALSE(z.DNSSEC);
  EXPECT_EQ(z.Raw, "www IN A 192.0.2.1\n");
  // An empty file is enough: its presence next to the zone file sets the DNSSEC flag.
  dir.WriteFile("bob.test.db.signed", "");
  EXPECT_TRUE(LoadZone(dir.path(), "bob.test").value().DNSSEC);
}

// One row of the validation table; the domain is the same for all rows and is passed in the loop.
struct RecordCase {
  std::string type, name, value;
  int64_t ttl;
  std::string err;  // "" for accepted
};

TEST(ValidateDNSRecordTest, Table) {
  const std::string long_label(63, 'a');
  // Three labels of 63, three dots and 60 more characters make 252, and ".bob.test" adds 9 for
  // 261. No label is over 63 and the relative name is under 253, so only the length of the
  // absolute name can cause the refusal.
  const std::string long_name = long_label + "." + long_label + "." + long_label + "." +
                                std::string(60, 'b');  // 261 characters with the domain
  // Several rows differ in one detail only. Spaces around an address are accepted, but a trailing
  // newline is refused instead of trimmed. An IPv4-mapped IPv6 address suits neither A nor AAAA.
  // The TTL 2147483648 is one above the largest signed 32-bit number. "@" is a valid target for NS
  // and CNAME but not for MX, and a target with "_" passes for CNAME but not for NS. The value
  // with a NUL byte needs its explicit length of 3, or the string would end after "a".
  const RecordCase cases[] = {
      {"a", "www", "192.0.2.1", 0, ""},
      {"A", "www", " 192.0.2.1 ", 3600, ""},
      {"A", "*.www", "192.0.2.1", 0, ""},
      {"A", "www", "::ffff:192.0.2.1", 0, "A record needs an IPv4 address"},
      {"A", "www", "2001:db8::1", 0, "A record needs an IPv4 address"},
      {"AAAA", "www", "2001:db8::1", 0, ""},
      {"AAAA", "www", "192.0.2.1", 0, "AAAA record needs an IPv6 address"},
      {"AAAA", "www", "::ffff:192.0.2.1", 0, "AAAA record needs an IPv6 address"},
      {"SOA", "@", "x", 0, "record type SOA cannot be edited here"},
      {"SPF", "@", "\"v=spf1\"", 0, "record type SPF cannot be edited here"},
      {"A", "", "192.0.2.1", 0, "invalid record name \"\""},
      {"A", "a b", "192.0.2.1", 0, "invalid record name \"a b\""},
      {"A", "_dmarc", "192.0.2.1", 0, "invalid record name \"_dmarc\""},
      {"MX", "_x", "10 mail", 0, "invalid record name \"_x\""},
      {"TXT", "_dmarc", "v=DMARC1", 0, ""},
      {"TXT", long_name, "x", 0, "invalid record name \"" + long_name + "\""},
      {"A", "www", "192.0.2.1", -1, "invalid ttl"},
      {"A", "www", "192.0.2.1", 2147483648, "invalid ttl"},
      {"A", "www", "   ", 0, "value is required"},
      {"A", "www", "192.0.2.1\n", 0, "value is required"},
      {"TXT", "www", "a\rb", 0, "value is required"},
      {"TXT", "www", std::string("a\0b", 3), 0, "value is required"},
      {"TXT", "www", "a\tb", 0, ""},
      {"MX", "@", "10 mail.bob.test.", 0, ""},
      {"MX", "@", "10", 0, "MX value must be \"<priority> <mail host>\""},
      {"MX", "@", "65536 mail", 0, "MX priority must be 0-65535"},
      {"MX", "@", "10 @", 0, "MX mail host is not a valid hostname"},
      {"MX", "@", "10 _mail", 0, "MX mail host is not a valid hostname"},
      {"MX", "@", "10 mail;x", 0, "MX mail host is not a valid hostname"},
      {"SRV", "_sip._tcp", "10 5 5060 sip.bob.test.", 0, ""},
      {"SRV", "_sip._tcp", "10 5 sip", 0,
       "SRV value must be \"<priority> <weight> <port> <target>\""},
      {"SRV", "_sip._tcp", "10 5 70000 sip", 0, "SRV priority/weight/port must be 0-65535"},
      {"SRV", "_sip._tcp", "10 5 5060 _sip", 0, "SRV target is not a valid hostname"},
      {"CAA", "@", "0 issue \"letsencrypt.org\"", 0, ""},
      {"CAA", "@", "0 iodef \"mailto:a@b.test; x\"", 0, ""},
      {"CAA", "@", "128 issuewild letsencrypt.org", 0, ""},
      {"CAA", "@", "0 issue", 0, "CAA value must be \"<flags> <tag> \\\"<value>\\\"\""},
      {"CAA", "@", "256 issue \"x\"", 0, "CAA value must be \"<flags> <tag> \\\"<value>\\\"\""},
      {"CAA", "@", "0 is-sue \"x\"", 0, "CAA value must be \"<flags> <tag> \\\"<value>\\\"\""},
      {"CAA", "@", "0 issue \"x\" \"y\"", 0, "CAA value must be \"<flags> <tag> \\\"<value>\\\"\""},
      {"CAA", "@", "0 issue \"x", 0, "CAA value must be \"<flags> <tag> \\\"<value>\\\"\""},
      {"CAA", "@", "0 issue x;y", 0, "CAA value must be \"<flags> <tag> \\\"<value>\\\"\""},
      {"TXT", "@", std::string(4096, 'x'), 0, ""},
      {"TXT", "@", std::string(4097, 'x'), 0, "TXT value too long"},
      {"TXT", "@", "\"ok\" \"two\"", 0, ""},
      {"TXT", "@", "\"open", 0, "invalid TXT record"},
      {"TXT", "@", "\"a\" ; rm", 0, "invalid TXT record"},
      {"NS", "sub", "@", 0, ""},
      {"NS", "sub", "ns1.other.test.", 0, ""},
      {"NS", "sub", "_ns.other.test.", 0, "NS record needs a hostname"},
      {"CNAME", "www", "@", 0, ""},
      {"CNAME", "www", "_target.bob.test.", 0, ""},
      {"CNAME", "www", "a b", 0, "CNAME record needs a hostname"},
      {"PTR", "1", "host.bob.test.", 0, ""},
      {"PTR", "1", "host(", 0, "PTR record needs a hostname"},
      {"TLSA", "_443._tcp", "3 1 1 0123456789abcdef", 0, ""},
      {"TLSA", "_443._tcp", "3 1 1 0123 4567", 0, ""},
      {"TLSA", "_443._tcp", "3 1 256 00", 0, "invalid TLSA value"},
      {"TLSA", "_443._tcp", "3 1 1 0g", 0, "invalid TLSA value"},
      {"TLSA", "_443._tcp", "3 1 1 abc", 0, "invalid TLSA value"},
      {"TLSA", "_443._tcp", "3 1 1 ab (", 0, "invalid TLSA value"},
      {"HTTPS", "@", "1 . alpn=\"h2,h3\" port=443 ipv4hint=192.0.2.1", 0, ""},
      {"HTTPS", "@", "0 svc.bob.test.", 0, ""},
      {"SVCB", "_dns", "1 dns.bob.test. alpn=dot key65000=x no-default-alpn", 0, ""},
      {"SVCB", "_dns", "1 dns.bob.test. ipv6hint=2001:db8::1,2001:db8::2", 0, ""},
      {"HTTPS", "@", "1 . port=x", 0, "invalid HTTPS value"},
      {"HTTPS", "@", "1 . bogus=1", 0, "invalid HTTPS value"},
      {"HTTPS", "@", "1 . port=1 port=2", 0, "invalid HTTPS value"},
      {"HTTPS", "@", "1 . no-default-alpn=1", 0, "invalid HTTPS value"},
      {"HTTPS", "@", "1 . alpn=h2;x", 0, "invalid HTTPS value"},
      {"SVCB", "@", "1 . alpn=\"h2", 0, "invalid SVCB value"},
      {"SVCB", "@", "x .", 0, "invalid SVCB value"},
  };
  for (const auto& c : cases) {
    auto r = ValidateDNSRecord(c.type, c.name, c.value, c.ttl, "bob.test");
    // For an expected error, an accepted record compares as "" with the error text, so the check
    // fails with a readable message instead of asking a success for its error. In the other branch
    // the error is read only when the check has failed, as gtest evaluates the streamed text only
    // then.
    if (c.err.empty())
      EXPECT_TRUE(r.has_value()) << c.type << " " << c.value << ": " << r.error().message();
    else
      EXPECT_EQ(r ? "" : r.error().message(), c.err) << c.type << " " << c.name << " " << c.value;
  }
}

TEST(QuoteTXTTest, EscapesAndChunks) {
  EXPECT_EQ(quoteTXT("v=spf1 -all"), "\"v=spf1 -all\"");
  // Text that is already quoted passes through unchanged and is not quoted a second time.
  EXPECT_EQ(quoteTXT("\"already\""), "\"already\"");
  // A quote and a backslash each gain a backslash in front.
  EXPECT_EQ(quoteTXT("say \"hi\" \\o/"), "\"say \\\"hi\\\" \\\\o/\"");
  EXPECT_EQ(quoteTXT(std::string(255, 'a')), "\"" + std::string(255, 'a') + "\"");
  // A chunk holds at most 255 bytes, so the 256th goes into a second string.
  EXPECT_EQ(quoteTXT(std::string(256, 'a')),
            "\"" + std::string(255, 'a') + "\" \"a\"");
  // 510 is exactly twice 255: two full chunks and no empty third one.
  EXPECT_EQ(quoteTXT(std::string(510, 'a')),
            "\"" + std::string(255, 'a') + "\" \"" + std::string(255, 'a') + "\"");
  // The 255th byte would be the backslash of an escape pair: the pair moves
  // to the next chunk whole.
  std::string v = std::string(254, 'a') + "\"b";
  EXPECT_EQ(quoteTXT(v), "\"" + std::string(254, 'a') + "\" \"\\\"b\"");
  // Whatever the text, the result is well-formed quoted strings.
  for (std::string s : {std::string(300, '\\'), "x" + std::string(300, '"'), std::string("a;b(c)")})
    EXPECT_TRUE(CheckQuotedTXT(quoteTXT(s)).has_value()) << s;
}

// Both lists probe the edges of the format: what may stand between strings, how escapes are read,
// and how long one string may be.
TEST(CheckQuotedTXTTest, WellFormedStringsOnly) {
  // An empty string is valid, a tab separates strings as well as a space does, and a backslash may
  // be followed by a quote or by three decimal digits. 255 bytes is the longest string allowed.
  for (std::string ok : std::vector<std::string>{"\"\"", "\"a\" \"b\"", "\"a\\\"b\"", "\"\\065\"", "\"x\"\t\"y\"",
                         "\"" + std::string(255, 'a') + "\""})
    EXPECT_TRUE(CheckQuotedTXT(ok).has_value()) << ok;
  // Strings that touch without white space are refused. In "\" the backslash takes the closing
  // quote, so the string stays open. A numeric escape needs three digits and a value of at most
  // 255, which rules out \1 and \256.
  for (std::string bad : std::vector<std::string>{"\"a", "\"a\"b", "\"a\"\"b\"", "\"a\" ;x", "\"\\\"", "\"\\1\"",
                          "\"\\256\"", "\"" + std::string(256, 'a') + "\"", "\"a\nb\""})
    EXPECT_FALSE(CheckQuotedTXT(bad).has_value()) << bad;
}

TEST(NormalFormsTest, OwnersValuesAndApex) {
  // Spaces are trimmed and both parts are lowered, so names that differ only in case compare
  // equal.
  EXPECT_EQ(fqdnName(" WWW ", "Bob.Test"), "www.bob.test.");
  EXPECT_EQ(fqdnName("@", "Bob.Test"), "bob.test.");
  EXPECT_EQ(fqdnName("", "bob.test"), "bob.test.");
  // The final dot marks the name as absolute, so the domain is not appended.
  EXPECT_EQ(fqdnName("Mail.Other.", "bob.test"), "mail.other.");
  EXPECT_EQ(normRdata("MX", " 10   Mail.Bob.Test. "), "10 mail.bob.test.");
  // TXT data keeps its case, unlike the mail host above, but runs of spaces still shrink to one.
  EXPECT_EQ(normRdata("TXT", "\"A  b\""), "\"A b\"");
  for (std::string apex : std::vector<std::string>{"@", "bob.test", "bob.test.", "BOB.TEST.", "."})
    EXPECT_TRUE(ProtectedDNSRecord({apex, 0, "NS", "ns1.", 1}, "bob.test")) << apex;
  // Protection needs both the NS type and the apex: here the owner is below the apex, and in the
  // next check the type is A.
  EXPECT_FALSE(ProtectedDNSRecord({"sub", 0, "NS", "ns1.", 1}, "bob.test"));
  EXPECT_FALSE(ProtectedDNSRecord({"@", 0, "A", "192.0.2.1", 1}, "bob.test"));
}

// Runs the body with TZ set, restoring it afterwards.
class SerialTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_tz_ = old != nullptr;
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // run.
    if (old) old_tz_ = old;
    setenv("TZ", GetParam(), 1);
    // Makes the C library read the new TZ before local time is computed.
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things, so had_tz_ decides whether to restore
    // the value or remove the variable.
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

// Built from sys_days, which counts in UTC, so the instant does not depend on the TZ the fixture
// has set.
system_clock::time_point UTC(int y, int m, int d, int h) {
  using namespace std::chrono;
  return sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}} +
         hours{h};
}

TEST_P(SerialTest, DateSerialsAndBumps) {
  // 2024-12-31 12:00 UTC is already 2025-01-01 in Kiritimati (UTC+14).
  auto now = UTC(2024, 12, 31, 12);
  // A serial is the local date followed by a two-digit counter that starts at 01.
  int64_t today = std::string(GetParam()) == "UTC" ? 2024123101 : 2025010101;
  EXPECT_EQ(zoneSerial(now), today);
  // A serial of today or later goes up by one: 2024123101 gives 2024123102, and 2024123150 gives
  // 2024123151. The third entry works out to today - 1, that is 2024123100, and yields 2024123101.
  // Older or tiny serials jump straight to the first serial of today.
  struct {
    int64_t old, want;
  } cases[] = {
      {today, today + 1},     {today + 49, today + 50}, {today - 100 + 99, today},
      {2019010101, today},    {1, today},
  };
  for (auto c : cases) EXPECT_EQ(NextSerial(c.old, now), c.want) << c.old;

  // The word "soa" also stands in comments and in a TXT value, and none of these may be taken for
  // the record.
  std::string zone = "; soa in a comment\nx IN TXT \"soa here\"\n"
                     "@ IN SOA ns1.bob.test. host.bob.test. (\n"
                     "  " + std::to_string(today) + " ; serial ; soa\n"
                     "  3600 600 1209600 300 )\n";
  auto b = BumpSOASerial(zone, now).value();
  EXPECT_EQ(b.old_serial, today);
  EXPECT_EQ(b.new_serial, today + 1);
  std::string want = zone;
  // Old and new serial both have ten digits, so this replaces the one serial and the comparison
  // proves that every other byte, comments and spacing included, is unchanged.
  want.replace(want.find(std::to_string(today)), 10, std::to_string(today + 1));
  EXPECT_EQ(b.text, want);
}

// Both zones see the same instant but a different date, so a serial taken from the UTC date would
// fail in the second run.
INSTANTIATE_TEST_SUITE_P(TimeZones, SerialTest,
                         ::testing::Values("UTC", "Pacific/Kiritimati"));

TEST(BumpSOASerialTest, Errors) {
  auto now = system_clock::now();
  // The rows separate no SOA at all, which includes one that is commented out, from an SOA that is
  // there but lacks fields or never closes its parenthesis. The last serial is the largest 64-bit
  // signed number, so adding one would overflow.
  struct {
    std::string text, err;
  } cases[] = {
      {"www IN A 192.0.2.1\n", "no SOA record found"},
      {"; SOA ns1. host. 1 2 3 4 5\n", "no SOA record found"},
      {"@ IN SOA ns1. host.\n", "SOA record is incomplete"},
      {"@ IN SOA ns1. host. ( 1 2\n", "SOA record is incomplete"},
      {"@ IN SOA ns1. host. abc 1 2 3 4\n", "SOA serial \"abc\" is not a number"},
      {"@ IN SOA ns1. host. 9223372036854775807 1 2 3 4\n",
       "SOA serial \"9223372036854775807\" cannot be raised"},
  };
  for (const auto& c : cases) {
    auto r = BumpSOASerial(c.text, now);
    EXPECT_EQ(r ? "" : r.error().message(), c.err) << c.text;
  }
}

}  // namespace
}  // namespace zorvik::domains
