/*
 * Turns an Error into a reply by walking its cause chain from the outside in and letting the first
 * recognised tag decide. The writers are thin layers over that one decision. Those that take a log
 * record a fault before they answer, while WriteRefusal only answers.
 */
#include "internal/httpapi/errors.h"

#include "internal/httpapi/json.h"

namespace zorvik::httpapi {
namespace {

// The code of each refusal sentinel.
struct Refusal {
  const ErrorId* id;
  std::string_view code;
};
constexpr Refusal kRefusals[] = {
    {&kNotFound, "not_found"}, {&kInvalid, "invalid"}, {&kExists, "exists"},
    {&kBusy, "busy"},          {&kLimit, "limit"},     {&kForbidden, "forbidden"},
};

ErrorReply Reply(std::string_view code, std::string message, bool fault = false) {
  return ErrorReply{StatusOfCode(code), std::string(code), std::move(message), fault};
}

}  // namespace

ErrorReply ErrorReplyOf(const Error& err, std::string_view not_found_message) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    const ErrorId* id = e->Id();
    if (id == nullptr) continue;
    if (id == &kFault) return Reply("internal", err.message(), true);
    for (const Refusal& refusal : kRefusals) {
      if (refusal.id != id) continue;
      // The error's own text is dropped here, so `load user "bob": not found` answers plain "not
      // found".
      if (id == &kNotFound) return Reply(refusal.code, std::string(not_found_message));
      return Reply(refusal.code, err.message());
    }
  }
  // Reached only when no link carries a known tag, so an ENOENT tagged kNotFound has already
  // answered 404.
  if (err.Errno() != 0) return Reply("internal", err.message(), true);
  return Reply("invalid", err.message());
}

bool IsFault(const Error& err) { return ErrorReplyOf(err).fault; }

void WriteErrorOf(const Logger& log, ResponseWriter& w, const Request& r, const Error& err,
                  std::string_view not_found_message) {
  ErrorReply reply = ErrorReplyOf(err, not_found_message);
  if (reply.fault) {
    log.Error("internal error", {{"method", r.method}, {"path", r.log_path()}, {"err", err}});
  }
  writeError(w, reply.status, reply.code, reply.message);
}

void WriteRefusal(ResponseWriter& w, const Error& err, std::string_view not_found_message) {
  ErrorReply reply = ErrorReplyOf(err, not_found_message);
  writeError(w, reply.status, reply.code, reply.message);
}

void WriteJobStartError(const Logger& log, ResponseWriter& w, const Request& r, const Error& err) {
  // The new outer tag is the first one the map finds, so even an untagged refusal answers 409; a
  // fault keeps its own tags, or it would turn into an unlogged 409.
  WriteErrorOf(log, w, r, IsFault(err) ? err : err.WithId(kBusy));
}

void writeDAError(const Logger& log, ResponseWriter& w, const Request& r, const Error& err) {
  WriteErrorOf(log, w, r, err);
}

}  // namespace zorvik::httpapi
