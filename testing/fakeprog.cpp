/*
 * Splits a calls file back into runs, gathering lines in `cur` until a "--" closes the group.
 */
#include "testing/fakeprog.h"

#include <sstream>

#include "testing/tempdir.h"

namespace zorvik::testing {

std::vector<std::vector<std::string>> ReadCalls(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> cur;
  std::istringstream in(ReadFileOrEmpty(path));
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      out.push_back(std::move(cur));
      // A moved-from vector has an unspecified value, so it is cleared before the next run.
      cur.clear();
    } else if (!line.empty()) {
      cur.push_back(line);
    }
  }
  return out;
}

}  // namespace zorvik::testing
