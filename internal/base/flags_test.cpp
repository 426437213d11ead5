/*
 * Checks the flag parser from definition to result: which values, leftover arguments, set marks,
 * flag list and error texts come out of given argument lists. Two tests walk tables, and a new
 * TestSet for each row keeps the values and output of one row out of the next. Output goes to a
 * string, so the text can be compared exactly.
 */
#include "internal/base/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

// A set shaped like the commands': a text, an integer and a switch.
struct TestSet {
  // Declared first because members are initialised in order of declaration, and the pointers below
  // come from calls on fs.
  FlagSet fs{"test"};
  std::string out;
  std::string* root = fs.String("root", "/usr/local/directadmin", "DirectAdmin root");
  int64_t* n = fs.Int("n", 0, "number of runs");
  bool* dev = fs.Bool("dev", false, "development mode");

  // fs keeps the address of out, so both have to live in the same object.
  TestSet() { fs.SetOutput(&out); }
};

TEST(FlagSetTest, ParsesValues) {
  struct Case {
    std::vector<std::string> args;
    std::string root;
    int64_t n;
    bool dev;
    std::vector<std::string> rest;
  };
  // Each row lists the arguments, the three expected values and what Args() should hold. Numbers
  // are read in base 0, so "0x10" is 16 and "010" is octal 8.
  const Case cases[] = {
      {{}, "/usr/local/directadmin", 0, false, {}},
      {{"-root", "/a"}, "/a", 0, false, {}},
      {{"--root", "/a"}, "/a", 0, false, {}},
      {{"-root=/a"}, "/a", 0, false, {}},
      {{"--root=/a=b"}, "/a=b", 0, false, {}},
      {{"--root="}, "", 0, false, {}},
      {{"--root", "-n"}, "-n", 0, false, {}},  // a value may start with a dash
      {{"-n", "3"}, "/usr/local/directadmin", 3, false, {}},
      {{"--n=-2"}, "/usr/local/directadmin", -2, false, {}},
      {{"-n", "0x10"}, "/usr/local/directadmin", 16, false, {}},
      {{"-n", "010"}, "/usr/local/directadmin", 8, false, {}},
      {{"-n", "+7"}, "/usr/local/directadmin", 7, false, {}},
      {{"-dev"}, "/usr/local/directadmin", 0, true, {}},
      {{"--dev"}, "/usr/local/directadmin", 0, true, {}},
      {{"-dev=true"}, "/usr/local/directadmin", 0, true, {}},
      {{"-dev=T"}, "/usr/local/directadmin", 0, true, {}},
      {{"-dev=1"}, "/usr/local/directadmin", 0, true, {}},
      {{"-dev", "-dev=false"}, "/usr/local/directadmin", 0, false, {}},
      {{"-dev=0"}, "/usr/local/directadmin", 0, false, {}},
      // A bare switch never takes the next argument.
      {{"-dev", "false"}, "/usr/local/directadmin", 0, true, {"false"}},
      // The last of repeated flags wins.
      {{"-n", "1", "-n", "2"}, "/usr/local/directadmin", 2, false, {}},
      // Parsing stops at the first argument that is not a flag.
      {{"-n", "1", "extra", "-dev"}, "/usr/local/directadmin", 1, false, {"extra", "-dev"}},
      {{"-", "-dev"}, "/usr/local/directadmin", 0, false, {"-", "-dev"}},
      {{"--", "-dev"}, "/usr/local/directadmin", 0, false, {"-dev"}},
      {{"-dev", "--"}, "/usr/local/directadmin", 0, true, {}},
  };
  for (const Case& c : cases) {
    TestSet t;
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(t.fs.Parse(c.args)) << label << ": " << t.out;
    EXPECT_EQ(*t.root, c.root) << label;
    EXPECT_EQ(*t.n, c.n) << label;
    EXPECT_EQ(*t.dev, c.dev) << label;
    EXPECT_EQ(t.fs.Args(), c.rest) << label;
    EXPECT_EQ(t.out, "") << label;
  }
}

TEST(FlagSetTest, WasSet) {
  TestSet t;
  // 0 is also the default of n, so this shows that WasSet tracks the flag being given and not a
  // changed value.
  ASSERT_TRUE(t.fs.Parse({"-n", "0"}));
  EXPECT_TRUE(t.fs.WasSet("n"));
  EXPECT_FALSE(t.fs.WasSet("root"));
  EXPECT_FALSE(t.fs.WasSet("nope"));
}

// Shared by the usage and error tests, so it has to follow TestSet. The entries for dev and n show
// no default because false and 0 are the zero values of their kinds.
const char kUsage[] =
    "Usage of test:\n"
    "  -dev\n"
    "    \tdevelopment mode\n"
    "  -n int\n"
    "    \tnumber of runs\n"
    "  -root string\n"
    "    \tDirectAdmin root (default \"/usr/local/directadmin\")\n";

TEST(FlagSetTest, UsageListsFlagsSortedWithDefaults) {
  TestSet t;
  EXPECT_EQ(t.fs.Usage(), kUsage);

  // One-letter switches keep their help on the same line; defaults other than
  // the type's zero value are shown, text defaults quoted.
  FlagSet fs("x");
  fs.Bool("v", true, "verbose");
  fs.Int("count", 5, "how many");
  // The zero test goes by kind: for text only "" counts as zero, so "false" is still listed as a
  // default.
  fs.String("mode", "false", "a text that looks like a zero switch");
  EXPECT_EQ(fs.Usage(),
            "Usage of x:\n"
            "  -count int\n"
            "    \thow many (default 5)\n"
            "  -mode string\n"
            "    \ta text that looks like a zero switch (default \"false\")\n"
            "  -v\tverbose (default true)\n");
}

TEST(FlagSetTest, ErrorsWriteMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // "" for a help request: the usage alone
  };
  // The 20-digit number is past the int64_t limit of 9223372036854775807 and is the one row that
  // reaches the range error. " 5" is refused at its first character, before strtoll could skip the
  // space.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-root"}, "flag needs an argument: -root"},
      {{"--n"}, "flag needs an argument: -n"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n", " 5"}, "invalid value \" 5\" for flag -n: parse error"},
      {{"-n", "1.5"}, "invalid value \"1.5\" for flag -n: parse error"},
      {{"-n="}, "invalid value \"\" for flag -n: parse error"},
      {{"-n", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -n: value out of range"},
      {{"-dev=maybe"}, "invalid boolean value \"maybe\" for -dev: parse error"},
      {{"-dev="}, "invalid boolean value \"\" for -dev: parse error"},
      {{"---dev"}, "bad flag syntax: ---dev"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--help"}, ""},
  };
  for (const Case& c : cases) {
    TestSet t;
    std::string label = ::testing::PrintToString(c.args);
    auto r = t.fs.Parse(c.args);
    // The error is read below, so a parse that unexpectedly succeeds has to end the test here.
    ASSERT_FALSE(r) << label;
    if (c.message.empty()) {
      EXPECT_TRUE(r.error().Is(kHelpRequested)) << label;
      EXPECT_EQ(t.out, kUsage) << label;
    } else {
      EXPECT_FALSE(r.error().Is(kHelpRequested)) << label;
      EXPECT_EQ(r.error().message(), c.message) << label;
      EXPECT_EQ(t.out, c.message + "\n" + kUsage) << label;
    }
  }
}

// Parse looks the name up before it treats -h as a help request, so a defined h is set like other
// switches and no flag list is written.
TEST(FlagSetTest, DefinedHelpFlagIsAFlag) {
  FlagSet fs("x");
  std::string out;
  fs.SetOutput(&out);
  bool* h = fs.Bool("h", false, "help");
  ASSERT_TRUE(fs.Parse({"-h"}));
  EXPECT_TRUE(*h);
  EXPECT_EQ(out, "");
}

// Flags are stored as they are read, with no rollback: n is already 4 when -bad fails, and -dev is
// not reached.
TEST(FlagSetTest, ErrorStopsBeforeLaterFlags) {
  TestSet t;
  ASSERT_FALSE(t.fs.Parse({"-n", "4", "-bad", "-dev"}));
  EXPECT_EQ(*t.n, 4);
  EXPECT_FALSE(*t.dev);
}

}  // namespace
}  // namespace zorvik
