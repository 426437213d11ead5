// The commit step: the one way a handler previews or applies a change set,
// and the pieces that handlers which write directly share with it.
//
// Every write holds the process-wide write lock (internal/da/writelock.h)
// from the first read its change set is built from to the end of its apply,
// so that two requests never plan from the same old file and lose one
// another's update. Handlers get that by planning inside planAndCommit:
//
//   void Server::handleThingSet(ResponseWriter& w, Request& r) {
//     ... read and check the body (no data-tree reads that the plan uses) ...
//     planAndCommit(*this, w, r, "thing_set", [&]() -> Result<da::ChangeSet> {
//       // Runs under the write lock whenever the request will apply.
//       return da::SetThing(root(), name, value);
//     });
//   }
//
// The plan's error is answered through the error map (errors.h: kNotFound 404,
// a fault 500 "internal" logged once, an untagged refusal 400 "invalid" with
// its text) unless the handler passes its own reply for refusals.
// Dry runs and requests refused because writes are off plan without the lock:
// they only read.
//
// Handlers that write directly (a secret shown once, the panel's own state)
// decide their WriteMode once at the start, hold a RequestWriteLock across
// their planning and their apply, apply with applyForRequest and answer dry
// runs and read-only mode with writeDryRun and writeWritesDisabled, so every
// reply has the commit step's shape.
#ifndef ZORVIK_INTERNAL_HTTPAPI_WRITES_H_
#define ZORVIK_INTERNAL_HTTPAPI_WRITES_H_

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/writelock.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

class Server;

// The message of every 403 "writes_disabled" reply, of commit and of every
// handler that writes directly.
inline constexpr std::string_view kWritesDisabledMessage =
    "ZorvikPanel is in read-only mode. Set writes=on in the custom config to allow changes.";

// The first value of the query parameter dry_run read with IsTrue: "1", "on",
// "yes", "true", "enabled" in any letter case; absent or empty is false.
bool wantsDryRun(const Request& r);

// 403 {"error": {"code": "writes_disabled", "message": kWritesDisabledMessage}}.
void writeWritesDisabled(ResponseWriter& w);

// How one write request goes, decided once at its start (a reload during the
// request changes nothing for it).
struct WriteMode {
  bool dry_run = false;  // wantsDryRun
  bool writes = false;   // Server::WritesEnabled
  // Whether commit takes the process-wide write lock for the apply. Change
  // sets that write no data-tree file (commands run as an account inside its
  // home) may apply without it, so a long one never stalls other writers.
  bool lock = true;
  // When set, what every preview of the reply shows (the dry run's and the
  // apply's) passes through it: for a handler that hides more of its values
  // than the change engine's secret masking does.
  std::function<std::vector<da::PreviewItem>(std::vector<da::PreviewItem>)> shown_preview;
  // True when the request will apply: no dry run and writes on.
  bool applies() const { return !dry_run && writes; }
};
WriteMode writeModeOf(const Server& s, const Request& r);

// Holds the write lock for its lifetime when `take` is true and the calling
// thread does not hold it already; otherwise holds nothing.
class [[nodiscard]] RequestWriteLock {
 public:
  explicit RequestWriteLock(bool take);
  RequestWriteLock(const RequestWriteLock&) = delete;
  RequestWriteLock& operator=(const RequestWriteLock&) = delete;

 private:
  std::optional<da::WriteLockGuard> guard_;
};

// The preview as its JSON list (an empty list when nothing would change).
nlohmann::ordered_json previewJSON(const std::vector<da::PreviewItem>& items);

// 200 {"changes": the set's preview, "dry_run": true, "title",
// "writes_enabled": Server::WritesEnabled()}.
void writeDryRun(const Server& s, ResponseWriter& w, const da::ChangeSet& set);

// Apply of the set with the request's cancellation (a client that goes away
// cancels the commands and SQL still running), the server's backup root and
// the default time limits. Callers hold the write lock.
da::ApplyOutcome applyForRequest(const Server& s, const Request& r, const da::ChangeSet& set,
                                 const da::ApplyOptions& options = {});

// The apply step of a handler that writes directly (its reply carries a
// secret made for this request); the caller holds the write lock and the
// request applies. On failure: ERROR "apply failed" with the partial result on
// the program log, commit's 500 "apply_failed" reply, and nothing returned.
std::optional<da::ApplyResult> applyDirect(const Server& s, ResponseWriter& w, const Request& r,
                                           const da::ChangeSet& set, std::string_view what);

// A direct writer's 200 reply: "changes" (the preview), "ok", "result",
// "title" and the caller's `extra` fields, all in byte order.
void writeDirectReply(ResponseWriter& w, const std::vector<da::PreviewItem>& preview,
                      const da::ApplyResult& result, const da::ChangeSet& set,
                      nlohmann::ordered_json extra);

// The commit step. The request passed the authentication guard (its account
// and session are read). In order:
//   1. the preview is taken before anything is written;
//   2. dry run: writeDryRun (nothing written or audited);
//   3. writes off: writeWritesDisabled (also for an empty set);
//   4. empty set: 200 {"changes": [], "no_change": true, "ok": true,
//      "result": null, "title"}; nothing applied or audited;
//   5. Apply (holding the write lock, taken here unless this thread holds
//      it already; a set of SQL statements only, which rewrites no file, is
//      applied without it, so handlers whose plans are pure SQL call commit
//      rather than planAndCommit and a slow statement stalls no writer);
//   6. failure: ERROR "apply failed" on the program log with the partial
//      result, audit ERROR "write_failed" (what, title, user, as, ip, err,
//      failed, restored, unrestored, kept, commands), 500 {"error":
//      {"code": "apply_failed", "commands_run", "failed", "kept",
//      "message": the error's text, "restored", "unrestored"}} (Apply has
//      undone the run's files; see da::ApplyFailure);
//   7. success: audit INFO "write" (what, title, user, as, ip, files,
//      deleted, commands, tasks, backup), 200 {"changes": the preview,
//      "ok": true, "result": the ApplyResult, "title"}.
// `what` is the handler's lower snake case label of the action. The
// outcome tells the handler which of these replies went out, for follow-up
// work that must happen only after a successful apply.
enum class CommitOutcome {
  kPlanError,  // planAndCommit only: the plan failed and was answered
  kDryRun,
  kWritesOff,
  kNoChange,
  kApplyFailed,
  kApplied,
};
CommitOutcome commit(const Server& s, ResponseWriter& w, Request& r, const da::ChangeSet& set,
                     std::string_view what);
// As above with the mode decided by the caller.
CommitOutcome commit(const Server& s, ResponseWriter& w, Request& r, const da::ChangeSet& set,
                     std::string_view what, WriteMode mode);

// Builds a change set: runs under the write lock when the request applies.
using WritePlan = std::function<Result<da::ChangeSet>()>;
// Answers a planning error that is a refusal (the default is the error map,
// WriteErrorOf); a fault never reaches it.
using PlanErrorReply = std::function<void(ResponseWriter&, const Error&)>;

// A plan-error reply through the error map that answers kNotFound as 404
// "not_found" with `message` (an untagged error: 400 "invalid" with its text).
PlanErrorReply notFoundAs(std::string message);

// Decides the WriteMode, takes the write lock when the request applies, runs
// `plan` and commits its change set, or answers the plan's error: a fault
// (errors.h) through WriteErrorOf (500 "internal", logged once on the program
// log), a refusal with `on_error`, else through the error map. The lock is
// released when the reply has been written.
CommitOutcome planAndCommit(const Server& s, ResponseWriter& w, Request& r, std::string_view what,
                            const WritePlan& plan, const PlanErrorReply& on_error = {});

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_WRITES_H_
