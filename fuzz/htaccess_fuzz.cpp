// Fuzzes the handling of site files an account controls (.htaccess,
// .htpasswd) and of redirect values: nothing may crash; lines survive a
// join and a split unchanged; removing the protection block is idempotent
// and keeps the other lines in order; an accepted redirect holds no blank
// or control byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/base/strings.h"
#include "internal/domains/protected.h"
#include "internal/domains/redirects.h"
#include "internal/domains/sitefiles.h"

using namespace zorvik::domains;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> lines = SplitSiteLines(text);
  for (const std::string& l : lines) FUZZ_CHECK(!l.empty() && l.find('\n') == std::string::npos, "bad line");
  FUZZ_CHECK(SplitSiteLines(JoinSiteLines(lines)) == lines, "join and split differ");

  std::vector<std::string> stripped = stripBlock(lines);
  FUZZ_CHECK(stripBlock(stripped) == stripped, "stripBlock is not idempotent");
  size_t at = 0;
  for (const std::string& l : stripped) {
    while (at < lines.size() && lines[at] != l) ++at;
    FUZZ_CHECK(at < lines.size(), "stripBlock invented or reordered a line");
    ++at;
  }

  // from \0 to \0 type
  std::string_view rest = text;
  std::string parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t nul = i < 2 ? rest.find('\0') : std::string_view::npos;
    parts[i] = std::string(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  if (ValidateRedirect(parts[0], parts[1], parts[2])) {
    for (int i = 0; i < 3; ++i) {
      FUZZ_CHECK(!zorvik::HasControlByte(parts[i]) && parts[i].find(' ') == std::string::npos,
                 "accepted a blank or control byte");
    }
  }
  if (size <= 64) (void)apr1(text, "saltsalt");
  return 0;
}
