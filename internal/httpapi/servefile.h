// Serving an open file over HTTP: Last-Modified, byte ranges and conditional
// requests, the content streamed from the file, never read whole.
#ifndef ZORVIK_INTERNAL_HTTPAPI_SERVEFILE_H_
#define ZORVIK_INTERNAL_HTTPAPI_SERVEFILE_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

// An HTTP date (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPTime(time_t t);
// Parses the three HTTP date forms (IMF-fixdate, RFC 850, asctime); none
// for anything else.
std::optional<time_t> ParseHTTPTime(std::string_view text);

// Answers `r` with `size` bytes of the open file `fd` (read with pread from
// offset 0), as of modification time `mtime` (whole seconds count; 0 sets no
// Last-Modified and skips the date conditions). The caller sets
// Content-Type (and any other header) before. In order:
//   1. If-Match (no entity tags here: only "*" matches) or, without it,
//      If-Unmodified-Since older than mtime: 412;
//   2. If-None-Match "*" (304 for GET and HEAD, else 412) or, without
//      If-None-Match, for GET and HEAD an If-Modified-Since not older than
//      mtime: 304 without a body;
//   3. Range ("bytes=" only; with If-Range only when it is the HTTP date of
//      mtime): one satisfiable range gives 206 with Content-Range, several
//      give 206 multipart/byteranges (each part with its Content-Type and
//      Content-Range); a malformed range or one none of which is
//      satisfiable gives 416 with "Content-Range: bytes */size"; ranges
//      whose total exceeds the file are ignored (the whole file);
//   4. otherwise 200 with the whole file.
// Every non-error answer carries Accept-Ranges "bytes" and its
// Content-Length. A read error or a client that went away ends the body
// early (the transport then closes the connection).
void ServeFileContent(ResponseWriter& w, const Request& r, int fd, int64_t size, time_t mtime);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_SERVEFILE_H_
