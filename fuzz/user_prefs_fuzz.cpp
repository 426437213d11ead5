// SpamAssassin preferences as the panel reads them: no input crashes the
// reader, the lines kept between the SAFE AREA markers come back unchanged
// after a render, and rendering what was read is a fixed point (a load then
// a save of the panel's own file changes nothing).
//
// Input: a user_prefs file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/mail/spam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zorvik::mail::SpamSettings first;
  const std::string safe = zorvik::mail::parseUserPrefs(text, first);
  const std::string rendered = zorvik::mail::renderUserPrefs(first, safe);

  zorvik::mail::SpamSettings second;
  const std::string safe_again = zorvik::mail::parseUserPrefs(rendered, second);
  FUZZ_CHECK(safe_again == safe, "safe area changed: %zu -> %zu bytes", safe.size(),
             safe_again.size());
  const std::string again = zorvik::mail::renderUserPrefs(second, safe_again);
  FUZZ_CHECK(again == rendered, "render is not a fixed point:\n%s\n---\n%s", rendered.c_str(),
             again.c_str());
  return 0;
}
