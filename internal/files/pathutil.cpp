// Path and name helpers of the sandbox's sources, declared in
// userfs_internal.h.
#include "internal/files/userfs_internal.h"

#include <openssl/rand.h>

#include <string>
#include <vector>

namespace zorvik::files::internal {

// An empty path gives "." and "/" gives "/". A trailing slash is not stripped: "/a/b/" gives an
// empty name.
std::string BaseName(std::string_view p) {
  if (p == "/" || p.empty()) return std::string(p.empty() ? "." : "/");
  size_t k = p.rfind('/');
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".". Cutting at position 0
// would leave an empty string, hence the separate case for the root.
std::string DirName(std::string_view p) {
  size_t k = p.rfind('/');
  if (k == std::string_view::npos) return ".";
  if (k == 0) return "/";
  return std::string(p.substr(0, k));
}

std::string RandomText(size_t n) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> raw(n);
  if (RAND_bytes(raw.data(), static_cast<int>(n)) != 1) {
    for (size_t i = 0; i < n; ++i) raw[i] = static_cast<unsigned char>(random());
  }
  std::string out;
  for (unsigned char c : raw) out += kChars[c % 36];
  return out;
}

}  // namespace zorvik::files::internal
