#include "internal/base/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

// Expected texts are what Go's strconv.Quote returns for the same bytes.
TEST(QuoteTest, MatchesGoStrconvQuote) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"bob", R"("bob")"},
      {"a b~", R"("a b~")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\t\r", R"("\n\t\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"bob\n", R"("bob\n")"},
      // Printable UTF-8 stays as it is.
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // an encoded U+FFFD is printable
      // Invalid UTF-8: every bad byte as \x with lower-case hex.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\x80x", R"("\x80x")"},
      // Non-printable runes as \u or \U.
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xc2\xad", R"("\u00ad")"},              // soft hyphen
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xe2\x80\xae", R"("\u202e")"},          // right-to-left override
      {"\xe3\x80\x80", R"("\u3000")"},          // ideographic space
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xef\xbf\xbf", R"("\uffff")"},          // non-character
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // non-character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << ::testing::PrintToString(c.in);
  }
}

TEST(StringsTest, TrimSpace) {
  EXPECT_EQ(TrimSpace(" \t\r\n\v\fa b\n"), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpaceCopy("  x "), "x");
}

TEST(StringsTest, SplitAndJoin) {
  struct Case {
    std::string in, sep;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", ",", {""}},
      {"a", ",", {"a"}},
      {"a,b,,c,", ",", {"a", "b", "", "c", ""}},
      {"a::b", "::", {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.in, c.sep), c.want) << c.in;
    EXPECT_EQ(Join(c.want, c.sep), c.in) << c.in;
  }
  EXPECT_EQ(Join({}, ", "), "");
}

TEST(StringsTest, CutString) {
  Cut c = CutString("key=value=more", "=");
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.before, "key");
  EXPECT_EQ(c.after, "value=more");

  c = CutString("flag", "=");
  EXPECT_FALSE(c.found);
  EXPECT_EQ(c.before, "flag");
  EXPECT_EQ(c.after, "");
}

TEST(StringsTest, ToLowerIsASCIIOnly) {
  EXPECT_EQ(ToLower("MiXeD-09_Z"), "mixed-09_z");
  EXPECT_EQ(ToLower("\xc3\x89"), "\xc3\x89");  // É is left alone
}

TEST(StringsTest, ValidUTF8) {
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_TRUE(ValidUTF8("h\xc3\xa9"));
  EXPECT_TRUE(ValidUTF8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidUTF8("\xff"));
  EXPECT_FALSE(ValidUTF8("\xc3"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));
  EXPECT_FALSE(ValidUTF8("\xc0\x80"));
}

}  // namespace
}  // namespace zorvik
