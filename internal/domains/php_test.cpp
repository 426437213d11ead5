#include "internal/domains/php.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::domains {
namespace {

using nlohmann::json;

// A template with one setting of each kind the checks know.
constexpr std::string_view kTemplate = R"({
  "comment": "ignored",
  "ini": {
    "memory_limit": {"type": "text", "default": "128M"},
    "max_execution_time": {"type": "int", "default": 30, "range": "1-300"},
    "max_input_vars": {"type": "int", "default": 1000, "range": [1, 5, 9]},
    "display_errors": {"type": "bool", "default": false},
    "error_reporting": {"type": "list", "default": "E_ALL",
                        "values": {"E_ALL": "All", "E_ERROR": "Errors only"}},
    "session_handler": {"type": "list", "values": []},
    "date.timezone": {"default": null}
  }
})";

class PHPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteDemoTree(dir_.path());
    root_ = da::Root::Open(dir_.Path("directadmin"));
    bob_.Username = "bob";
    bob_.Features = {{"php", true}};
    WriteTemplate(kTemplate);
  }
  void WriteTemplate(std::string_view text, bool custom = false) {
    dir_.WriteFile(custom ? "directadmin/data/templates/custom/php_settings.json"
                          : "directadmin/data/templates/php_settings.json",
                   text);
  }
  std::string Ini() const { return root_.User("bob", "domains", "bob.test.php.ini"); }
  void WriteIni(std::string_view text) {
    dir_.WriteFile("directadmin/data/users/bob/domains/bob.test.php.ini", text, 0600);
  }
  const PHPSetting* Find(const std::vector<PHPSetting>& list, std::string_view key) {
    for (const PHPSetting& s : list) {
      if (s.Key == key) return &s;
    }
    return nullptr;
  }

  testing::TempDir dir_;
  da::Root root_;
  da::Account bob_;
};

TEST(PlainNumberTest, NoExponent) {
  struct Case {
    json number;
    std::string want;
  };
  const std::vector<Case> cases = {
      {256, "256"},         {-3, "-3"},          {0.5, "0.5"},
      {1.5, "1.5"},         {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},  {-2.5e-3, "-0.0025"}, {1234.5678, "1234.5678"},
      {json::parse("1e3"), "1000"},
      {json::parse("18446744073709551615"), "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::PlainNumber(c.number), c.want) << c.number;
}

TEST_F(PHPTest, TemplateShapes) {
  WriteTemplate(R"({"ini": {
      "b_true": {"default": true},
      "c_half": {"default": 0.5, "values": ["a", "b"]},
      "a_num": {"default": 256, "values": {"x": "Label"}},
      "d_null": {"default": null, "range": "5"},
      "e_obj": {"default": {"k": 1}, "range": [1, 2, 3]},
      "f_text": {"default": "x", "range": " 2 - abc "},
      "g_bad_range": {"range": [1, "2"]}
  }})");
  auto list = LoadPHPSettingsTemplate(root_);
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> keys;
  for (const PHPSetting& s : *list) keys.push_back(s.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a_num", "b_true", "c_half", "d_null", "e_obj",
                                            "f_text", "g_bad_range"}));
  EXPECT_EQ((*list)[0].Default, "256");
  EXPECT_EQ((*list)[0].Values, (std::map<std::string, std::string>{{"x", "Label"}}));
  EXPECT_EQ((*list)[1].Default, "On");
  EXPECT_EQ((*list)[2].Default, "0.5");
  EXPECT_EQ((*list)[2].Values, (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ((*list)[3].Default, "");
  EXPECT_TRUE((*list)[3].Range.empty());
  EXPECT_EQ((*list)[4].Default, "");
  EXPECT_EQ((*list)[4].Range, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ((*list)[5].Range, (std::vector<int64_t>{2, 0}));
  EXPECT_TRUE((*list)[6].Range.empty());
}

TEST_F(PHPTest, TemplateErrorsAndCustomCopy) {
  WriteTemplate(R"({"other": 1})");
  auto empty = LoadPHPSettingsTemplate(root_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The custom copy wins while it exists.
  WriteTemplate(R"({"ini": {"only_custom": {"type": "bool"}}})", /*custom=*/true);
  auto custom = LoadPHPSettingsTemplate(root_);
  ASSERT_TRUE(custom);
  ASSERT_EQ(custom->size(), 1u);
  EXPECT_EQ((*custom)[0].Key, "only_custom");

  const std::string path = root_.Path("data/templates/custom/php_settings.json");
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{", "decode " + path + ": malformed JSON"},
      {"[1]", "decode " + path + ": the template is not a JSON object"},
      {R"({"ini": []})", "decode " + path + ": \"ini\" is not an object"},
      {R"({"ini": {"a": 1}})", "decode " + path + ": setting \"a\" is not an object"},
      {R"({"ini": {"a": {"type": 3}}})", "decode " + path + ": \"type\" of \"a\" is not a string"},
  };
  for (const Case& c : cases) {
    WriteTemplate(c.text, /*custom=*/true);
    auto got = LoadPHPSettingsTemplate(root_);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.error);
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::unlink(root_.Path("data/templates/php_settings.json").c_str()), 0);
  auto missing = LoadPHPSettingsTemplate(root_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("open " + root_.Path("data/templates/php_settings.json")),
            std::string::npos)
      << missing.error().message();
}

TEST_F(PHPTest, LoadMergesOverrides) {
  WriteIni("memory_limit=256M\nnot_in_template=x\n");
  auto list = LoadPHPSettings(root_, bob_, "bob.test");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(Find(*list, "not_in_template"), nullptr);
  const PHPSetting* mem = Find(*list, "memory_limit");
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->Current, "256M");
  EXPECT_TRUE(mem->Set);
  const PHPSetting* met = Find(*list, "max_execution_time");
  ASSERT_NE(met, nullptr);
  EXPECT_EQ(met->Current, "30");
  EXPECT_FALSE(met->Set);

  nlohmann::ordered_json j = *mem;
  EXPECT_EQ(j.dump(),
            R"({"key":"memory_limit","type":"text","default":"128M","current":"256M","set":true})");
  nlohmann::ordered_json tz = *Find(*list, "date.timezone");
  EXPECT_EQ(tz.dump(), R"({"key":"date.timezone","type":"","default":"","set":false})");

  EXPECT_TRUE(LoadPHPSettings(root_, bob_, "alice.test").error().Is(kNotFound));
  EXPECT_TRUE(LoadPHPSettings(root_, bob_, "").error().Is(kNotFound));
}

TEST_F(PHPTest, SetChecks) {
  struct Case {
    std::string name;
    std::string value;
    std::string error;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"unknown", "1", "unknown is not an editable setting"},
      {"max_execution_time", "abc", "max_execution_time must be a number"},
      {"max_execution_time", "   ", "max_execution_time must be a number"},
      {"max_execution_time", "1.5", "max_execution_time must be a number"},
      {"max_execution_time", "+-5", "max_execution_time must be a number"},
      {"max_execution_time", "99999999999999999999", "max_execution_time must be a number"},
      {"max_execution_time", "0", "max_execution_time must be between 1 and 300"},
      {"max_execution_time", "301", "max_execution_time must be between 1 and 300"},
      {"max_execution_time", "+300", ""},
      {"max_execution_time", " 1 ", ""},
      {"max_execution_time", "1\x01", "max_execution_time must be a number"},
      {"max_input_vars", "100000", ""},  // a three-entry range is not enforced
      {"display_errors", " On ", ""},
      {"display_errors", "on", "display_errors must be On or Off"},
      {"display_errors", "Off\t", "display_errors must be On or Off"},
      {"error_reporting", "E_ERROR", ""},
      {"error_reporting", "Errors only", "error_reporting has no option \"Errors only\""},
      {"error_reporting", "E_ALL\x7f", "error_reporting has no option \"E_ALL\\x7f\""},
      {"session_handler", "files", "session_handler has no option \"files\""},
      {"memory_limit", "512M", ""},
      {"memory_limit", "a b.c_d:/%@,;=+-", ""},
      {"memory_limit", "x\"y", "memory_limit contains characters that are not allowed"},
      {"memory_limit", "x'y", "memory_limit contains characters that are not allowed"},
      {"memory_limit", "a\\b", "memory_limit contains characters that are not allowed"},
      {"memory_limit", "a\nb", "memory_limit contains characters that are not allowed"},
      {"memory_limit", "a\x1b[0m", "memory_limit contains characters that are not allowed"},
      {"memory_limit", std::string(256, 'a'), "memory_limit contains characters that are not allowed"},
      {"memory_limit", std::string(255, 'a'), ""},
      {"date.timezone", "Europe/Berlin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    auto set = SetPHPSettings(root_, bob_, "bob.test", {{c.name, c.value}});
    if (c.error.empty()) {
      ASSERT_TRUE(set) << set.error().message();
      ASSERT_EQ(set->Files.size(), 1u);
      auto kv = da::ParseKV(set->Files[0].Data);
      ASSERT_TRUE(kv);
      EXPECT_EQ(kv->Get(c.name), std::string(TrimSpace(c.value)));  // stored as given, trimmed
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(), c.error);
    }
  }
}

TEST_F(PHPTest, SetPlansSortedFileAndTask) {
  WriteIni("zz_kept=1\nmemory_limit=64M\n");
  auto set = SetPHPSettings(root_, bob_, " bob.test",  // compared as given: not owned
                            {{"memory_limit", "1G"}});
  EXPECT_TRUE(set.error().Is(kNotFound));

  set = SetPHPSettings(root_, bob_, "bob.test",
                       {{"memory_limit", "1G"}, {"display_errors", "On"}, {"date.timezone", ""}});
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "PHP settings for bob.test");
  ASSERT_EQ(set->Files.size(), 1u);
  const da::FileChange& f = set->Files[0];
  EXPECT_EQ(f.Path, Ini());
  EXPECT_EQ(f.Data, "display_errors=On\nmemory_limit=1G\nzz_kept=1\n");
  EXPECT_EQ(f.Mode, 0600u);
  EXPECT_EQ(f.Owner, da::ownerOfDataFiles(root_));
  EXPECT_EQ(f.Why, "2 setting(s)");
  ASSERT_EQ(set->Tasks.size(), 1u);
  EXPECT_EQ(set->Tasks[0].Encode(), "action=rewrite&user=bob&value=httpd");
}

TEST_F(PHPTest, NoChangeAndRemoval) {
  WriteIni("memory_limit=64M\n");
  struct Case {
    std::string name;
    PHPValues values;
    std::string data;  // "-" for an empty set
  };
  const std::vector<Case> cases = {
      {"remove absent", {{"display_errors", std::nullopt}}, "-"},
      {"remove absent by empty text", {{"display_errors", ""}}, "-"},
      {"same value", {{"memory_limit", " 64M"}}, "-"},
      {"explicit default is stored", {{"max_execution_time", "30"}},
       "max_execution_time=30\nmemory_limit=64M\n"},
      {"remove the only override", {{"memory_limit", std::nullopt}}, ""},
      {"empty free text is a value", {{"date.timezone", "  "}}, "date.timezone=\nmemory_limit=64M\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = SetPHPSettings(root_, bob_, "bob.test", c.values);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(set->Title, "PHP settings for bob.test");
    if (c.data == "-") {
      EXPECT_TRUE(set->Empty());
      continue;
    }
    ASSERT_EQ(set->Files.size(), 1u);
    EXPECT_EQ(set->Files[0].Data, c.data);
    EXPECT_EQ(set->Tasks.size(), 1u);
  }
  // A name the template does not list cannot be removed, even when stored.
  WriteIni("memory_limit=64M\nlegacy=1\n");
  auto legacy = SetPHPSettings(root_, bob_, "bob.test", {{"legacy", std::nullopt}});
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().message(), "legacy is not an editable setting");
}

TEST_F(PHPTest, FeatureFirstAndUnreadableFile) {
  da::Account no_php = bob_;
  no_php.Features = {};
  auto refused = SetPHPSettings(root_, no_php, "not-mine.test", {{"memory_limit", "1G"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "PHP is not enabled for this account");

  // A folder where the override file belongs cannot be read: the view shows
  // no overrides, a write refuses instead of starting from an empty file.
  dir_.MkdirAll("directadmin/data/users/bob/domains/bob.test.php.ini");
  auto view = LoadPHPSettings(root_, bob_, "bob.test");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_FALSE(Find(*view, "memory_limit")->Set);
  auto set = SetPHPSettings(root_, bob_, "bob.test", {{"memory_limit", "1G"}});
  ASSERT_FALSE(set);
  EXPECT_FALSE(set.error().Is(kNotFound));
  EXPECT_NE(set.error().message().find("bob.test.php.ini"), std::string::npos)
      << set.error().message();
}

}  // namespace
}  // namespace zorvik::domains
