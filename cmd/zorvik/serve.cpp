#include <cstdio>

#include <fmt/format.h>

#include "cmd/zorvik/cli.h"

namespace zorvik::cmd {

// The HTTP server is not part of this build yet.
int Serve(const std::vector<std::string>&) {
  fmt::print(stderr, "serve: not built yet\n");
  return 1;
}

}  // namespace zorvik::cmd
