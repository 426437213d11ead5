/*
 * Decides by key name alone which user.conf pairs may be shown; values are never examined.
 */
#include "internal/da/secrets.h"

#include <array>

#include "internal/base/strings.h"

namespace zorvik::da {

bool IsSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kMarks = {"secret", "passw", "hash", "scratch"};
  const std::string lower = ToLower(key);
  if (lower == "login_keys") return true;
  for (std::string_view mark : kMarks) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::map<std::string, std::string> PublicUserConfKeys(
    const std::map<std::string, std::string>& raw) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : raw) {
    // raw is walked in key order, so each kept pair belongs at the end of out and the hint spares
    // a search.
    if (!IsSecretKey(key)) out.emplace_hint(out.end(), key, value);
  }
  return out;
}

}  // namespace zorvik::da
