// Reads a ClamAV scan log the way a scan's report is made and prints the
// number of findings, the seconds the read took and the peak resident memory
// in KiB, for bench/clamav_parse.sh.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "internal/admin/clamav.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LOG HOME\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  zorvik::admin::ClamLog log = zorvik::admin::ReadClamLog(argv[1], argv[2]);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%zu %.6f %ld\n", log.found.size(), secs, ru.ru_maxrss);
  return log.exists ? 0 : 1;
}
