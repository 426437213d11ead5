// Listing the sub-directories of a data-tree directory.
#ifndef ZORVIK_INTERNAL_DA_DIRS_H_
#define ZORVIK_INTERNAL_DA_DIRS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::da {

// The names of the entries of `dir` that are directories themselves (symbolic
// links are never followed or listed) and that `accept` takes, sorted. Names
// are tested before any path is built from them. A missing `dir` gives an
// empty list when `missing_ok`, else the open error.
Result<std::vector<std::string>> SubdirNames(const std::string& dir,
                                             const std::function<bool(std::string_view)>& accept,
                                             bool missing_ok);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_DIRS_H_
