// The package tools' listings (apt list --upgradable, dnf/yum check-update):
// every field of a package is one blank-free word of its line, and an
// installed version never spans lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/admin/ospackages.h"

namespace {

bool Word(std::string_view s) { return s.find_first_of(" \t\r\n\v\f") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& p : zorvik::admin::ParseCheckUpdate(text)) {
    FUZZ_CHECK(!p.Name.empty() && !p.Version.empty() && !p.Repo.empty(), "empty field");
    FUZZ_CHECK(Word(p.Name) && Word(p.Version) && Word(p.Repo), "field holds a blank");
    FUZZ_CHECK(p.Installed.empty(), "check-update names no installed version");
  }
  for (const auto& p : zorvik::admin::ParseAptUpgradable(text)) {
    FUZZ_CHECK(!p.Version.empty(), "empty version");
    FUZZ_CHECK(Word(p.Name) && Word(p.Version) && Word(p.Repo), "field holds a blank");
    FUZZ_CHECK(p.Name.find('/') == std::string::npos, "name keeps its repository");
    FUZZ_CHECK(p.Installed.find('\n') == std::string::npos, "installed spans lines");
  }
  return 0;
}
