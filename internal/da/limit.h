// A limit of an account or package: a number or unlimited.
#ifndef ZORVIK_INTERNAL_DA_LIMIT_H_
#define ZORVIK_INTERNAL_DA_LIMIT_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zorvik::da {

struct Limit {
  // True when there is no limit.
  bool Unlimited = false;
  // The limit; meaningful only when Unlimited is false.
  double Value = 0;

  // "unlimited"; a whole value as an integer ("500", "-1"); any other value in
  // plain decimal notation with the fewest digits that read back ("2.5").
  std::string String() const;
  // 0 when unlimited or when Value <= 0; else used / Value * 100, neither
  // rounded nor capped.
  double Percent(double used) const;

  bool operator==(const Limit&) const = default;
};

// Trimmed text; empty, "unlimited" in any case or text that is not a decimal
// number (optional sign, fraction, exponent) is unlimited; any number,
// negative ones included, is that limit.
Limit ParseLimit(std::string_view text);

// JSON: the string "unlimited" or a number (whole values without fraction).
void to_json(nlohmann::json& j, const Limit& l);
// Reads a string through ParseLimit, null as unlimited, a number as that
// limit; anything else throws nlohmann::json::type_error (302), as for a
// number target.
void from_json(const nlohmann::json& j, Limit& l);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_LIMIT_H_
