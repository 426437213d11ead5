// The `exim -bp` listing: every message found has an id that passes the
// queue pattern (so it may reach an exim command), no blank recipient, and a
// sender without surrounding angle brackets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/mail/queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const zorvik::mail::QueueMessage& m : zorvik::mail::parseEximQueue(text)) {
    FUZZ_CHECK(zorvik::mail::ValidQueueID(m.ID), "listed id fails the pattern");
    for (const auto& r : m.Recipients) FUZZ_CHECK(!r.empty(), "empty recipient");
    FUZZ_CHECK(m.Sender.empty() || (m.Sender.front() != '<' && m.Sender.back() != '>'),
               "sender keeps its brackets");
    FUZZ_CHECK(m.Sender.find_first_of(" \t\n") == std::string_view::npos, "sender holds a blank");
  }
  return 0;
}
