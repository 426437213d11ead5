#include <openssl/rand.h>

#include <string>
#include <vector>

#include "internal/files/userfs_internal.h"

namespace zorvik::files::internal {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view piece = p.substr(i, j - i);
    i = j + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(piece);
      }
      continue;
    }
    parts.push_back(piece);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string BaseName(std::string_view p) {
  if (p == "/" || p.empty()) return std::string(p.empty() ? "." : "/");
  size_t k = p.rfind('/');
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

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

bool ValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace zorvik::files::internal
