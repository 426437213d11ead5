// Small text helpers shared by every library.
#ifndef ZORVIK_INTERNAL_BASE_STRINGS_H_
#define ZORVIK_INTERNAL_BASE_STRINGS_H_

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

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_STRINGS_H_
