// Replies in DirectAdmin's legacy API style for the "/CMD_" paths: URL-encoded
// text (text/plain; charset=utf-8, no final line feed) unless the client asks
// for JSON. Every legacy reply has status 200, errors included.
#ifndef ZORVIK_INTERNAL_HTTPAPI_LEGACY_H_
#define ZORVIK_INTERNAL_HTTPAPI_LEGACY_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

// The request's form values: a URL-encoded POST (or PUT/PATCH) body first,
// then the query, in order. The body, when read, is put back so later readers
// see it whole. Pairs that fail to decode are skipped.
std::vector<std::pair<std::string, std::string>> FormValues(Request& r);
// The first form value of `name`, "" when absent.
std::string FormValue(Request& r, std::string_view name);

// The pairs as key=value joined by "&", in ascending key order.
std::string EncodeSortedQuery(const std::map<std::string, std::string>& pairs);

// True when the form value `json` is true (IsTrue) or the Accept header
// contains "application/json".
bool wantsJSON(Request& r);

// The error form: JSON {"details","error":"1","text"} or the text
// details=...&error=1&text=...
void legacyError(ResponseWriter& w, Request& r, std::string_view text, std::string_view details);
// A list: a JSON array, or "list[]=" + escaped name per entry joined by "&".
void legacyList(ResponseWriter& w, Request& r, const std::vector<std::string>& names);
// Key-value pairs: a JSON object of strings, or the pairs URL-encoded in
// ascending key order.
void legacyKV(ResponseWriter& w, Request& r, const std::map<std::string, std::string>& pairs);
// Sends `body` as the text form (status 200, text/plain; charset=utf-8).
void legacyText(ResponseWriter& w, std::string_view body);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_LEGACY_H_
