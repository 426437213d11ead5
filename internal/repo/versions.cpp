/*
 * Orders version strings and picks the greatest, or the usable ones, from a candidate list. Both
 * operands of a comparison are cut into tokens and walked in step until a pair differs or one list
 * ends. newest sorts by that order, while FilterStable compares nothing and leaves the candidates
 * in theirs.
 */
#include "internal/repo/versions.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "internal/repo/model.h"

namespace zorvik::repo {
namespace {

struct Token {
  std::string_view text;
  std::optional<uint64_t> number;  // set for a digit run that fits 64 bits
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The tokens are views into `v` and must not outlive it. "1.3.8b" gives 1, 3, 8 and b.
std::vector<Token> Tokens(std::string_view v) {
  std::vector<Token> out;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    if (IsDigit(v[i])) {
      while (j < v.size() && IsDigit(v[j])) ++j;
      Token t{v.substr(i, j - i), std::nullopt};
      uint64_t n;
      auto [p, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
      // An overflowing run makes from_chars report an error; `number` then stays empty and `n` is
      // never read.
      if (ec == std::errc() && p == t.text.data() + t.text.size()) t.number = n;
      out.push_back(t);
    } else if (IsLetter(v[i])) {
      while (j < v.size() && IsLetter(v[j])) ++j;
      out.push_back(Token{v.substr(i, j - i), std::nullopt});
    } else {
      j = i + 1;
    }
    i = j;
  }
  return out;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const std::vector<Token> ta = Tokens(a), tb = Tokens(b);
  for (size_t i = 0;; ++i) {
    if (i >= ta.size()) return i >= tb.size() ? 0 : -1;
    if (i >= tb.size()) return 1;
    const Token &x = ta[i], &y = tb[i];
    if (x.number && y.number) {
      // Equal values go on to the next pair, so "1.02" and "1.2" compare equal.
      if (*x.number != *y.number) return *x.number < *y.number ? -1 : 1;
    } else if (x.number) {
      return 1;
    } else if (y.number) {
      return -1;
    } else if (int c = x.text.compare(y.text); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
}

std::string newest(const std::vector<std::string>& versions) {
  if (versions.empty()) return "";
  std::vector<std::string> sorted = versions;
  // Stable, so of equals such as "1.2" and "1-2" the one given first wins.
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return compareVersions(a, b) > 0;
  });
  return sorted.front();
}

std::vector<std::string> FilterStable(const std::vector<std::string>& candidates,
                                      std::string_view track) {
  std::vector<std::string> out;
  for (const std::string& c : candidates) {
    if (c.empty() || !MatchVersion(c) || IsUnstable(c)) continue;
    // A plain text prefix: "8.4" would admit 8.40.1, "8.4." does not.
    if (!track.empty() && !std::string_view(c).starts_with(track)) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace zorvik::repo
