// Job values of crontab.conf: no value crashes the parser or the
// validation, and a job that validates is stored as a value that reads back
// as the same job.
//
// Input: one value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/files/cron.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  auto job = zorvik::files::parseCronLine(value);
  if (!job || !job->Validate()) return 0;
  std::string stored = job->schedule() + " " + job->Command;
  auto again = zorvik::files::parseCronLine(stored);
  FUZZ_CHECK(again && again->schedule() == job->schedule() && again->Command == job->Command,
             "stored %s", stored.c_str());
  return 0;
}
