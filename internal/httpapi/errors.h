// The error map: the one place where an Error becomes an HTTP status and an
// API error code.
//
// Handlers and planners return refusals, errors tagged with a sentinel of
// internal/base/result.h; everything else that carries an errno or kFault is
// a fault of the system, never the caller's mistake:
//
//   kNotFound    404 "not_found"  (the handler's own message, else "not found")
//   kInvalid     400 "invalid"    the error's text
//   kExists      409 "exists"     the error's text
//   kBusy        409 "busy"       the error's text
//   kLimit       409 "limit"      the error's text
//   kForbidden   403 "forbidden"  the error's text
//   a fault      500 "internal"   the error's text; logged once at ERROR
//   untagged     400 "invalid"    the error's text
//
// The outermost tag along the cause chain decides: a caller that wraps a
// fault and tags it kInvalid answers 400. A fault is an error that carries
// kFault (the process runner tags a program that failed), or an errno and no
// refusal (a data file that could not be read or written).
#ifndef ZORVIK_INTERNAL_HTTPAPI_ERRORS_H_
#define ZORVIK_INTERNAL_HTTPAPI_ERRORS_H_

#include <string>
#include <string_view>

#include "internal/base/log.h"
#include "internal/base/result.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

// What the map answers for an error.
struct ErrorReply {
  int status = 0;
  std::string code;
  std::string message;
  bool fault = false;  // a 500 "internal": the system failed, not the request
};

// The map (see the table above). `not_found_message` is the message of the
// 404; the status of every code is its StatusOfCode entry.
ErrorReply ErrorReplyOf(const Error& err, std::string_view not_found_message = "not found");

// True when ErrorReplyOf answers `err` with a 500.
bool IsFault(const Error& err);

// Sends ErrorReplyOf(err, not_found_message). A fault is first logged on
// `log` (the program log) at ERROR "internal error" with the request's method,
// its path as the access log writes it and the error; the error's producer
// logs nothing itself, so it is logged once.
void WriteErrorOf(const Logger& log, ResponseWriter& w, const Request& r, const Error& err,
                  std::string_view not_found_message = "not found");

// The reply of a refusal through the map, for the error replies of
// planAndCommit (which answers faults itself, so none reaches them).
void WriteRefusal(ResponseWriter& w, const Error& err,
                  std::string_view not_found_message = "not found");

// The reply of a job or command route whose job did not start: a fault
// through WriteErrorOf (500 "internal", logged once); any other error is the
// job kind's refusal (kBusy from the runner, or a check before the start),
// 409 "busy" with the error's text.
void WriteJobStartError(const Logger& log, ResponseWriter& w, const Request& r, const Error& err);

// An error of a data-tree operation, through the map: WriteErrorOf with the
// message "not found".
void writeDAError(const Logger& log, ResponseWriter& w, const Request& r, const Error& err);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_ERRORS_H_
