/*
 * Runs the text helpers over tables of inputs and expected results, mostly at the edges: empty
 * text, invalid UTF-8, neighbours of the letter ranges and numbers next to the 64-bit limits.
 * Related functions share a table where their answers differ, so a row shows both the common case
 * and the difference. Split is checked together with its inverse Join. Inputs with odd bytes are
 * printed in escaped form when a check fails.
 */
#include "internal/base/strings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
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
  // The row with a NUL gives its length, 7, because building a string from a plain literal would
  // stop at the NUL. Expected texts are raw strings where backslashes must appear literally, and
  // ordinary literals where UTF-8 bytes must pass through unchanged.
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
    // The input is printed in escaped form, so control and invalid bytes can be told apart in a
    // failure message.
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << ::testing::PrintToString(c.in);
  }
}

TEST(StringsTest, TrimSpace) {
  // The front run holds all six white space bytes, while the blank between "a" and "b" must stay.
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
  // Each row is used in both directions, so want must join back to exactly in. The third row
  // covers an empty piece in the middle and one after a trailing separator.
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
  // An empty list and a list of one empty piece both join to "". Split of "" gives the second, so
  // an empty list does not survive the round trip.
  EXPECT_EQ(Join({}, ", "), "");
}

TEST(StringsTest, CutString) {
  // Only the first "=" splits; the second stays in the part after it.
  Cut c = CutString("key=value=more", "=");
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.before, "key");
  EXPECT_EQ(c.after, "value=more");

  c = CutString("flag", "=");
  EXPECT_FALSE(c.found);
  EXPECT_EQ(c.before, "flag");
  // This alone could not tell "flag" from "flag=", which is why found is checked too.
  EXPECT_EQ(c.after, "");
}

TEST(StringsTest, ToLowerIsASCIIOnly) {
  EXPECT_EQ(ToLower("MiXeD-09_Z"), "mixed-09_z");
  // Both bytes of the letter lie above 'Z', so the bytewise loop passes them by.
  EXPECT_EQ(ToLower("\xc3\x89"), "\xc3\x89");  // É is left alone
}

TEST(StringsTest, ValidUTF8) {
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_TRUE(ValidUTF8("h\xc3\xa9"));
  EXPECT_TRUE(ValidUTF8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidUTF8("\xff"));
  EXPECT_FALSE(ValidUTF8("\xc3"));
  // ED A0 80 decodes to 0xD800, a surrogate, which is refused although its bytes have the right
  // shape.
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));
  // An overlong form of U+0000: two bytes for a value that fits in one.
  EXPECT_FALSE(ValidUTF8("\xc0\x80"));
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

TEST(EqualFoldTest, FoldsASCIIOrUnicodeAsAsked) {
  struct Case {
    std::string a, b;
    bool ascii, unicode;
  };
  // The rows for the Kelvin sign and the long s differ in byte length, so they also show that the
  // Unicode compare does not test sizes. "@" and "`", like "[" and "{", differ by 0x20 just as
  // upper and lower case do; a fold that only set that bit would wrongly match them.
  const Case cases[] = {
      {"", "", true, true},
      {"Example.COM", "example.com", true, true},
      {"Content-Type", "content-type", true, true},
      {"abc", "abd", false, false},
      {"abc", "abcd", false, false},
      {"k", "\xe2\x84\xaa", false, true},             // KELVIN SIGN
      {"S", "\xc5\xbf", false, true},                 // LATIN SMALL LETTER LONG S
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", false, true},  // "Été" / "éTÉ"
      {"\xff", "\xff", true, true},                    // an invalid byte equals itself
      {"\xff", "\xfe", false, false},
      {"@", "`", false, false},                        // neighbours of the letters
      {"[", "{", false, false},
  };
  for (const Case& c : cases) {
    // Quote keeps the message readable for the rows with invalid bytes.
    EXPECT_EQ(EqualFold(c.a, c.b), c.ascii) << Quote(c.a) << " " << Quote(c.b);
    EXPECT_EQ(EqualFoldUnicode(c.a, c.b), c.unicode) << Quote(c.a) << " " << Quote(c.b);
  }
}

TEST(HasControlByteTest, CountsC0AndDelExceptTheAllowed) {
  struct Case {
    std::string s, allowed;
    bool want;
  };
  // "line\r\n" appears twice: allowing the tab alone still leaves CR and LF to count, and the
  // result turns false only once every control byte present is listed. The NUL row gives its
  // length, 4, to keep the final NUL in the text.
  const Case cases[] = {
      {"", "", false},
      {"plain text ~", "", false},
      {"tab\there", "", true},
      {"tab\there", "\t", false},
      {"line\r\n", "\t", true},
      {"line\r\n", "\t\r\n", false},
      {std::string("nul\0", 4), "\t\r\n", true},
      {"\x1f", "", true},
      {"\x7f", "\t", true},
      {"\xc2\x85", "", false},  // a C1 control is not an ASCII control byte
      {"h\xc3\xa9", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasControlByte(c.s, c.allowed), c.want) << Quote(c.s) << " " << Quote(c.allowed);
  }
}

TEST(ParseIntTest, ReadsWholeDecimalTexts) {
  struct Case {
    std::string s;
    std::optional<int64_t> strict, clamped;
    std::optional<uint64_t> unsigned_value;
    bool digits;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The columns after the text are strict, clamped, unsigned and digits. "-0" is 0 for the signed
  // parsers but nothing for the unsigned one, which takes no sign. 9223372036854775808 is one past
  // the signed maximum: strict gives nothing, clamped gives kMax, and unsigned still holds it.
  const Case cases[] = {
      {"0", 0, 0, 0, true},
      {"42", 42, 42, 42, true},
      {"007", 7, 7, 7, true},
      {"+42", 42, 42, std::nullopt, false},
      {"-42", -42, -42, std::nullopt, false},
      {"-0", 0, 0, std::nullopt, false},
      {"", std::nullopt, std::nullopt, std::nullopt, false},
      {"+", std::nullopt, std::nullopt, std::nullopt, false},
      {"-", std::nullopt, std::nullopt, std::nullopt, false},
      {"+-1", std::nullopt, std::nullopt, std::nullopt, false},
      {"--1", std::nullopt, std::nullopt, std::nullopt, false},
      {"++1", std::nullopt, std::nullopt, std::nullopt, false},
      {" 1", std::nullopt, std::nullopt, std::nullopt, false},
      {"1 ", std::nullopt, std::nullopt, std::nullopt, false},
      {"1x", std::nullopt, std::nullopt, std::nullopt, false},
      {"0x10", std::nullopt, std::nullopt, std::nullopt, false},
      {"1.5", std::nullopt, std::nullopt, std::nullopt, false},
      {"9223372036854775807", kMax, kMax, uint64_t{9223372036854775807u}, true},
      {"9223372036854775808", std::nullopt, kMax, uint64_t{9223372036854775808u}, true},
      {"-9223372036854775808", kMin, kMin, std::nullopt, false},
      {"-9223372036854775809", std::nullopt, kMin, std::nullopt, false},
      {"18446744073709551615", std::nullopt, kMax, std::numeric_limits<uint64_t>::max(), true},
      {"18446744073709551616", std::nullopt, kMax, std::nullopt, true},
      {"99999999999999999999999", std::nullopt, kMax, std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInt64(c.s), c.strict) << Quote(c.s);
    // With allow_plus false, "+42" changes from 42 to nothing; the other rows with a leading "+"
    // fail either way, and rows without one must not change.
    EXPECT_EQ(ParseInt64(c.s, /*allow_plus=*/false), c.s.starts_with('+') ? std::nullopt : c.strict)
        << Quote(c.s);
    EXPECT_EQ(ParseInt64Clamped(c.s), c.clamped) << Quote(c.s);
    EXPECT_EQ(ParseUint64(c.s), c.unsigned_value) << Quote(c.s);
    // AllDigits ignores the size of the number, so texts too long for 64 bits still count as
    // digits.
    EXPECT_EQ(AllDigits(c.s), c.digits) << Quote(c.s);
  }
}

}  // namespace
}  // namespace zorvik
