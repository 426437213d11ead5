#include "internal/da/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::HasSubstr;

TEST(LoginHistoryTest, Load) {
  using E = LoginHistoryEntry;
  struct Case {
    const char* name;
    const char* file;  // nullptr: no login.hist
    std::vector<E> want;
  };
  const Case cases[] = {
      {"missing", nullptr, {}},
      {"empty", "", {}},
      {"values as stored",
       "r1=attempts=3&lastaccess=2024-03-05+14%3A03&lasthostaccess=203.0.113.5&other=x\n",
       {E{3, "2024-03-05 14:03", "203.0.113.5"}}},
      {"attempts lenient",
       "a=attempts=+7+\nb=attempts=many&lastaccess=yesterday\nc=lasthostaccess=host.test\n",
       {E{7, "", ""}, E{0, "yesterday", ""}, E{0, "", "host.test"}}},
      {"first value wins", "a=attempts=1&attempts=2\n", {E{1, "", ""}}},
      {"skipped lines", "# header\n\nnoequals\nz=attempts=1\n", {E{1, "", ""}}},
      // Repeated name: first line's place, later line's values.
      {"file order",
       "z=attempts=1\na=attempts=2\nz=attempts=3&lasthostaccess=h\n",
       {E{3, "", "h"}, E{2, "", ""}}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    dir.MkdirAll("data/users/alice");
    if (c.file != nullptr) dir.WriteFile("data/users/alice/login.hist", c.file);
    auto got = LoadLoginHistory(Root::Open(dir.path()), "alice");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(LoginHistoryTest, Errors) {
  testing::TempDir dir;
  dir.WriteFile("data/users/alice/login.hist", "a=attempts=1\nb=x;y\n");
  const Root root = Root::Open(dir.path());

  auto bad = LoadLoginHistory(root, "alice");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), HasSubstr("bad record \"b\""));

  for (const char* name : {"", "../admin", "Alice"}) {
    auto r = LoadLoginHistory(root, name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), "invalid username \"" + std::string(name) + "\"");
  }
}

TEST(LoginHistoryTest, JSON) {
  const nlohmann::ordered_json j = LoginHistoryEntry{2, "then", "h.test"};
  EXPECT_EQ(j.dump(), R"({"attempts":2,"last_access":"then","host":"h.test"})");
}

}  // namespace
}  // namespace zorvik::da
