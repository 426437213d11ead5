// A streaming reader of multipart bodies (multipart/form-data and
// multipart/mixed): parts are read one after another as the body arrives, and
// a part's bytes are handed to the caller without being stored, so an upload
// of any size costs one buffer.
//
//   auto mp = MultipartReader::ForRequest(r);   // kNotMultipart: no such body
//   while (TRY(mp->NextPart())) {
//     if (mp->FormName() != "file") continue;   // NextPart skips the rest
//     char buf[65536];
//     while (size_t n = TRY(mp->Read(buf, sizeof buf))) consume(buf, n);
//   }
//
// The body is "--boundary" lines (the first may follow a preamble, which is
// dropped) each followed by a part: its header lines, an empty line and its
// bytes up to the CRLF before the next "--boundary". The closing "--boundary--"
// ends the body; what follows it is not read. Line ends are CRLF. A boundary
// text inside a part that is followed by anything but "--", blanks or CRLF is
// part content, as in RFC 2046.
#ifndef ZORVIK_INTERNAL_HTTPAPI_MULTIPART_H_
#define ZORVIK_INTERNAL_HTTPAPI_MULTIPART_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

// "multipart: not a multipart body": the Content-Type is not
// multipart/form-data or multipart/mixed with a boundary of 1 to 70
// characters.
inline constexpr ErrorId kNotMultipart{"multipart: not a multipart body"};
// "multipart: unexpected end of body": the body ended before the closing
// boundary.
inline constexpr ErrorId kUnexpectedEnd{"multipart: unexpected end of body"};

// The most bytes one part's header lines (with their line ends) may take.
inline constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

// The boundary of a multipart Content-Type value, or kNotMultipart.
Result<std::string> MultipartBoundary(std::string_view content_type);

class MultipartReader {
 public:
  // Reads `body` (not owned; it must outlive the reader) with `boundary`.
  MultipartReader(BodyReader& body, std::string boundary);
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // A reader of the request's body, after MultipartBoundary of its
  // Content-Type (kNotMultipart otherwise). The request must outlive it.
  static Result<std::unique_ptr<MultipartReader>> ForRequest(Request& r);

  // Moves to the next part, skipping what is left of the current one, and
  // reads its headers. True: a part is ready (headers, FormName, Read).
  // False: the closing boundary was reached (and every later call answers
  // false). Errors: the body's own read errors unchanged (kBodyTooLarge, a
  // lost connection), kUnexpectedEnd when the body ends
  // before the closing boundary, "multipart: part headers too large" past
  // kMaxPartHeaderBytes, "multipart: malformed part header" and "multipart:
  // malformed boundary line". After an error the reader stays failed.
  Result<bool> NextPart();

  // Reads up to `n` bytes of the current part into `buf`; 0 at its end (or
  // with no current part). Errors as NextPart's.
  Result<size_t> Read(char* buf, size_t n);

  // The current part's headers.
  const Headers& part_headers() const { return headers_; }
  // The `name` parameter of the part's Content-Disposition, "" when none.
  std::string FormName() const;
  // The base name of the `filename` parameter (the text after its last "/"),
  // "" when there is none.
  std::string FileName() const;

 private:
  enum class State { kStart, kHeaders, kBody, kBetween, kDone, kFailed };

  Result<bool> Fill();
  // Marks the reader failed with `e` and answers it.
  Fail Failed(Error e);
  // Finds where the current part's bytes end: sets content_ (bytes from pos_
  // known to be content) and at_delim_ (the content ends at a delimiter).
  Result<void> ScanContent();
  // Past a delimiter at pos_: "--" ends the body, blanks and CRLF open the
  // next part.
  Result<bool> AfterDelimiter();
  Result<void> ReadHeaders();

  std::unique_ptr<BodyReader> owned_;  // ForRequest's adapter
  BodyReader& body_;
  std::string delim_;  // "\r\n--" + boundary
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  State state_ = State::kStart;
  std::optional<Error> err_;
  size_t content_ = 0;
  bool at_delim_ = false;
  Headers headers_;
};

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_MULTIPART_H_
