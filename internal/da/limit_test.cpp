/*
 * Checks how limits are read from text and JSON, printed, written back and turned into
 * percentages. The table tests pass each row through one call and compare the result. Limits are
 * compared on both fields, so an unlimited result must also carry Value 0 to equal kUnlimited.
 */
#include "internal/da/limit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorvik::da {
namespace {

const Limit kUnlimited{true, 0};
Limit Of(double v) { return Limit{false, v}; }

TEST(LimitParse, Texts) {
  struct Case {
    std::string in;
    Limit want;
  };
  // "1e999" has a valid form but overflows a double, and "1e" has an exponent without digits; both
  // end as unlimited.
  const Case cases[] = {
      {"", kUnlimited},
      {"  ", kUnlimited},
      {"unlimited", kUnlimited},
      {"UNLIMITED", kUnlimited},
      {" Unlimited\n", kUnlimited},
      {"lots", kUnlimited},
      {"12abc", kUnlimited},
      {"inf", kUnlimited},
      {"nan", kUnlimited},
      {"1e999", kUnlimited},
      {" 100 ", Of(100)},
      {"-1", Of(-1)},
      {"0", Of(0)},
      {"2.5", Of(2.5)},
      {"+3", Of(3)},
      {"1e3", Of(1000)},
      {".5", Of(0.5)},
      {"5.", Of(5)},
      {"1e", kUnlimited},
      {".", kUnlimited},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLimit(c.in), c.want) << c.in;
}

TEST(LimitString, Forms) {
  struct Case {
    Limit in;
    std::string want;
  };
  // 1e20 does not fit an int64 and takes the fixed-notation path. -0.0 counts as whole and becomes
  // the integer 0, so its sign is lost.
  const Case cases[] = {
      {kUnlimited, "unlimited"},
      {Of(100), "100"},
      {Of(500), "500"},
      {Of(0), "0"},
      {Of(-1), "-1"},
      {Of(2.5), "2.5"},
      {Of(0.125), "0.125"},
      {Of(0.1), "0.1"},
      {Of(1e20), "100000000000000000000"},
      {Of(1e-7), "0.0000001"},
      {Of(-0.0), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.in.String(), c.want);
}

TEST(LimitPercent, Values) {
  EXPECT_EQ(kUnlimited.Percent(50), 0);
  EXPECT_EQ(Of(0).Percent(50), 0);
  EXPECT_EQ(Of(-1).Percent(50), 0);
  EXPECT_EQ(Of(100).Percent(150), 150);
  // 1.0 / 3 * 100 may differ from 100.0 / 3 in the last bit.
  EXPECT_DOUBLE_EQ(Of(3).Percent(1), 100.0 / 3);
}

TEST(LimitJSON, Write) {
  EXPECT_EQ(nlohmann::json(Of(100)).dump(), "100");
  EXPECT_EQ(nlohmann::json(Of(-1)).dump(), "-1");
  EXPECT_EQ(nlohmann::json(Of(2.5)).dump(), "2.5");
  EXPECT_EQ(nlohmann::json(kUnlimited).dump(), "\"unlimited\"");
}

TEST(LimitJSON, Read) {
  struct Case {
    std::string json;
    Limit want;
  };
  // The last number is 2^64 - 1, which fits only the unsigned JSON type and rounds to 2^64 as a
  // double.
  const Case cases[] = {
      {"\"5\"", Of(5)},
      {"\"\"", kUnlimited},
      {"\"unlimited\"", kUnlimited},
      {"\"lots\"", kUnlimited},
      {"null", kUnlimited},
      {"100", Of(100)},
      {"-1", Of(-1)},
      {"2.5", Of(2.5)},
      {"18446744073709551615", Of(18446744073709551615.0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nlohmann::json::parse(c.json).get<Limit>(), c.want) << c.json;
  }
  for (const char* bad : {"true", "[]", "{}"}) {
    EXPECT_THROW(nlohmann::json::parse(bad).get<Limit>(), nlohmann::json::type_error) << bad;
  }
}

}  // namespace
}  // namespace zorvik::da
