// Content types of downloads by file extension.
#ifndef ZORVIK_INTERNAL_HTTPAPI_MIME_H_
#define ZORVIK_INTERNAL_HTTPAPI_MIME_H_

#include <string_view>

namespace zorvik::httpapi {

// The content type registered for `ext` (with its dot, ".pdf"), matched
// without regard to ASCII letter case; "" when the table has none.
std::string_view MimeTypeByExtension(std::string_view ext);

// The content type of a file name by its extension (the text from the last
// "." of the base name on); "application/octet-stream" when there is none or
// the table does not know it.
std::string_view MimeTypeOfName(std::string_view name);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_MIME_H_
