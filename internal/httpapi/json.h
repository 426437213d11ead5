// JSON replies, error replies and request bodies: every handler answers in one
// shape through these functions.
//
// Replies: compact JSON and a line feed, `Content-Type`
// "application/json; charset=utf-8", `Cache-Control` "no-store". "<", ">" and
// "&" in strings are written as \u003c, \u003e and \u0026 (U+2028 and U+2029
// as \u2028 and \u2029); invalid UTF-8 is replaced by U+FFFD, never thrown.
// Objects built as nlohmann::json list their keys in byte order; objects
// built as nlohmann::ordered_json keep the order in which fields were set
// (records: declaration order).
//
// Bodies: readJSON decodes one JSON object into fields the handler declares
// with BodyFields (C++ has no reflection, so the declaration is the target's
// shape); any key it does not declare is refused.
//
//   struct { std::string name; int64_t quota_mb = 0; } req;
//   if (!readJSON(w, r, BodyFields().Add("name", &req.name)
//                                    .Add("quota_mb", &req.quota_mb)))
//     return;  // 400 bad_request already sent
#ifndef ZORVIK_INTERNAL_HTTPAPI_JSON_H_
#define ZORVIK_INTERNAL_HTTPAPI_JSON_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/result.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

// The error object of every error reply: {"error": {"code", "message"}}, with
// "details" only when set (no reply of the system sets it today).
struct APIError {
  std::string code;
  std::string message;
  std::shared_ptr<const nlohmann::json> details;  // omitted when null
};

// The default body cap of readJSON: 1 MiB.
inline constexpr size_t kDefaultBodyLimit = 1 << 20;

// The status of an API error code ("not_found" -> 404, "unsupported" -> 501,
// ...); 500 for a code that is not in the table.
int StatusOfCode(std::string_view code);

// The JSON text of a reply value as writeJSON sends it (with the final line
// feed).
std::string EncodeJSON(const nlohmann::json& value);
std::string EncodeJSON(const nlohmann::ordered_json& value);

// Sets the JSON headers, sends `status` and the encoded value. Errors of the
// connection are ignored. After an earlier write the body follows what was
// written and the status cannot change.
void writeJSON(ResponseWriter& w, int status, const nlohmann::json& value);
void writeJSON(ResponseWriter& w, int status, const nlohmann::ordered_json& value);
// Sets the JSON headers and sends `status`: the caller writes the encoded
// body itself (a large reply, a piece at a time).
void writeJSONHeader(ResponseWriter& w, int status);

// writeJSON with {"error":{"code":code,"message":message}}.
void writeError(ResponseWriter& w, int status, std::string_view code, std::string_view message);
// The same with the status of the code's table entry.
void writeError(ResponseWriter& w, std::string_view code, std::string_view message);
void writeError(ResponseWriter& w, int status, const APIError& err);

// Errors as replies (the error map, writeDAError): errors.h.

// The declared fields of a JSON object body. Each field names a destination
// that is assigned when the body carries the key; a key not carried leaves
// its destination untouched, and so does a JSON null. Keys match field names
// exactly first, then without regard to ASCII letter case. A value of the
// wrong type is an error ("json: cannot unmarshal string into field
// \"quota_mb\" of type int64"); so is a key no field declares
// ("json: unknown field \"extra\"").
class BodyFields {
 public:
  using Decoder = std::function<Result<void>(const nlohmann::json& value)>;

  BodyFields();
  ~BodyFields();
  BodyFields(BodyFields&&) noexcept;
  BodyFields& operator=(BodyFields&&) noexcept;

  BodyFields& Add(std::string name, std::string* dst);
  BodyFields& Add(std::string name, bool* dst);
  BodyFields& Add(std::string name, int* dst);  // whole numbers in range only
  BodyFields& Add(std::string name, int64_t* dst);
  BodyFields& Add(std::string name, uint64_t* dst);
  BodyFields& Add(std::string name, double* dst);
  BodyFields& Add(std::string name, std::vector<std::string>* dst);  // null -> empty
  BodyFields& Add(std::string name, std::map<std::string, std::string>* dst);
  // Any JSON value, stored as it came.
  BodyFields& Add(std::string name, nlohmann::json* dst);
  // A custom step for nested objects or special types; its error text is used
  // after "invalid JSON body: ". DecodeFields serves nested objects.
  BodyFields& AddCustom(std::string name, Decoder decode);

  // After decoding: whether the body carried the field (null included).
  bool Has(std::string_view name) const;

  // Decodes `obj` (a JSON object, or null which changes nothing) into the
  // fields. Used by readJSON and by custom decoders of nested objects.
  Result<void> Decode(const nlohmann::json& obj);

 private:
  struct Field;
  std::vector<Field> fields_;
  std::vector<std::string> seen_;
};

// Reads the body (at most `limit` bytes; 0 means kDefaultBodyLimit), decodes
// the first JSON value in it (what follows is ignored) into `fields` and
// answers true. On any failure (empty body, malformed JSON, wrong type,
// unknown key, body over the cap) it sends 400 "bad_request" with
// "invalid JSON body: " and the decoder's text and answers false; a body over
// the cap also asks the transport to close the connection after the reply.
bool readJSON(ResponseWriter& w, Request& r, BodyFields& fields, size_t limit = 0);
bool readJSON(ResponseWriter& w, Request& r, BodyFields&& fields, size_t limit = 0);

// Parses the first JSON value of `text` (trailing text ignored); the error
// text is the decoder's ("EOF" for empty input).
Result<nlohmann::json> ParseFirstJSON(std::string_view text);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_JSON_H_
