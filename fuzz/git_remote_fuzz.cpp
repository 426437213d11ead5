// Git remote addresses and repository records: no text crashes the checks,
// and an accepted address can reach git only as https, ssh or the scp-like
// form, without a byte the shell or ssh would act on and without a user or
// host part that ssh would read as an option, also after git decodes its
// percent escapes.
//
// Input: the address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/apps/git.h"
#include "internal/base/strings.h"

namespace {

bool Forbidden(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
    if (std::string_view(" '\"`$\\;|&<>").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string address(reinterpret_cast<const char*>(data), size);
  if (!zorvik::apps::ValidateGitRemote(address)) return 0;
  FUZZ_CHECK(address.size() <= 400 && !Forbidden(address), "accepted %s", address.c_str());
  std::string_view rest = address;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("ssh://")) {
    rest.remove_prefix(6);
  } else {
    // The scp-like form: user@host:path.
    const size_t at = rest.find('@');
    FUZZ_CHECK(at != std::string_view::npos && rest.find(':', at) != std::string_view::npos &&
                   zorvik::apps::GitUsesSSH(address),
               "accepted %s", address.c_str());
    FUZZ_CHECK(!rest.starts_with("-") && rest[at + 1] != '-', "option-like part in %s",
               address.c_str());
    return 0;
  }
  auto authority = zorvik::PathUnescape(rest.substr(0, rest.find('/')));
  FUZZ_CHECK(authority.has_value() && !Forbidden(*authority), "authority of %s", address.c_str());
  for (const std::string& part : zorvik::Split(*authority, "@")) {
    std::string_view p = part;
    if (p.starts_with("[")) p.remove_prefix(1);
    FUZZ_CHECK(!p.starts_with("-"), "option-like part in %s", address.c_str());
  }
  // A record with the address passes or fails on its other fields only.
  zorvik::apps::GitRepo repo;
  repo.Name = "site";
  repo.Remote = address;
  FUZZ_CHECK(zorvik::apps::ValidateGitRepo(repo).has_value(), "record with %s", address.c_str());
  return 0;
}
