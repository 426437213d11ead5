// Mailbox lines of a mail passwd file: a line that reads as a mailbox line
// writes back to a line that reads as the same fields, and no line crashes
// the reader.
//
// Input: one line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/mail/mailfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto e = zorvik::mail::parseEmailLine(line);
  if (!e) return 0;
  auto again = zorvik::mail::parseEmailLine(e->String());
  if (!again || again->name != e->name || again->hash != e->hash || again->uid != e->uid ||
      again->gid != e->gid || again->home != e->home || again->shell != e->shell ||
      again->extra != e->extra) {
    __builtin_trap();
  }
  return 0;
}
