// security.txt files, which accounts write: the reader keeps every value on
// its line, an Expires it read prints back to the same instant, and a file
// the panel renders reads back with the contacts it was given.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/domains/securitytxt.h"

using zorvik::domains::ParseRFC3339;
using zorvik::domains::ParseSecurityTxt;
using zorvik::domains::RenderSecurityTxt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto file = ParseSecurityTxt(text);
  for (const std::string& c : file.Contact) {
    FUZZ_CHECK(c.find('\n') == std::string::npos, "contact spans lines");
  }
  if (file.Expires.set) {
    auto again = ParseRFC3339(file.Expires.JSON());
    FUZZ_CHECK(again && again->unix_seconds == file.Expires.unix_seconds &&
                   again->nanos == file.Expires.nanos,
               "expires does not round-trip: %s", file.Expires.JSON().c_str());
  }

  // The input's lines as a form's contacts.
  std::vector<std::string> contacts;
  size_t start = 0;
  while (start <= text.size() && contacts.size() < 8) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    contacts.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  auto rendered = RenderSecurityTxt(
      "example.test", contacts, std::chrono::system_clock::time_point(std::chrono::hours(500000)),
      "en", "");
  if (rendered) {
    const auto back = ParseSecurityTxt(*rendered);
    FUZZ_CHECK(back.Contact.size() == contacts.size(), "contacts lost in the rendered file");
    FUZZ_CHECK(back.Expires.set, "rendered Expires unreadable");
    for (const std::string& c : back.Contact) {
      for (char ch : c) {
        FUZZ_CHECK(static_cast<unsigned char>(ch) > 0x20 && ch != 0x7f,
                   "blank or control in a contact");
      }
    }
  }
  return 0;
}
