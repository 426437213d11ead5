#include "internal/da/template.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using internal::evalCond;
using internal::expandBackticks;
using internal::substitute;

std::string MustRender(std::string_view src, const TemplateVars& vars) {
  auto out = ParseTemplate(std::string(src)).Render(vars);
  EXPECT_TRUE(out.has_value()) << out.error().message();
  return out ? *out : "";
}

TEST(TemplateSubstitute, Tokens) {
  const TemplateVars vars = {{"DOMAIN", "example.com"}, {"IP", "192.0.2.1"}, {"EMPTY", ""}};
  struct Case {
    std::string_view line, want;
  } cases[] = {
      {"|DOMAIN|. IN A |IP|", "example.com. IN A 192.0.2.1"},
      {"x|UNSET|y", "xy"},
      {"|EMPTY|", ""},
      {"a |not a name| b", "a |not a name| b"},
      // The second bar of a non-name opens the next token.
      {"|a b|DOMAIN|", "|a bexample.com"},
      {"||DOMAIN|", "|example.com"},
      {"no bars", "no bars"},
      {"one | bar", "one | bar"},
      {"|DOMAIN", "|DOMAIN"},
      {"|DOMAIN|IP", "example.comIP"},
      {"|dom-ain|", "|dom-ain|"},
      {"|A_1|", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute(c.line, vars), c.want) << c.line;
}

TEST(TemplateBackticks, Expansion) {
  const TemplateVars vars = {{"A", "one"}, {"B C", "spaced"}};
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"`A`.`A`", "one.one"},
      {"x`UNSET`y", "xy"},
      {"`B C`", "spaced"},  // no name test between backticks
      {"``", ""},
      {"a `A` `tail", "a one `tail"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandBackticks(c.text, vars), c.want) << c.text;
}

TEST(TemplateCond, Operators) {
  const TemplateVars vars = {{"SSL", "ON"}, {"EMPTY", ""}, {"X", "a=b"}, {"EQ", "=on"}};
  struct Case {
    std::string_view cond;
    bool want;
  } cases[] = {
      {"SSL", true},
      {" SSL ", true},
      {"EMPTY", false},
      {"UNSET", false},
      {"SSL=ON", true},
      {"SSL = \"ON\"", true},
      {"SSL=on", false},  // case-sensitive
      {"SSL!=ON", false},
      {"SSL!=\"OFF\"", true},
      {"UNSET=", true},
      {"UNSET!=\"\"", false},
      {"EMPTY=\"\"", true},
      // A doubled equals sign compares with a value that begins with "=".
      {"EQ==on", true},
      {"SSL==ON", false},
      // An operator at the very start is not a split: "!=ON" splits at "=".
      {"!=ON", false},
      {"=ON", false},  // the whole text is a name, not set
      // Split at the first "=": the name is X, the expected value "a=b".
      {"X=a=b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(evalCond(c.cond, vars), c.want) << c.cond;
}

TEST(TemplateRender, TextLinesEndWithLineFeed) {
  const TemplateVars vars = {{"DOMAIN", "example.com"}};
  EXPECT_EQ(MustRender("|DOMAIN|", vars), "example.com\n");
  EXPECT_EQ(MustRender("|DOMAIN|\n", vars), "example.com\n");
  EXPECT_EQ(MustRender("a\r\nb\r\n", vars), "a\nb\n");
  EXPECT_EQ(MustRender("a\n\nb", vars), "a\n\nb\n");
  EXPECT_EQ(MustRender("", vars), "");
  // Text lines keep their surrounding white space.
  EXPECT_EQ(MustRender("  \t|DOMAIN|  ", vars), "  \texample.com  \n");
}

TEST(TemplateRender, Conditions) {
  const TemplateVars vars = {{"SSL", "ON"}, {"PHP", "no"}};
  struct Case {
    std::string_view name, src, want;
  } cases[] = {
      {"true branch", "|*if SSL=\"ON\"|\nssl\n|*else|\nplain\n|*endif|\n", "ssl\n"},
      {"false branch", "|*if SSL!=\"ON\"|\nssl\n|*else|\nplain\n|*endif|\n", "plain\n"},
      {"bare name", "|*if PHP|\nphp\n|*endif|\n|*if NONE|\nnone\n|*endif|\n", "php\n"},
      {"indented markers", "  |*if SSL|  \nyes\n\t|*else|\nno\n |*endif| \n", "yes\n"},
      {"nested active", "|*if SSL|\na\n|*if PHP=no|\nb\n|*else|\nc\n|*endif|\nd\n|*endif|\n",
       "a\nb\nd\n"},
      // A block inside an inactive block stays inactive through its else.
      {"nested in inactive",
       "|*if NONE|\na\n|*if PHP=yes|\nb\n|*else|\nc\n|*endif|\nd\n|*else|\ne\n|*endif|\n", "e\n"},
      {"else and endif outside blocks", "|*else|\na\n|*endif|\nb\n", "a\nb\n"},
      {"second else flips back", "|*if SSL|\na\n|*else|\nb\n|*else|\nc\n|*endif|\n", "a\nc\n"},
      // "|*if|" lacks the blank of the prefix: a text line.
      {"not a condition", "|*if|\n|*ifSSL|\n", "|*if|\n|*ifSSL|\n"},
      {"empty condition", "|*if |\na\n|*endif|\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MustRender(c.src, vars), c.want) << c.name;
}

TEST(TemplateRender, ConditionsInInactiveBlocksAreNotEvaluated) {
  // An assignment in an inactive block must not run; a later condition on its
  // name sees the caller's value.
  const TemplateVars vars = {{"A", "1"}};
  EXPECT_EQ(MustRender("|*if NONE|\n|?A=2|\n|*endif|\n|*if A=1|\none\n|*endif|\n", vars), "one\n");
}

TEST(TemplateRender, Assignments) {
  TemplateVars vars = {{"DOMAIN", "example.com"}, {"TTL", "3600"}};
  const TemplateVars before = vars;
  std::string src =
      "|?MAIL=mail.`DOMAIN`|\n"
      "|MAIL|\n"
      "|? SPACED = `TTL` s|\n"
      "[|SPACED|]\n"
      "|?NOEQ |\n"
      "[|NOEQ|]\n"
      "|?TTL=`TTL`0|\n"
      "|TTL|\n"
      "|*if MAIL=\"mail.example.com\"|\n"
      "cond sees assignment\n"
      "|*endif|\n"
      "|?X=|DOMAIN|\n";  // a third bar: a text line, substituted
  EXPECT_EQ(MustRender(src, vars),
            "mail.example.com\n"
            "[ 3600 s]\n"
            "[]\n"
            "36000\n"
            "cond sees assignment\n"
            "|?X=example.com\n");
  EXPECT_EQ(vars, before);
}

TEST(TemplateRender, AssignmentWithoutEqualsClearsVariable) {
  EXPECT_EQ(MustRender("|?A|\n[|A|]\n", {{"A", "set"}}), "[]\n");
}

TEST(TemplateRender, UnbalancedReturnsOutputSoFar) {
  std::string so_far;
  auto out =
      ParseTemplate("a\n|*if SSL|\nb\n|*if X|\nc\n|*endif|\n").Render({{"SSL", "1"}}, &so_far);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "unbalanced |*if| in template");
  EXPECT_EQ(so_far, "a\nb\n");
}

TEST(TemplateRender, OverlongLineEndsRendering) {
  std::string src = "first\n" + std::string(kMaxTemplateLine + 1, 'x') + "\nlast\n";
  std::string so_far;
  auto out = ParseTemplate(src).Render({}, &so_far);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "template line too long");
  EXPECT_EQ(so_far, "first\n");

  // A line of exactly the limit is read.
  std::string at_limit(kMaxTemplateLine, 'y');
  auto ok = ParseTemplate(at_limit + "\n").Render({});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), kMaxTemplateLine + 1);
}

TEST(TemplateLoad, CustomCopyFirst) {
  testing::TempDir dir;
  Root root = Root::Open(dir.path());
  dir.WriteFile("data/templates/named.db", "default |DOMAIN|\n");
  auto t = LoadTemplate(root, "named.db");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(*t->Render({{"DOMAIN", "a.test"}}), "default a.test\n");

  dir.WriteFile("data/templates/custom/named.db", "custom |DOMAIN|\n");
  t = LoadTemplate(root, "named.db");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t->Render({{"DOMAIN", "a.test"}}), "custom a.test\n");

  auto missing = LoadTemplate(root, "nope.conf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(),
            "open " + dir.Path("data/templates/nope.conf") + ": no such file or directory");
}

}  // namespace
}  // namespace zorvik::da
