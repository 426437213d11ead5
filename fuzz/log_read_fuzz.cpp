// The log viewer's bounded reads: the search and the tail never crash, keep
// their counts and bounds, and a substring search finds exactly the lines a
// plain line-by-line reading finds.
//
// Input: the search text, a NUL, one byte choosing the line count, then the
// log file's content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/admin/logs.h"
#include "internal/base/strings.h"

namespace {

namespace adm = zorvik::admin;

// The lines a substring search keeps, read the simple way (the log here is
// far below the 64 MiB window and the 1 MiB line limit).
std::vector<std::string> Reference(std::string_view text, const std::string& needle,
                                   int64_t* matched) {
  std::vector<std::string> out;
  *matched = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string line(text.substr(pos, end - pos));
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (zorvik::ToLower(line).find(needle) == std::string::npos) continue;
    ++*matched;
    out.push_back(line);
  }
  return out;
}

bool Ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zorvik::fuzz::MemFile file;
  auto [query, rest] =
      zorvik::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  if (rest.empty()) return 0;
  const int64_t lines = static_cast<int8_t>(rest.front());
  const std::string_view text = rest.substr(1);
  file.Set(text);

  auto tail = adm::TailLog(file.path(), lines);
  FUZZ_CHECK(tail.has_value(), "tail failed: %s", tail.error().message().c_str());
  FUZZ_CHECK(tail->Size == static_cast<int64_t>(text.size()), "tail size");
  FUZZ_CHECK(tail->Lines.size() <= (lines <= 0 ? 200u : static_cast<size_t>(lines)), "tail count");
  for (const std::string& l : tail->Lines)
    FUZZ_CHECK(l.find('\n') == std::string::npos, "a line feed");

  auto grep = adm::GrepLog(file.path(), query, lines);
  if (!grep.has_value()) {
    FUZZ_CHECK(std::string_view(zorvik::TrimSpace(query)).starts_with("re:"), "search failed: %s",
               grep.error().message().c_str());
    return 0;
  }
  const size_t count = lines >= 1 ? static_cast<size_t>(lines) : 1000u;
  FUZZ_CHECK(grep->Lines.size() <= count, "search count");
  const std::string needle = zorvik::ToLower(zorvik::TrimSpace(query));
  // A blank query is a tail, which counts no matches.
  if (!needle.empty()) {
    FUZZ_CHECK(grep->Matched >= static_cast<int64_t>(grep->Lines.size()), "matched below kept");
  }
  if (!needle.empty() && !needle.starts_with("re:") && Ascii(needle)) {
    int64_t matched = 0;
    std::vector<std::string> want = Reference(text, needle, &matched);
    if (want.size() > count) want.erase(want.begin(), want.end() - static_cast<ptrdiff_t>(count));
    FUZZ_CHECK(grep->Matched == matched, "matched %lld, want %lld",
               static_cast<long long>(grep->Matched), static_cast<long long>(matched));
    FUZZ_CHECK(grep->Lines == want, "kept lines differ");
    FUZZ_CHECK(grep->Truncated == (matched > static_cast<int64_t>(count)), "truncated");
  }
  return 0;
}
