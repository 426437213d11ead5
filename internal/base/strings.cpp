/*
 * Quotes, trims, splits, escapes, compares and parses text given as string views. DecodeRune is
 * the one UTF-8 reader: Quote, ValidUTF8 and NextRune advance by the length it returns, and each
 * decides for itself what its 0 for invalid input means. ParseDecimal does the work for both
 * signed parsers, and Unescape for both URL decoders. TrimSpace and CutString return views into
 * the caller's text, which must outlive them.
 */
#include "internal/base/strings.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zorvik {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t* out) {
  // The cast matters where char is signed: bytes from 0x80 up would turn negative and fail the
  // lead-byte tests below.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  size_t n;
  // min is the smallest code point that needs n bytes. A smaller result is an overlong form: C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t r, min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // This has to come before the loop reads the continuation bytes. In "a\xc3" the lead byte at 1
  // asks for two bytes, and 1 + 2 exceeds the size 2.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *out = r;
  return n;
}

// The assigned runes above U+009F that are not printable in Go's sense
// (strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space): the non-ASCII spaces (Zs, Zl, Zp), the format characters (Cf)
// and the private-use planes (Co), as of Unicode 15. Sorted, inclusive.
constexpr char32_t kNotPrint[][2] = {
    {0x00A0, 0x00A0}, {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680}, {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064}, {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

// Go's printability for the runes that matter in messages: controls,
// non-ASCII spaces, format characters, private use and non-characters are
// escaped. (Unassigned code points print here, where Go would escape them.)
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r < 0xA0) return false;
  // The mask matches the last two code points of every plane, such as 0xFFFF and 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  for (const auto& range : kNotPrint) {
    // The early exit relies on the table being sorted; a range added out of order could be missed.
    if (r < range[0]) break;
    if (r <= range[1]) return false;
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, &r);
    // Only one byte is consumed, so decoding starts afresh at the next one: C0 80 comes out as two
    // escapes, \xc0\x80.
    if (n == 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      i++;
      continue;
    }
    if (n == 1) {
      char c = static_cast<char>(r);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (Printable(r)) {
            out += c;
          } else {
            out += "\\x";
            out += kHex[(r >> 4) & 0xF];
            out += kHex[r & 0xF];
          }
      }
    } else if (Printable(r)) {
      out.append(s.substr(i, n));
    } else {
      int digits = r > 0xFFFF ? 8 : 4;
      out += r > 0xFFFF ? "\\U" : "\\u";
      for (int d = digits - 1; d >= 0; d--) out += kHex[(r >> (4 * d)) & 0xF];
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) b++;
  while (e > b && IsSpace(s[e - 1])) e--;
  return s.substr(b, e - b);
}

std::string TrimSpaceCopy(std::string_view s) { return std::string(TrimSpace(s)); }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    // An empty sep would match at start without moving it, and the loop would not end. After a
    // trailing sep, start equals the size and substr gives the last, empty piece.
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

Cut CutString(std::string_view s, std::string_view sep) {
  size_t p = s.find(sep);
  if (p == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, p), s.substr(p + sep.size()), true};
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text. The length test comes first, so s[i + 1] and s[i +
      // 2] are not read past the end.
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        // The error shows at most three bytes and fewer at the end of the text: "a%4" reports
        // "%4".
        std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return Fail(Errorf("invalid URL escape {}", Quote(bad)));
      }
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      // Skips the two digits, and the loop's own step skips the "%". Decoded bytes are not looked
      // at again, so "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type keeps c >> 4 within 0 to 15 as an index into kHex.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }
Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The next rune of UTF-8 text at `pos` (advanced); an invalid byte reads as
// itself plus 0x110000 so that it equals only the same byte.
char32_t NextRune(std::string_view s, size_t& pos) {
  char32_t r;
  const size_t n = DecodeRune(s, pos, &r);
  if (n == 0) return 0x110000 + static_cast<unsigned char>(s[pos++]);
  pos += n;
  return r;
}

char32_t FoldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (r == 0x212A) return 'k';
  if (r == 0x017F) return 's';
  // These values stand for invalid bytes from NextRune. They must leave before the locale calls,
  // which expect real characters.
  if (r >= 0x110000) return r;
  // The locale is made once, on first use, and kept for the life of the process. If it cannot be
  // made, non-ASCII runes fold to themselves.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return r;
  // Going through upper case joins letters with several lower-case forms, such as the two Greek
  // small sigmas, which share one capital.
  return static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(r), utf8), utf8));
}

enum class IntParse { kOk, kSyntax, kRange };

// Sign and digits of the whole text; on kRange *out holds the nearest limit.
IntParse ParseDecimal(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!AllDigits(s)) return IntParse::kSyntax;
  // The largest magnitude allowed: 2^63 for a negative number, one less otherwise, so the lowest
  // int64_t still parses.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (char c : s) {
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying. At v = 922337203685477580 and d = 8 with the positive
    // limit, (limit - 8) / 10 is 922337203685477579, so 9223372036854775808 is out of range.
    if (v > (limit - d) / 10) {
      *out = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      return IntParse::kRange;
    }
    v = v * 10 + d;
  }
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return IntParse::kOk;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  // Folding ASCII letters keeps the length, so texts of different size cannot match.
  // EqualFoldUnicode has no such shortcut: "k" is one byte and the Kelvin sign three.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

bool EqualFoldUnicode(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = NextRune(a, i), y = NextRune(b, j);
    if (x != y && FoldRune(x) != FoldRune(y)) return false;
  }
  // The loop stops at the shorter text, so both must be used up; a matching prefix is not enough.
  return i == a.size() && j == b.size();
}

bool HasControlByte(std::string_view s, std::string_view allowed) {
  for (unsigned char c : s) {
    if ((c < 0x20 || c == 0x7f) && allowed.find(static_cast<char>(c)) == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int64_t> ParseInt64(std::string_view s, bool allow_plus) {
  if (!allow_plus && s.starts_with('+')) return std::nullopt;
  int64_t v = 0;
  // On kRange, v holds a limit, but it is dropped here; ParseInt64Clamped is the one that returns
  // it.
  if (ParseDecimal(s, &v) != IntParse::kOk) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt64Clamped(std::string_view s) {
  int64_t v = 0;
  if (ParseDecimal(s, &v) == IntParse::kSyntax) return std::nullopt;
  return v;
}

std::optional<uint64_t> ParseUint64(std::string_view s) {
  if (!AllDigits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const unsigned d = static_cast<unsigned>(c - '0');
    // The same test as in ParseDecimal, against 2^64 - 1.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace zorvik
