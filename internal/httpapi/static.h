// Serving files of an in-memory tree: content type by extension, HEAD,
// single byte ranges and conditional requests (entity tag, and the build time
// as every file's modification time).
#ifndef ZORVIK_INTERNAL_HTTPAPI_STATIC_H_
#define ZORVIK_INTERNAL_HTTPAPI_STATIC_H_

#include <string>
#include <string_view>

#include "internal/httpapi/http.h"
#include "web/dist.h"

namespace zorvik::httpapi {

// The Content-Type of a file name by its extension (lower-cased);
// "application/octet-stream" for unknown ones.
std::string ContentTypeByExtension(std::string_view name);

// Answers `r` with the file `name`: 304 when If-None-Match names its tag (or,
// without If-None-Match, If-Modified-Since is not older than the build), 206
// for a satisfiable single range (an If-Range that does not name the file
// voids it), 416 for an unsatisfiable one, else 200 with the whole file. HEAD
// gets the headers only. A request path ending in "/index.html" is redirected
// (301) to "./". Cache-Control is the caller's.
//
// A file with compressed copies is sent as the copy that Accept-Encoding
// prefers (brotli or gzip, with Content-Encoding), else as it is; every reply
// about such a file carries "Vary: Accept-Encoding". The tag, the
// conditions and the byte ranges are those of the copy sent: each copy has
// its own ETag and a Range counts bytes of the compressed copy.
void ServeEmbeddedFile(ResponseWriter& w, Request& r, std::string_view name, const web::File& f);

// A plain-text reply: `text` and a line feed with `status`.
void writeErrorText(ResponseWriter& w, int status, std::string_view text);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_STATIC_H_
