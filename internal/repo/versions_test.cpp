/*
 * Checks the version order, the choice of the newest version and the candidate filter against
 * tables of inputs and expected results.
 */
#include "internal/repo/versions.h"

#include <gtest/gtest.h>

namespace zorvik::repo {
namespace {

TEST(CompareVersionsTest, Order) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // `want` is compared exactly, so a result must be -1, 0 or 1; its sign alone is not enough.
  const Case cases[] = {
      {"2.4.10", "2.4.9", 1},
      {"8.0.40", "8.0.4", 1},
      {"1.3.8b", "1.3.8", 1},
      {"1.3.8b", "1.3.9", -1},
      {"1.0a", "1.0.1", -1},
      {"4.97", "4.97.1", -1},
      {"1.2", "1-2", 0},
      {"1_2", "1.2", 0},
      {"", "", 0},
      {"", "1", -1},
      {"1.0A", "1.0a", -1},  // letters byte-wise: upper case first
      {"1.0", "1.0b", -1},
      // A digit run over 64 bits compares as letters, so below any number.
      {"1.99999999999999999999999", "1.2", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, which catches a rule applied to one side only.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(CompareVersionsTest, Newest) {
  EXPECT_EQ(newest({}), "");
  // In text order 2.4.9 would win; by value 10 is above 9.
  EXPECT_EQ(newest({"2.4.9", "2.4.10", "2.4.1"}), "2.4.10");
  EXPECT_EQ(newest({"1.3.8", "1.3.8b"}), "1.3.8b");
}

TEST(FilterStableTest, DropsUnstableOddAndOffTrack) {
  struct Case {
    std::vector<std::string> in;
    std::string track;
    std::vector<std::string> want;
  };
  // The last row marks the length limit of the version pattern: 41 digits pass, 42 do not.
  const Case cases[] = {
      {{"2.0.0-RC1", "4.1-preview", "1.0-src", "1.0-Beta2", "3.0alpha"}, "", {}},
      {{"", "v1.2", "1.2", "1.2 ", "1.3"}, "", {"1.2", "1.3"}},
      {{"8.4.1", "8.40.1", "8.3.9", "8.4.12"}, "8.4.", {"8.4.1", "8.4.12"}},
      {{std::string(41, '1'), std::string(42, '1')}, "", {std::string(41, '1')}},
  };
  for (const Case& c : cases) EXPECT_EQ(FilterStable(c.in, c.track), c.want);
}

}  // namespace
}  // namespace zorvik::repo
