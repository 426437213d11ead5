// Standard base64 (RFC 4648 section 4, the alphabet with "+" and "/") with
// padding.
#ifndef ZORVIK_INTERNAL_BASE_BASE64_H_
#define ZORVIK_INTERNAL_BASE_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// `in` encoded, padded with "=" to a multiple of four characters.
std::string EncodeBase64(std::string_view in);

// The bytes of `in`, decoded strictly as Go's StdEncoding does: a multiple of
// four characters of the alphabet, "=" only as the last one or two; nullopt
// for anything else (white space included).
std::optional<std::string> DecodeBase64(std::string_view in);

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_BASE64_H_
