// JSON string literals in the form of Go's HTML-safe encoder, shared by the
// HTTP replies and the files the system writes as indented JSON.
#ifndef ZORVIK_INTERNAL_BASE_JSONSTR_H_
#define ZORVIK_INTERNAL_BASE_JSONSTR_H_

#include <string>
#include <string_view>

namespace zorvik {

// Appends `s` as a quoted JSON string: "<", ">" and "&" as \u003c, \u003e and
// \u0026, U+2028 and U+2029 escaped, other control characters as \n, \t, ...
// or \u00XX, and every byte of invalid UTF-8 as \ufffd. Never fails.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_JSONSTR_H_
