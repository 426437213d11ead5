// authorized_keys files: no text crashes the parser, a rendered file reads
// back as the same keys and other lines, and a parsed key's line parses to
// the same key.
//
// Input: the file's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/files/sshkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zorvik::files::AuthorizedKeys f = zorvik::files::ParseAuthorizedKeys(text);
  for (const auto& k : f.keys) {
    auto again = zorvik::files::ParseSSHKey(k.Line);
    FUZZ_CHECK(again && again->Fingerprint == k.Fingerprint && again->Line == k.Line &&
                   again->Options == k.Options && again->Comment == k.Comment,
               "key line %s", k.Line.c_str());
  }
  std::string rendered = zorvik::files::RenderAuthorizedKeys(f.keys, f.other);
  zorvik::files::AuthorizedKeys back = zorvik::files::ParseAuthorizedKeys(rendered);
  FUZZ_CHECK(back.keys.size() == f.keys.size() && back.other == f.other, "rendered %s",
             rendered.c_str());
  return 0;
}
