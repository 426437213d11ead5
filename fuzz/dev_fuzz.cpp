// The --dev value of `zorvik serve`: every accepted pair has a user and a
// password, and a refused entry never shows its password.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cmd/zorvik/dev.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  zorvik::cmd::DevPairs pairs = zorvik::cmd::ParseDev(value);
  if (pairs.ok) {
    FUZZ_CHECK(pairs.bad.empty(), "ok with a bad entry");
    for (const auto& [user, pass] : pairs.users) {
      FUZZ_CHECK(!user.empty() && !pass.empty(), "empty user or password");
      FUZZ_CHECK(user.find_first_of(":,") == std::string::npos, "user holds a separator");
      FUZZ_CHECK(pass.find(',') == std::string::npos, "password holds a comma");
    }
    return 0;
  }
  // The masked entry: the text before the first colon, then ":****" when
  // there was a colon.
  size_t colon = pairs.bad.find(':');
  if (colon != std::string::npos) {
    FUZZ_CHECK(pairs.bad.substr(colon) == ":****", "password shown: %s", pairs.bad.c_str());
  }
  return 0;
}
