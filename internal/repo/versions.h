// The mirror's version order and the candidate filter of discovery.
#ifndef ZORVIK_INTERNAL_REPO_VERSIONS_H_
#define ZORVIK_INTERNAL_REPO_VERSIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace zorvik::repo {

// -1, 0 or +1. Versions are compared token by token (runs of digits, runs of
// ASCII letters; everything else only separates): numbers by value, a number
// above letters, letters byte-wise, a longer list above its prefix. A digit
// run too long for 64 bits compares as letters.
int compareVersions(std::string_view a, std::string_view b);

// The greatest version of the list; "" for an empty list.
std::string newest(const std::vector<std::string>& versions);

// The candidates that are non-empty, match the version pattern, hold none of
// the unstable words and begin with `track` (when set), in their order.
std::vector<std::string> FilterStable(const std::vector<std::string>& candidates,
                                      std::string_view track);

}  // namespace zorvik::repo

#endif  // ZORVIK_INTERNAL_REPO_VERSIONS_H_
