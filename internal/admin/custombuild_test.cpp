/*
 * Pins down the parsers, the log listing, the verdict store and the build stamp against small
 * files written into a temporary directory. Most tests feed one input that mixes accepted and
 * rejected lines, then compare the full result, so a loosened pattern shows up as an extra entry.
 * The verdict and stamp tests depend on the order of their steps: each call builds on the file, or
 * the cached digest, left by the one before.
 */
#include "internal/admin/custombuild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The cases cover a bare "#", a title without options, options before the first title, and lines
// with no key, no "=" or a second "=".
TEST(OptionsSectionsTest, TitlesSplitTheOptions) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    std::vector<CBSection> want;
  } cases[] = {
      {"# only a comment\n\n#\n", {}},
      {"#  Web server\n#PHP\nphp1_release=8.3\n", {{"PHP", {{"php1_release", "8.3"}}}}},
      {"a=1\n#Mail\nb=2\n", {{"General", {{"a", "1"}}}, {"Mail", {{"b", "2"}}}}},
      {" key = some value \nno equals\n=empty\nkey=again=x\n",
       {{"General", {{"key", "some value"}, {"", "empty"}, {"key", "again=x"}}}}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.WriteFile("options.conf", c.text);
    auto got = ParseOptionsSections(path);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  EXPECT_FALSE(ParseOptionsSections(dir.Path("missing.conf")));
  // The line is 70002 bytes, above the limit of 65536, so the whole parse must fail.
  const std::string long_line = dir.WriteFile("long.conf", "a=" + std::string(70000, 'x') + "\n");
  EXPECT_FALSE(ParseOptionsSections(long_line));
}

// The lines for one program are deliberately apart or in different case, to show that entries are
// joined by name and keep the place of their first appearance.
TEST(BuildVersionsTest, FourLineShapesWithColours) {
  const std::string out =
      "\x1b[1;32mLatest version of PHP 8.3: 8.3.12\x1b[0m\n"
      "Installed version of PHP 8.3: 8.3.12\n"
      "Update is available for exim (4.97 to 4.98)\n"
      "latest version of x: 1\n"
      "Installed version of x: 0.9\n"
      "dovecot is up to date\n"
      "Update is available for pureftpd\n"
      "something else entirely\n";
  std::vector<CBVersion> got = ParseBuildVersions(out);
  // "PHP 8.3" has no "is up to date" line; its flag comes from the equal versions. "x" stays false
  // because 0.9 differs from 1.
  EXPECT_EQ(got, (std::vector<CBVersion>{
                     {"PHP 8.3", "8.3.12", "8.3.12", true, ""},
                     {"exim", "", "", false, "(4.97 to 4.98)"},
                     {"x", "0.9", "1", false, ""},
                     {"dovecot", "", "", true, ""},
                     {"pureftpd", "", "", false, ""},
                 }));
  EXPECT_THAT(ParseBuildVersions("nothing\n"), IsEmpty());
}

TEST(BuildTargetsTest, OwnLabelsFromTwentyOnElseTheFallback) {
  testing::TempDir dir;
  // Odd labels are indented and quoted, even ones bare, so both spellings have to be recognised to
  // reach the count.
  auto script = [&](int labels) {
    std::string text = "#!/bin/bash\ncase \"$1\" in\n";
    for (int i = 0; i < labels; ++i) {
      text += i % 2 ? "  \"target" + std::to_string(i) + "\")\n  ;;\n" : "target" + std::to_string(i) + ")\n";
    }
    // None of these may count: "d" is too short, "x" has a command behind it, "wp-cli" has a
    // hyphen and "PHP" is upper case. If one did, the script with 19 labels would reach 20 and
    // lose the fallback.
    text += "d)\nx) cmd ;;\nwp-cli)\nPHP)\nesac\n";
    return dir.WriteFile("build", text, 0755);
  };
  EXPECT_EQ(BuildTargetsFromScript(script(19)), FallbackBuildTargets());
  std::vector<std::string> got = BuildTargetsFromScript(script(20));
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.front(), "target0");
  EXPECT_EQ(got[1], "target1");
  EXPECT_EQ(got[2], "target10");  // byte order
  EXPECT_EQ(BuildTargetsFromScript(dir.Path("none")), FallbackBuildTargets());
  EXPECT_EQ(FallbackBuildTargets().size(), 66u);
}

TEST(CustomBuildLogsTest, LogNamesOnlyNewestFirst) {
  testing::TempDir dir;
  auto file = [&](const std::string& name, time_t mtime) {
    std::string p = dir.WriteFile("cb/" + name, "x");
    struct utimbuf t {mtime, mtime};
    ASSERT_EQ(::utime(p.c_str(), &t), 0);
  };
  file("install.txt", 100);
  file("build.log", 300);
  file("changelog.txt", 200);
  // The newest file, yet absent from the result because its name lacks "log"; a filter that let it
  // through would put it first.
  file("readme.txt", 400);
  // A directory with a matching name, which must be left out.
  dir.MkdirAll("cb/old.log");
  std::vector<std::string> names;
  for (const CBLogFile& l : CustomBuildLogs(dir.Path("cb"))) names.push_back(l.Name);
  EXPECT_THAT(names, ElementsAre("build.log", "changelog.txt", "install.txt"));
  EXPECT_THAT(CustomBuildLogs(dir.Path("missing")), IsEmpty());
}

TEST(VersionsTxtTest, SeriesOncePerSoftwareSortedByNumber) {
  testing::TempDir dir;
  // The input repeats the 8.3 series, gives MariaDB out of order, pads the mysql line with blanks
  // and ends with two lines that must not match.
  const std::string path = dir.WriteFile(
      "versions.txt",
      "php8.3:8.3.10:abc\nphp8.3:8.3.11:def\nmariadb:10.11.8:x\nmariadb:11.4.2:x\nmariadb:10.6.18:x\n"
      "  mysql:8.0.36:x  \nphp:7.4.33:x\ncustombuild:2.0:\nnot a line\n");
  VersionsTxt v = ParseVersionsTxt(path);
  EXPECT_THAT(v.PHP, ElementsAre("7.4", "8.3"));
  EXPECT_THAT(v.MariaDB, ElementsAre("10.6", "10.11", "11.4"));
  EXPECT_THAT(v.MySQL, ElementsAre("8.0"));
  // Seven matching lines but six series, as the two php8.3 lines share one.
  EXPECT_EQ(v.Raw, 7);
  VersionsTxt none = ParseVersionsTxt(dir.Path("missing"));
  EXPECT_EQ(none.Raw, 0);
  nlohmann::ordered_json j = none;
  EXPECT_EQ(j.dump(), R"({"mysql":null,"mariadb":null,"php":null,"entries":0})");

  // Only PHP has series here, so the mysql row must keep its built-in values and the mode rows
  // must not be taken for release rows.
  CBChoices eff = EffectiveChoices(VersionsTxt{{}, {}, {"8.2", "8.3"}, 2});
  for (const auto& [option, values] : eff) {
    if (option == "php3_release") EXPECT_THAT(values, ElementsAre("no", "8.2", "8.3"));
    if (option == "mysql") EXPECT_THAT(values, ElementsAre("5.7", "8.0", "8.4"));
    if (option == "php1_mode") EXPECT_EQ(values.front(), "php-fpm");
  }
  // One webserver row, four release rows, four mode rows and ten others.
  EXPECT_EQ(eff.size(), 19u);
}

TEST(VerdictStoreTest, AnotherStampDropsEveryOlderVerdict) {
  testing::TempDir dir;
  const std::string path = dir.Path("state/sub/custombuild-verdicts.json");
  // The directories "state/sub" do not exist yet, so this first write must also create them.
  ASSERT_TRUE(RecordCBVerdicts(path, "aaaaaaaaaaaa", "php1_release",
                               {{"8.1", {true, "ok", "t1", "probe"}}, {"8.2", {false, "no", "t1", "probe"}}}));
  ASSERT_TRUE(RecordCBVerdicts(path, "aaaaaaaaaaaa", "mysql", {{"8.0", {true, "", "t2", "set"}}}));
  // Replaces 8.2 alone; 8.1 from the first call has to survive.
  ASSERT_TRUE(RecordCBVerdicts(path, "aaaaaaaaaaaa", "php1_release", {{"8.2", {true, "yes", "t3", "set"}}}));
  CBVerdicts store = LoadCBVerdicts(path);
  EXPECT_EQ(store["php1_release"]["8.1"].Message, "ok");
  EXPECT_EQ(store["php1_release"]["8.2"], (CBVerdict{true, "yes", "t3", "set"}));
  EXPECT_TRUE(store["mysql"]["8.0"].OK);
  EXPECT_EQ(store["_meta"]["build"].Message, "aaaaaaaaaaaa");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir.Path("state/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string text = testing::ReadFileOrEmpty(path);
  EXPECT_NE(text.back(), '\n');
  // The keys appear in alphabetical order, and "message" is missing because it is empty.
  EXPECT_THAT(text, ::testing::HasSubstr("\"8.0\": {\n      \"at\": \"t2\",\n      \"ok\": true,"));

  // The new stamp empties the store before mariadb is added.
  ASSERT_TRUE(RecordCBVerdicts(path, "bbbbbbbbbbbb", "mariadb", {{"10.11", {false, "x", "t4", "probe"}}}));
  store = LoadCBVerdicts(path);
  EXPECT_EQ(store.size(), 2u);  // _meta and mariadb
  EXPECT_TRUE(store.contains("mariadb"));
  dir.WriteFile("state/sub/custombuild-verdicts.json", "{broken", 0600);
  EXPECT_TRUE(LoadCBVerdicts(path).empty());
}

TEST(BuildStampTest, DigestOfTheScriptOrWhatCanBeSaid) {
  testing::TempDir dir;
  EXPECT_EQ(CBBuildStamp(dir.Path("none")), "none");
  const std::string script = dir.WriteFile("build", "abc");
  // SHA-256("abc") starts ba7816bf8f01.
  EXPECT_EQ(CBBuildStamp(script), "ba7816bf8f01");
  // The size goes from 3 to 4 bytes, which changes the cache key and forces a new digest.
  dir.WriteFile("build", "abcd");
  struct utimbuf t {12345, 12345};
  ASSERT_EQ(::utime(script.c_str(), &t), 0);
  EXPECT_EQ(CBBuildStamp(script), "88d4266fd4e6");
  // Root can read a file whatever its mode, so the unreadable case cannot be produced there.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(script.c_str(), 0), 0);
    // Moving the time away from 12345 is needed: with size and time unchanged, the cached digest
    // would be returned without trying to read.
    ASSERT_EQ(::utime(script.c_str(), nullptr), 0);
    EXPECT_THAT(CBBuildStamp(script), ::testing::MatchesRegex("4-[0-9]+"));
  }
}

TEST(RefusedTextTest, ThreePhrasesInAnyCase) {
  // Mixed case inside the phrase checks that the answer is lower-cased before the search.
  EXPECT_TRUE(CBRefusedText("8.5 is NOT a valid setting for php1_release"));
  EXPECT_TRUE(CBRefusedText("x\nNot available for this license\n"));
  EXPECT_TRUE(CBRefusedText("litespeed is not supported"));
  EXPECT_FALSE(CBRefusedText("php1_release set to 8.3"));
}

}  // namespace
}  // namespace zorvik::admin
