#include <cstdio>

#include <fmt/format.h>

#include "cmd/zorvik/cli.h"

namespace zorvik::cmd {

int Check(const std::vector<std::string>&) {
  fmt::print(stderr, "check: not built yet\n");
  return 1;
}

}  // namespace zorvik::cmd
