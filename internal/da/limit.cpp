#include "internal/da/limit.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"

namespace zorvik::da {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: optional sign, digits with an optional fraction (or a
// fraction alone), optional exponent. Infinities, NaN and numbers too large
// for a double are not numbers here.
bool ParseDecimal(std::string_view s, double* out) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  size_t int_digits = i - int_start;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac_start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    frac_digits = i - frac_start;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == exp_start) return false;
  }
  if (i != s.size()) return false;
  std::string_view body = s.front() == '+' ? s.substr(1) : s;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    v = std::strtod(std::string(body).c_str(), nullptr);
    if (std::isinf(v)) return false;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return false;
  }
  *out = v;
  return true;
}

// True when v is a whole number that fits an int64.
bool WholeInt64(double v, int64_t* out) {
  // 2^63 is exactly representable; every double below it in magnitude that
  // equals its truncation converts without loss.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!(v >= -kTwo63 && v < kTwo63) || std::trunc(v) != v) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

std::string Limit::String() const {
  if (Unlimited) return "unlimited";
  int64_t whole = 0;
  if (WholeInt64(Value, &whole)) return std::to_string(whole);
  // Shortest digits that read back, in plain notation.
  char buf[512];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

double Limit::Percent(double used) const {
  if (Unlimited || Value <= 0) return 0;
  return used / Value * 100;
}

Limit ParseLimit(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty() || ToLower(s) == "unlimited") return Limit{true, 0};
  double v = 0;
  if (!ParseDecimal(s, &v)) return Limit{true, 0};
  return Limit{false, v};
}

void to_json(nlohmann::json& j, const Limit& l) {
  if (l.Unlimited) {
    j = "unlimited";
    return;
  }
  int64_t whole = 0;
  if (WholeInt64(l.Value, &whole)) {
    j = whole;
  } else {
    j = l.Value;
  }
}

void from_json(const nlohmann::json& j, Limit& l) {
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      l = ParseLimit(j.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::null:
      l = Limit{true, 0};
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      l = Limit{false, j.get<double>()};
      return;
    default:
      throw nlohmann::json::type_error::create(
          302, std::string("type must be number, but is ") + j.type_name(), &j);
  }
}

}  // namespace zorvik::da
