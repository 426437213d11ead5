// security.txt: parsing, judging, rendering, and the routes on the demo tree
// (the write as a real throwaway account).
#include "internal/domains/securitytxt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/da/idlookups_testutil.h"
#include "internal/domains/throwaway_testutil.h"
#include "testing/routetest.h"

namespace zorvik::domains {
namespace {

using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Turns a literal into the clock's type for the tests that need a "now" or an expiry. A text that
// does not parse marks the test failed but lets it run on with the epoch. The sum is counted in
// 64-bit nanoseconds, so the literals must stay below April 2262; a year such as 9999 would
// overflow here.
WallTime At(const std::string& rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  if (!t) return WallTime{};
  return WallTime(std::chrono::duration_cast<WallTime::duration>(
      std::chrono::seconds(t->unix_seconds) + std::chrono::nanoseconds(t->nanos)));
}

// Pins TZ for the test's life: the calendar additions use the local zone.
class ScopedTZ {
 public:
  // setenv changes the whole process, so an object of this class must be a local that outlives the
  // calls depending on the zone. tzset makes the C library take up the new value at once.
  explicit ScopedTZ(const char* tz) {
    // The old value is copied because the pointer from getenv may no longer hold after setenv.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    // A TZ that was absent is removed again rather than set to an empty string, which C libraries
    // read as UTC instead of the system's own zone.
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(RFC3339, ParsesOffsetsAndFractionsAndRefusesLooseForms) {
  auto t = ParseRFC3339("2026-03-01T10:20:30.250+05:30");
  ASSERT_TRUE(t);
  // The text comes back in its own offset, not in UTC, and .250 loses its trailing zero.
  EXPECT_EQ(t->JSON(), "2026-03-01T10:20:30.25+05:30");
  // 10:20:30 at +05:30 is 04:50:30 in UTC, so two spellings of one instant compare equal.
  EXPECT_EQ(t->Compare(At("2026-03-01T04:50:30.25Z")), 0);
  // The other time is 100 nanoseconds later, so equal whole seconds must fall through to a
  // comparison of the nanoseconds.
  EXPECT_LT(t->Compare(At("2026-03-01T04:50:30.2500001Z")), 0);
  // Years past the range of a nanosecond clock still read and compare.
  auto far = ParseRFC3339("9999-12-31T23:59:59.999999999-23:59");
  ASSERT_TRUE(far);
  // In UTC this instant is 23:58:59 on the first day of year 10000. Keeping the written offset is
  // what lets it print with a four-digit year.
  EXPECT_EQ(far->JSON(), "9999-12-31T23:59:59.999999999-23:59");
  // 2262 is close to the last year a 64-bit nanosecond clock can hold. Compare therefore has to
  // work on seconds and nanoseconds apart; turning the far time into a WallTime would overflow.
  EXPECT_GT(far->Compare(At("2262-01-01T00:00:00Z")), 0);
  // In UTC this falls on the last day of year 0, so Date must apply the offset before it works out
  // the day.
  EXPECT_EQ(ParseRFC3339("0001-01-01T00:00:00+01:00")->Date(), "0001-01-01");
  EXPECT_EQ(ParseRFC3339("2026-12-31T23:59:59Z")->JSON(), "2026-12-31T23:59:59Z");
  // A negative zero offset is accepted and stored as plain zero, so it prints as Z.
  EXPECT_EQ(ParseRFC3339("2026-01-02T03:04:05-00:00")->JSON(), "2026-01-02T03:04:05Z");
  // In order: no time, a blank for the T, a day February lacks, hour 24, no offset, a lower-case
  // t, text after the end, an offset without its colon, and nothing at all.
  for (const char* bad : {"2026-03-01", "2026-03-01 10:20:30Z", "2026-02-30T00:00:00Z",
                          "2026-03-01T24:00:00Z", "2026-03-01T10:20:30", "2026-03-01t10:20:30Z",
                          "2026-03-01T10:20:30Zx", "2026-03-01T10:20:30+0500", ""}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
  EXPECT_EQ(OffsetTime{}.JSON(), "0001-01-01T00:00:00Z");
}

TEST(ParseSecurityTxt, FieldNamesCommentsAndLastLineWins) {
  // The first line has a colon and would pass as a contact if the leading "#" were not looked at.
  // The third has blanks on both sides of its value, which must be trimmed, and the last names a
  // field the parser does not keep.
  SecurityTxt t = ParseSecurityTxt(
      "# Contact: mailto:hidden@x.test\r\n"
      "CONTACT: mailto:a@x.test\r\n"
      "contact:   https://x.test/report  \n"
      "no colon here\n"
      "Expires: 2027-01-01T00:00:00Z\n"
      "Policy: https://x.test/old\n"
      "policy: https://x.test/policy\n"
      "Preferred-Languages: en, fr-CA\n"
      "Encryption: https://x.test/key\n"
      "Canonical: https://x.test/.well-known/security.txt\n"
      "Acknowledgments: ignored\n");
  // Contact is the one field that gathers its lines, in file order; the two spellings of the name
  // feed the same list.
  EXPECT_THAT(t.Contact, ElementsAre("mailto:a@x.test", "https://x.test/report"));
  EXPECT_EQ(t.Expires.JSON(), "2027-01-01T00:00:00Z");
  EXPECT_EQ(t.Policy, "https://x.test/policy");
  EXPECT_EQ(t.Languages, "en, fr-CA");
  EXPECT_EQ(t.Encryption, "https://x.test/key");
  EXPECT_EQ(t.Canonical, "https://x.test/.well-known/security.txt");

  // A later Expires that is not RFC 3339 replaces a good one with no time.
  t = ParseSecurityTxt("Expires: 2027-01-01T00:00:00Z\nExpires: 2027-01-01\n");
  // The last line wins even when it is worse: falling back to the earlier date would call a file
  // good whose final Expires is unreadable.
  EXPECT_FALSE(t.Expires.set);

  // A line of 64 KiB or more ends the parse; what came before stays.
  t = ParseSecurityTxt("Contact: mailto:a@x.test\nX: " + std::string(65536, 'a') +
                       "\nContact: mailto:b@x.test\n");
  // The X line is 65539 bytes long, over the limit of 65535. The contact after it is lost, because
  // the parse stops there instead of skipping the line.
  EXPECT_THAT(t.Contact, ElementsAre("mailto:a@x.test"));

  // The assignment goes through to_json. ordered_json keeps the order of insertion, so the dump
  // can be compared as text.
  nlohmann::ordered_json j = ParseSecurityTxt("");
  // Contact stays an empty array and the unset time is still written, while the four empty strings
  // leave no key behind.
  EXPECT_EQ(j.dump(), R"({"contact":[],"expires":"0001-01-01T00:00:00Z"})");
}

TEST(RenderSecurityTxt, WritesTheFileInItsOrder) {
  // The blanks around the first contact and the languages must go, the bare address must gain
  // "mailto:" and the second contact must not gain it twice. The expiry 04:05:06.7 at +02:00
  // becomes 02:05:06Z, its fraction cut off, not rounded. The domain keeps its capital in
  // Canonical.
  auto text = RenderSecurityTxt(
      "Example.test",
      {" sec@example.test ", "mailto:a@example.test", "https://example.test/r", "tel:+1-555-0100"},
      At("2027-02-03T04:05:06.7+02:00"), " en, fr-CA ", "https://example.test/policy");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "# security.txt (RFC 9116) \xE2\x80\x94 written by ZorvikPanel\n"
            "Contact: mailto:sec@example.test\n"
            "Contact: mailto:a@example.test\n"
            "Contact: https://example.test/r\n"
            "Contact: tel:+1-555-0100\n"
            "Expires: 2027-02-03T02:05:06Z\n"
            "Preferred-Languages: en, fr-CA\n"
            "Policy: https://example.test/policy\n"
            "Canonical: https://Example.test/.well-known/security.txt\n");
  text = RenderSecurityTxt("x.test", {"a@x.test"}, At("2027-01-01T00:00:00Z"), "", "");
  ASSERT_TRUE(text);
  // With languages and policy empty their lines vanish altogether, so Canonical follows Expires
  // directly.
  EXPECT_THAT(*text, HasSubstr("Expires: 2027-01-01T00:00:00Z\nCanonical: "));
}

TEST(RenderSecurityTxt, RefusesBadValuesWithTheFieldsMessage) {
  const WallTime when = At("2027-01-01T00:00:00Z");
  struct Case {
    std::vector<std::string> contacts;
    std::string languages, policy, message;
  } cases[] = {
      {{}, "", "", "at least one contact is required"},
      {{"mailto:not an address"}, "", "", "invalid e-mail in mailto:not an address"},
      {{"mailto:"}, "", "", "invalid e-mail in mailto:"},
      {{"someone"}, "", "", "contact must be an e-mail address, mailto:, tel: or https:// URL"},
      {{"HTTPS://x.test"},
       "",
       "",
       "contact must be an e-mail address, mailto:, tel: or https:// URL"},
      {{"Security Team <sec@x.test>"}, "", "", "invalid contact"},
      {{"https://x.test/a b"}, "", "", "invalid contact"},
      {{"tel:+1\t555"}, "", "", "invalid contact"},
      {{"https://x.test/\x7f"}, "", "", "invalid contact"},
      {{"a@x.test"},
       "English",
       "",
       "preferred languages: language tags like en, he, fr-CA separated by commas"},
      {{"a@x.test"},
       "en,,fr",
       "",
       "preferred languages: language tags like en, he, fr-CA separated by commas"},
      {{"a@x.test"},
       "en,\tfr",
       "",
       "preferred languages: language tags like en, he, fr-CA separated by commas"},
      {{"a@x.test"}, "en", "http://x.test/policy", "policy must be an https:// URL"},
      {{"a@x.test"}, "en", "https://x.test/a b", "policy must be an https:// URL"},
      {{"a@x.test"}, "en", std::string("https://x.test/\0", 16), "policy must be an https:// URL"},
  };
  for (const Case& c : cases) {
    auto text = RenderSecurityTxt("x.test", c.contacts, when, c.languages, c.policy);
    // The assertion ends the test here, so error() is not asked of a result that holds text.
    ASSERT_FALSE(text) << c.message;
    EXPECT_EQ(text.error().message(), c.message);
  }
  // The counterpart to the refusals: a blank after the comma is allowed where a tab was not, and
  // an empty policy means none was given.
  EXPECT_TRUE(RenderSecurityTxt("x.test", {"a@x.test"}, when, "en-GB, he", ""));
}

TEST(ParseOneAddress, AddrSpecAndNameAddr) {
  // Covers a quoted local part with a blank in it, angle brackets with and without a name, and a
  // bracketed IP address as the domain.
  for (const char* ok : {"a@x.test", "first.last+tag@sub.x.test", "\"odd name\"@x.test",
                         "Team <a@x.test>", "<a@x.test>", "a@[192.0.2.1]"}) {
    EXPECT_TRUE(ParseOneAddress(ok)) << ok;
  }
  // The text must be exactly one address, so a list of two fails, as do empty labels between dots,
  // an unclosed bracket and a blank outside quotes.
  for (const char* bad : {"", "a", "a@", "@x.test", "a..b@x.test", "a@x..test",
                          "a@x.test, b@x.test", "Team <a@x.test", "a b@x.test"}) {
    EXPECT_FALSE(ParseOneAddress(bad)) << bad;
  }
}

// The states on bob's domain of the demo tree.
class SecurityTxtRouteTest : public httpapi::logintest::LoginTest {
 protected:
  // Spells the path out by hand instead of calling SecurityTxtPath, so the tests also check the
  // path the code builds. It does not lower-case the domain; pass it in lower case.
  std::string File(const std::string& user = "bob", const std::string& domain = "bob.test") {
    return dir_.Path("home/" + user + "/domains/" + domain +
                     "/public_html/.well-known/security.txt");
  }
  void Put(const std::string& content, const std::string& user = "bob",
           const std::string& domain = "bob.test") {
    dir_.WriteFile("home/" + user + "/domains/" + domain + "/public_html/.well-known/security.txt",
                   content, 0644);
  }
  // The demo accounts are no system accounts: their files are read as
  // 1003:1003.
  da::testutil::ScopedIdLookups ids_{1003, 1003};
};

TEST_F(SecurityTxtRouteTest, JudgesTheFileAtAGivenTime) {
  // The limit of a year and seven days is counted in the local calendar, so the rows exact to the
  // second need a fixed zone.
  ScopedTZ tz("UTC");
  const WallTime expires = At("2027-06-01T00:00:00Z");
  Put("Contact: mailto:sec@bob.test\nExpires: 2027-06-01T00:00:00Z\n");
  // One file is judged at four moments. From 2026-05-25 a year leads to 2027-05-25 and seven days
  // more to 2027-06-01, exactly the expiry, so there is no remark. One second earlier the limit
  // falls one second short of the expiry and the remark appears, though the state stays "valid".
  struct Case {
    WallTime now;
    std::string state, problem;
  } cases[] = {
      {expires - 24h * 200, "valid", ""},
      {At("2026-05-25T00:00:00Z"), "valid", ""},  // exactly a year and seven days ahead
      {At("2026-05-24T23:59:59Z"), "valid",
       "expires more than a year ahead (RFC 9116 recommends less)"},
      {expires + 1s, "expired", "expired on 2027-06-01"},
  };
  for (const Case& c : cases) {
    SecurityTxtStatus st = CheckSecurityTxt("bob", "bob.test", c.now);
    EXPECT_EQ(st.State, c.state) << c.problem;
    EXPECT_EQ(st.Problem, c.problem);
    // The parsed fields are handed back for an expired file as well.
    EXPECT_TRUE(st.File);
  }
  // The expiry date is the one of the file's own offset.
  Put("Contact: mailto:sec@bob.test\nExpires: 2027-06-01T02:00:00+05:00\n");
  // 02:00 at +05:00 is 21:00 UTC on May 31, so a date taken in UTC would be one day early.
  EXPECT_EQ(CheckSecurityTxt("bob", "bob.test", expires).Problem, "expired on 2027-06-01");
  Put("Contact: mailto:sec@bob.test\nExpires: 2027-06-01T23:00:00-05:00\n");
  // The opposite case: 23:00 at -05:00 is already June 2 in UTC, and the message must still say
  // June 1.
  EXPECT_EQ(CheckSecurityTxt("bob", "bob.test", At("2027-06-03T00:00:00Z")).Problem,
            "expired on 2027-06-01");

  Put("Expires: 2027-06-01T00:00:00Z\n");
  // A day before the expiry the date is in order, so the absent contact alone decides the state.
  SecurityTxtStatus st = CheckSecurityTxt("bob", "bob.test", expires - 24h);
  EXPECT_EQ(st.State, "invalid");
  EXPECT_EQ(st.Problem, "no Contact field");
  // The good date is followed by an unreadable one, which wipes it out in the parser; the file
  // then counts as having no expiry.
  Put("Contact: mailto:sec@bob.test\nExpires: 2027-06-01T00:00:00Z\nExpires: June 2027\n");
  st = CheckSecurityTxt("bob", "bob.test", expires - 24h);
  EXPECT_EQ(st.State, "invalid");
  EXPECT_EQ(st.Problem, "no valid Expires field (RFC 3339 date)");

  ASSERT_EQ(::unlink(File().c_str()), 0);
  st = CheckSecurityTxt("bob", "bob.test", expires);
  EXPECT_EQ(st.State, "missing");
  // An absent file is an ordinary state: it carries no problem text, but the path is still filled
  // in.
  EXPECT_EQ(st.Problem, "");
  EXPECT_FALSE(st.File);
  EXPECT_EQ(st.Path, File());
}

TEST_F(SecurityTxtRouteTest, ALinkOutOfTheHomeOrAnOversizedFileIsMissing) {
  ScopedTZ tz("UTC");
  // The target would be judged "valid" at the time used below, so a link that was followed would
  // show up as a wrong state.
  const std::string secret = dir_.WriteFile(
      "home/alice/secret.txt", "Contact: mailto:a@alice.test\nExpires: 2099-01-01T00:00:00Z\n");
  dir_.MkdirAll("home/bob/domains/bob.test/public_html/.well-known");
  ASSERT_EQ(::symlink(secret.c_str(), File().c_str()), 0);
  EXPECT_EQ(CheckSecurityTxt("bob", "bob.test", At("2098-01-01T00:00:00Z")).State, "missing");
  // The link is removed first so that the next Put makes a regular file in bob's folder.
  ASSERT_EQ(::unlink(File().c_str()), 0);
  // Both fields stand at the top, ahead of two MiB of filler. A reader that cut the file at its
  // cap would still find them and say "valid"; the file must be refused as a whole.
  Put("Contact: mailto:a@bob.test\nExpires: 2099-01-01T00:00:00Z\n" + std::string(2 << 20, '#'));
  EXPECT_EQ(CheckSecurityTxt("bob", "bob.test", At("2098-12-01T00:00:00Z")).State, "missing");
}

TEST_F(SecurityTxtRouteTest, ListsTheAccountsDomainsWithTheDefaultContact) {
  // The route judges by the real clock, so the expiry lies far in the past to keep the outcome the
  // same whenever the test runs.
  Put("Contact: mailto:sec@bob.test\nExpires: 2000-01-01T00:00:00Z\n");
  Reply r = Get("/api/user/security-txt", Session("bob", "user"));
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["default_contact"], "bob@bob.test");
  ASSERT_EQ(r.body["domains"].size(), 1u);
  const json& d = r.body["domains"][0];
  EXPECT_EQ(d["user"], "bob");
  EXPECT_EQ(d["domain"], "bob.test");
  EXPECT_EQ(d["state"], "expired");
  EXPECT_EQ(d["file"]["contact"], json::array({"mailto:sec@bob.test"}));

  r = Get("/api/user/security-txt", Session("alice", "user"));
  ASSERT_EQ(r.body["domains"].size(), 2u);
  EXPECT_EQ(r.body["domains"][0]["domain"], "alice.test");
  EXPECT_EQ(r.body["domains"][0]["state"], "missing");
  // Absent values are left out as keys, not sent as null or as an empty string.
  EXPECT_FALSE(r.body["domains"][0].contains("file"));
  EXPECT_FALSE(r.body["domains"][0].contains("problem"));
}

TEST_F(SecurityTxtRouteTest, ReportCoversTheAccountsBelowTheCaller) {
  Put("Contact: mailto:sec@bob.test\nExpires: 2000-01-01T00:00:00Z\n");
  Reply r = Get("/api/reseller/security-txt", Session("resel", "reseller"));
  ASSERT_EQ(r.code, 200) << r.text;
  std::vector<std::string> domains;
  for (const json& d : r.body["domains"]) {
    domains.push_back(d["domain"]);
    // The report leaves the parsed fields out, unlike the account's own list above.
    EXPECT_FALSE(d.contains("file"));
  }
  // The reseller's own domain is listed beside that of bob, the account it created.
  EXPECT_THAT(domains, ElementsAre("bob.test", "resel.test"));
  // States that no domain has are missing from the counts instead of standing there as zero.
  EXPECT_EQ(r.body["counts"], json({{"expired", 1}, {"missing", 1}}));

  r = Get("/api/reseller/security-txt", Session("admin", "admin"));
  ASSERT_EQ(r.code, 200);
  domains.clear();
  for (const json& d : r.body["domains"]) domains.push_back(d["domain"]);
  EXPECT_TRUE(std::is_sorted(domains.begin(), domains.end()));
  // A superset is asked for, so the demo tree may gain domains without breaking this test.
  EXPECT_THAT(domains,
              ::testing::IsSupersetOf({"alice.test", "alice-shop.test", "bob.test", "resel.test"}));

  EXPECT_EQ(Get("/api/reseller/security-txt", Session("bob", "user")).code, 403);

  // A reseller without accounts or domains: an empty report.
  dir_.WriteFile("directadmin/data/users/resel/domains.list", "", 0600);
  // Gives bob another creator, which takes him out of the reseller's accounts. With its own domain
  // list emptied as well, nothing is left to report.
  AppendUserConf("bob", "creator=admin\n");
  r = Get("/api/reseller/security-txt", Session("resel", "reseller"));
  // Compared as raw text to fix the empty forms: an array for the domains and an object for the
  // counts, neither of them null.
  EXPECT_EQ(r.text, "{\"domains\":[],\"counts\":{}}\n");
}

TEST_F(SecurityTxtRouteTest, WriteRefusalsDryRunsAndReadOnlyWriteNothing) {
  auto bob = Session("bob", "user");
  const json good = {{"domain", "bob.test"}, {"contact", {"sec@bob.test"}}, {"languages", "en"}};
  // One final dot is dropped from a domain, two are not. "Alice.Test." and "alice.test" get the
  // same answer as a malformed name, so the reply does not tell bob that another account has the
  // domain. The last row misspells a key and must fail rather than have it ignored.
  struct Case {
    json body;
    std::string code, message;
  } cases[] = {
      {{{"domain", "bob.test.."}, {"contact", {"a@bob.test"}}},
       "invalid",
       "choose one of your domains"},
      {{{"domain", "Alice.Test."}, {"contact", {"a@bob.test"}}},
       "invalid",
       "choose one of your domains"},
      {{{"domain", "alice.test"}, {"contact", {"a@bob.test"}}},
       "invalid",
       "choose one of your domains"},
      {{{"domain", "bob.test"}, {"contact", json::array()}},
       "invalid",
       "at least one contact is required"},
      {{{"domain", "bob.test"}, {"contact", {"a@bob.test"}}, {"policy", "http://bob.test/p"}},
       "invalid",
       "policy must be an https:// URL"},
      {{{"domain", "bob.test"}, {"contacts", {"a@bob.test"}}},
       "bad_request",
       "invalid JSON body: json: unknown field \"contacts\""},
  };
  for (const Case& c : cases) {
    // Writes are off in this test, yet a bad body gets 400 with or without the dry run: the form
    // is checked before the write switch.
    for (const std::string query : {"", "?dry_run=1"}) {
      Reply r = WithCookie("POST", "/api/user/security-txt" + query, bob, c.body.dump());
      EXPECT_EQ(r.code, 400) << c.body;
      EXPECT_EQ(r.ErrorCode(), c.code);
      EXPECT_EQ(r.ErrorMessage(), c.message);
    }
  }

  Reply r = WithCookie("POST", "/api/user/security-txt", bob, good.dump());
  // The same route with a good body gets as far as the switch and is stopped there.
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));

  r = WithCookie("POST", "/api/user/security-txt?dry_run=1", bob, good.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  // Key order is checked on the raw text, because the parsed body is a plain json object, which
  // sorts its keys.
  EXPECT_THAT(httpapi::logintest::Keys(r.text),
              ::testing::ElementsAre("dry_run", "title", "changes", "writes_enabled"));
  EXPECT_THAT(httpapi::logintest::Keys(nlohmann::ordered_json::parse(r.text)["changes"][0].dump()),
              ::testing::ElementsAre("kind", "target", "why", "diff"));
  EXPECT_EQ(r.body["dry_run"], true);
  EXPECT_EQ(r.body["title"], "security.txt for bob.test");
  // Capitals and a final dot name the same domain.
  json dotted = good;
  dotted["domain"] = "BOB.TEST.";
  Reply same = WithCookie("POST", "/api/user/security-txt?dry_run=1", bob, dotted.dump());
  ASSERT_EQ(same.code, 200) << same.text;
  EXPECT_EQ(same.body["title"], "security.txt for bob.test");
  EXPECT_EQ(r.body["writes_enabled"], false);
  ASSERT_EQ(r.body["changes"].size(), 1u);
  EXPECT_EQ(r.body["changes"][0]["kind"], "file");
  EXPECT_EQ(r.body["changes"][0]["target"], File());
  EXPECT_EQ(r.body["changes"][0]["why"], "served as https://bob.test/.well-known/security.txt");
  EXPECT_THAT(r.body["changes"][0]["diff"].get<std::string>(),
              HasSubstr("Contact: mailto:sec@bob.test\n"));
  // Checked after every request above, so neither the refusals nor the dry runs may have left a
  // file behind.
  EXPECT_EQ(::access(File().c_str(), F_OK), -1);
  EXPECT_TRUE(Audit("security_txt").empty());
}

TEST_F(SecurityTxtRouteTest, ExpiryDaysOutsideOneTo366BecomeAYear) {
  ScopedTZ tz("Asia/Kolkata");  // east of UTC: the days are local calendar days
  auto bob = Session("bob", "user");
  // 1 and 366 are the ends of the accepted range and are kept. Zero, a negative number, 400 and
  // null all turn into 365 instead of being refused.
  for (auto [days, want] : std::vector<std::pair<json, int>>{
           {0, 365}, {366, 366}, {400, 365}, {-5, 365}, {1, 1}, {nullptr, 365}}) {
    json body = {{"domain", "bob.test"}, {"contact", {"a@bob.test"}}, {"expires_days", days}};
    const auto before = std::chrono::system_clock::now();
    Reply r = WithCookie("POST", "/api/user/security-txt?dry_run=1", bob, body.dump());
    ASSERT_EQ(r.code, 200) << r.text;
    // For a file that does not exist yet the diff is the plain new text, so the parser can read it
    // directly.
    SecurityTxt file = ParseSecurityTxt(r.body["changes"][0]["diff"].get<std::string>());
    ASSERT_TRUE(file.Expires.set);
    // The expiry is cut to the second and the cast cuts to whole hours, so one day may count as
    // 23. The tolerance of one hour below allows for that and still tells 365 days (8760 hours)
    // from 366 (8784).
    const auto ahead = std::chrono::duration_cast<std::chrono::hours>(
        std::chrono::seconds(file.Expires.unix_seconds) - before.time_since_epoch());
    EXPECT_NEAR(ahead.count(), want * 24, 1) << days;
  }
}

// The write itself runs as the account: a throwaway system user.
class SecurityTxtWriteTest : public ThrowawayAccountTest {};

TEST_F(SecurityTxtWriteTest, WritesTheFileAsTheAccountAndSeesItValid) {
  Configure("writes=on\n");
  auto who = Session(user_, "user");
  // The list spells the domain with a capital: the request names it so, the
  // site folder is the lower-case one.
  const std::string listed = "Z" + domain_.substr(1);
  // Swapping the first letter for "Z" assumes that domain_ starts with a lower-case z; otherwise
  // the listed name would not lead to the same site folder.
  dir_.WriteFile("directadmin/data/users/" + user_ + "/domains.list", listed + "\n", 0600);
  const json body = {{"domain", listed},
                     {"contact", {"sec@" + domain_, "https://" + domain_ + "/report"}},
                     {"languages", "en, he"},
                     {"policy", "https://" + domain_ + "/policy"},
                     {"expires_days", 30}};
  Reply r = Post("/api/user/security-txt", who, body);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(httpapi::logintest::Keys(r.text), ::testing::ElementsAre("ok", "title", "changes"));
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_EQ(r.body["title"], "security.txt written");
  // Built from the lower-case domain_, while the request, the Canonical line and the audit entry
  // carry the spelling of the list.
  const std::string path = home_ + "/domains/" + domain_ + "/public_html/.well-known/security.txt";
  EXPECT_EQ(r.body["changes"][0]["target"], path);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask takes in the setuid, setgid and sticky bits, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The owner shows that the file was created under the account's ids and not under root's.
  EXPECT_EQ(st.st_uid, uid_);
  EXPECT_EQ(st.st_gid, gid_);
  // What the answer reports must match the bytes on disk.
  EXPECT_EQ(testing::ReadFileOrEmpty(path), r.body["changes"][0]["diff"].get<std::string>());
  EXPECT_THAT(testing::ReadFileOrEmpty(path),
              HasSubstr("Canonical: https://" + listed + "/.well-known/security.txt\n"));

  auto audit = Audit("security_txt");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["user"], user_);
  EXPECT_EQ(audit[0]["as"], "");
  EXPECT_EQ(audit[0]["domain"], listed);
  EXPECT_EQ(audit[0]["path"], path);
  EXPECT_EQ(audit[0]["ip"], httpapi::logintest::kClient);

  r = Get("/api/user/security-txt", who);
  ASSERT_EQ(r.code, 200);
  // Reads the written file back through the route: 30 days ahead is neither expired nor beyond the
  // limit, so no problem is reported.
  EXPECT_EQ(r.body["domains"][0]["state"], "valid");
  EXPECT_FALSE(r.body["domains"][0].contains("problem"));
  EXPECT_EQ(r.body["domains"][0]["file"]["preferred_languages"], "en, he");
}

TEST_F(SecurityTxtWriteTest, AFailedWriteAsTheAccountAnswersInternal) {
  Configure("writes=on\n");
  // The account cannot write into a folder root owns with mode 0755.
  const std::string site = home_ + "/domains/" + domain_ + "/public_html";
  // Needs root to run. Root itself could still write into this folder, so the failure below shows
  // that the write really runs with the account's rights.
  ASSERT_EQ(::chown(site.c_str(), 0, 0), 0);
  Reply r = Post("/api/user/security-txt", Session(user_, "user"),
                 {{"domain", domain_}, {"contact", {"a@" + domain_}}});
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "internal");
  // The text of the message is left open; it just may not be empty.
  EXPECT_NE(r.ErrorMessage(), "");
  // A failed write leaves no audit entry, so an entry stands for a file that was written.
  EXPECT_TRUE(Audit("security_txt").empty());
}

}  // namespace
}  // namespace zorvik::domains
