// name:value line files (aliases, quotas, vacation files): readLines keeps
// every non-empty line; setKV leaves exactly one line of the name and delKV
// none, both keeping the other lines in order.
//
// Input: the name, a NUL, the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/base/strings.h"
#include "internal/da/email.h"

namespace {

// Whether the line is named `name`: the text before its first ":", trimmed.
bool Named(std::string_view line, std::string_view name) {
  size_t colon = line.find(':');
  return colon != std::string_view::npos && zorvik::TrimSpace(line.substr(0, colon)) == name;
}

std::vector<std::string> Others(const std::vector<std::string>& lines, std::string_view name) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (!Named(l, name)) out.push_back(l);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zorvik::fuzz::MemFile file;
  auto [name, text] =
      zorvik::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  file.Set(text);
  auto lines = zorvik::da::readLines(file.path());
  FUZZ_CHECK(lines.has_value(), "%s", lines.error().message().c_str());
  for (const std::string& l : *lines) {
    FUZZ_CHECK(!l.empty() && l.find('\n') == std::string::npos, "line %s",
               zorvik::Quote(l).c_str());
  }

  const std::string value = " 9";
  auto set_result = zorvik::da::setKV(*lines, name, value);
  auto del = zorvik::da::delKV(*lines, name);
  FUZZ_CHECK(Others(del, name) == del, "delKV kept a line of the name");
  FUZZ_CHECK(del == Others(*lines, name), "delKV changed other lines");

  // A name the lines can carry: no ":", no line feed, no surrounding space.
  bool plain =
      name.find_first_of(":\n") == std::string_view::npos && zorvik::TrimSpace(name) == name;
  if (!plain) return 0;
  // A name or line holding a CR or NUL is refused, never written.
  if (!set_result) return 0;
  const std::vector<std::string>& set = *set_result;
  size_t named = 0;
  for (const std::string& l : set) named += Named(l, name) ? 1 : 0;
  FUZZ_CHECK(named == 1, "setKV left %zu lines of the name", named);
  FUZZ_CHECK(Others(set, name) == Others(*lines, name), "setKV changed other lines");
  return 0;
}
