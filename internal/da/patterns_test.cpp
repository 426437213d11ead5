/*
 * Checks the pattern table and the fixed sets through their public functions. One test compiles
 * the whole table, one runs accept and refuse cases through Matches(), one reads capture groups
 * with RE2 directly, and one tests set membership and order.
 */
#include "internal/da/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace zorvik::da {
namespace {

TEST(Patterns, AllCompile) {
  // A pattern that does not compile aborts the test program here, before the loop is reached.
  InitPatterns();
  for (int i = 0; i < static_cast<int>(PatternId::kCount); ++i) {
    auto id = static_cast<PatternId>(i);
    EXPECT_TRUE(Pattern(id).ok()) << PatternText(id);
    EXPECT_FALSE(PatternText(id).empty());
  }
  // Ties one id to its exact text, which shows that lookup reaches the intended row.
  EXPECT_EQ(PatternText(PatternId::kUsername), "^[a-z][a-z0-9_]{0,31}$");
}

// Each row gives a pattern, a text and the expected answer; the pattern's source is printed with a
// failure.
TEST(Patterns, WholeValueTests) {
  struct Case {
    PatternId id;
    std::string text;
    bool want;
  };
  // Several rows sit on a limit. A login key name is one character plus at most 31 more, so 33 are
  // refused; kCronField takes one or two digits, so "99" passes although no cron field reaches it.
  const Case cases[] = {
      // A trailing line feed fails a whole-value pattern.
      {PatternId::kUsername, "bob", true},
      {PatternId::kUsername, "bob\n", false},
      {PatternId::kUsername, "Bob", false},
      {PatternId::kDomain, "Example.COM", true},
      {PatternId::kDomain, "example.com\n", false},
      {PatternId::kPackageName, "gold.v2", true},
      {PatternId::kPackageName, "gold\n", false},
      {PatternId::kLoginKeyName, "Deploy-key_1", true},
      {PatternId::kLoginKeyName, "-key", false},
      {PatternId::kLoginKeyName, std::string(33, 'k'), false},
      // Cron fields: syntax only; numeric bounds belong to the cron code.
      {PatternId::kCronWeekday, "7", true},
      {PatternId::kCronWeekday, "MON-fri", true},
      {PatternId::kCronWeekday, "8", false},
      {PatternId::kCronField, "*/5", true},
      {PatternId::kCronField, "1-5,30", true},
      {PatternId::kCronField, "99", true},
      {PatternId::kCronField, "a", false},
      {PatternId::kCronMonth, "Jan-Mar,12", true},
      {PatternId::kSpamListEntry, "*@example.com", true},
      {PatternId::kSpamListEntry, "a?b*@ex*.com", true},
      {PatternId::kSpamListEntry, "nobody", false},
      {PatternId::kCSRSubjectField, "Example, Inc", false},
      {PatternId::kCSRSubjectField, std::string("a\x00b", 3), false},
      {PatternId::kCSRSubjectField, "Zorvik Ltd", true},
      {PatternId::kPHPSettingValue, "E_ALL & ~E_NOTICE", false},
      {PatternId::kPHPSettingValue, "\"a\" 'b' -1", true},
      {PatternId::kRedirectSource, "/old/page?x=1", false},
      {PatternId::kRedirectSource, "/old/page", true},
      {PatternId::kForwarderDest, ":fail:", true},
      {PatternId::kForwarderDest, "a@b.co", true},
      {PatternId::kForwarderDest, "local.name", true},
      {PatternId::kForwarderDest, "a b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(c.id, c.text), c.want) << PatternText(c.id) << " on " << c.text;
  }
}

TEST(Patterns, CaptureGroups) {
  std::string subject, size, version, name, ver;
  // An escaped quote does not end the subject, because the pattern consumes a backslash together
  // with the character after it. The group keeps the backslashes, so callers receive the text
  // still escaped.
  EXPECT_TRUE(RE2::PartialMatch("1abc <= a@b H=x [1.2.3.4] S=1234 T=\"Hi \\\"you\\\"\" from",
                                Pattern(PatternId::kEximSubject), &subject));
  EXPECT_EQ(subject, "Hi \\\"you\\\"");
  EXPECT_TRUE(RE2::PartialMatch("x S=1234 y", Pattern(PatternId::kEximSize), &size));
  EXPECT_EQ(size, "1234");
  // The name group is lazy and ends at the first colon that a version can follow, so the "8.2"
  // before it stays part of the name.
  EXPECT_TRUE(RE2::PartialMatch("Latest version of PHP 8.2: 8.2.12",
                                Pattern(PatternId::kCBLatestVersion), &name, &ver));
  EXPECT_EQ(name, "PHP 8.2");
  EXPECT_EQ(ver, "8.2.12");
  // A sequence ends at its first letter, here "m", so the "ok" between the two survives.
  std::string cleaned = "\x1b[1;32mok\x1b[0m";
  RE2::GlobalReplace(&cleaned, Pattern(PatternId::kCBColourSequence), "");
  EXPECT_EQ(cleaned, "ok");
}

TEST(Patterns, Sets) {
  EXPECT_TRUE(InSet(SetId::kACMEProviders, ""));
  EXPECT_TRUE(InSet(SetId::kACMEProviders, "letsencrypt-staging"));
  EXPECT_FALSE(InSet(SetId::kACMEProviders, "LetsEncrypt"));
  EXPECT_TRUE(InSet(SetId::kACMEKeyTypes, "rsa4096"));
  EXPECT_FALSE(InSet(SetId::kACMEKeyTypes, "rsa3072"));
  EXPECT_TRUE(InSet(SetId::kProtectedHomeNames, ".ssh"));
  // Membership is exact: a trailing slash makes a different name.
  EXPECT_FALSE(InSet(SetId::kProtectedHomeNames, ".ssh/"));
  EXPECT_EQ(SetMembers(SetId::kVacationTimes).size(), 3u);
  EXPECT_EQ(SetMembers(SetId::kSpamWhere).front(), "inbox");
}

}  // namespace
}  // namespace zorvik::da
