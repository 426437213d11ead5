// Small text helpers shared by every library.
#ifndef ZORVIK_INTERNAL_BASE_STRINGS_H_
#define ZORVIK_INTERNAL_BASE_STRINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik {

// The text in double quotes with Go-style escapes (\n, \t, \", \\, \xNN for
// bytes that are not valid UTF-8, \u/\U for non-printable runes); printable
// UTF-8 stays as it is. The form error messages use for values ("%q").
std::string Quote(std::string_view s);

// ASCII white space (space, \t, \n, \v, \f, \r) removed from both ends.
std::string_view TrimSpace(std::string_view s);
std::string TrimSpaceCopy(std::string_view s);

std::string ToLower(std::string_view s);

// Splits at every occurrence of `sep` (non-empty); "" gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Splits at the first `sep`: {before, after, found}.
struct Cut {
  std::string_view before;
  std::string_view after;
  bool found = false;
};
Cut CutString(std::string_view s, std::string_view sep);

// URL query form encoding of one key or value: ASCII letters, digits and
// "-", "_", ".", "~" stay, a space becomes "+", every other byte "%XX"
// (upper-case hexadecimal).
std::string QueryEscape(std::string_view s);
// The inverse: "+" is a space, "%XX" a byte; a malformed escape is the error
// "invalid URL escape <quoted escape>".
Result<std::string> QueryUnescape(std::string_view s);
// As QueryUnescape, but "+" stays "+" (path segments).
Result<std::string> PathUnescape(std::string_view s);

// True when `s` is valid UTF-8.
bool ValidUTF8(std::string_view s);

// Equal with ASCII letters compared without case; every other byte compares
// as it is, so a non-ASCII spelling that folds onto an ASCII one (the Kelvin
// sign, the long s) never matches it. The compare for host names, header
// names, keys and addresses.
bool EqualFold(std::string_view a, std::string_view b);

// Equal under Unicode case folding of UTF-8 text, as Go's strings.EqualFold:
// ASCII and the two runes that fold into ASCII (KELVIN SIGN, LATIN SMALL
// LETTER LONG S) by table, every other rune through the C.UTF-8 locale's
// lower-case mapping of its upper case. An invalid byte equals only itself.
bool EqualFoldUnicode(std::string_view a, std::string_view b);

// Whether `s` holds an ASCII control byte (below 0x20, or DEL 0x7f). Bytes
// listed in `allowed` (say "\t") do not count. Bytes of 0x80 and above never
// count: C1 controls are UTF-8 pairs, a caller that refuses them checks so.
bool HasControlByte(std::string_view s, std::string_view allowed = {});

// One or more ASCII digits and nothing else.
bool AllDigits(std::string_view s);

// The whole text as a base-10 integer, as Go's strconv.ParseInt(s, 10, 64)
// reads it: one optional sign ("+" or "-"), then one or more ASCII digits;
// no white space, no second sign. None when the text is not such a number or
// the number does not fit in 64 bits. Without `allow_plus` a leading "+" is
// not a sign (std::from_chars' grammar: "-" only).
std::optional<int64_t> ParseInt64(std::string_view s, bool allow_plus = true);

// As ParseInt64, but a number that does not fit gives the nearest 64-bit
// limit; none only when the text is not a number.
std::optional<int64_t> ParseInt64Clamped(std::string_view s);

// The whole text as an unsigned base-10 integer: one or more ASCII digits, no
// sign. None when it is not one or does not fit in 64 bits.
std::optional<uint64_t> ParseUint64(std::string_view s);

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_STRINGS_H_
