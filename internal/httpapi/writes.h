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
//
// Routes that start a background job or run a command instead of applying
// a change set go through JobStep (below): it decides the mode, answers the
// dry run and the writes-off refusal, holds the write lock where the route
// needs it, and writes the audit record and the reply.
#ifndef ZORVIK_INTERNAL_HTTPAPI_WRITES_H_
#define ZORVIK_INTERNAL_HTTPAPI_WRITES_H_

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/log.h"
#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/writelock.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

class Server;

// The message of the 403 "writes_disabled" reply of commit and of the
// handlers that answer as it does (writeWritesDisabled).
inline constexpr std::string_view kWritesDisabledMessage =
    "ZorvikPanel is in read-only mode. Set writes=on in the custom config to allow changes.";
// The shorter message of the job and command routes (JobStep's default
// refusal): the first sentence of kWritesDisabledMessage.
inline constexpr std::string_view kReadOnlyMessage = "ZorvikPanel is in read-only mode.";
static_assert(kWritesDisabledMessage.starts_with(kReadOnlyMessage));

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

// --- The job step ------------------------------------------------------------

// The key order of a job route's dry-run reply.
enum class PreviewLayout {
  kByteOrder,   // commit's: every key in byte order
  kTitleFirst,  // "dry_run", "title", "changes", "writes_enabled"
};

// How a job or command route answers, fixed per route.
struct JobOptions {
  PreviewLayout layout = PreviewLayout::kByteOrder;
  // The text of the writes-off refusal.
  std::string_view refusal = kReadOnlyMessage;
  // False for a route without a preview: dry_run is ignored, the route acts
  // (or is refused) as without it.
  bool previews = true;
  // The route changes nothing (a scan): it runs with writes off too, and its
  // preview says "writes_enabled": true.
  bool changes_nothing = false;
  // Writes off refuses a dry run too (a preview only of what can run now).
  bool dry_run_needs_writes = false;
};

// What a dry run of a job route shows: the commit step's preview shape.
struct JobPreview {
  std::optional<std::string> title;  // no "title" key when unset
  std::vector<da::PreviewItem> changes;
};

// The one step of a route that starts a background job or runs a command:
//
//   void handleThingRun(Server& s, ResponseWriter& w, Request& r) {
//     ... read and check the body ...
//     httpapi::JobStep step(s, r);
//     if (step.Answered(w, [&] { return JobPreview{"Run thing", {item}}; })) return;
//     ... start the job or run the command; its failures answer as before ...
//     step.Done(w, "thing_run", {{"user", user}, {"ip", step.ip()}}, reply);
//   }
//
// The mode is decided at construction (a reload during the request changes
// nothing for it). Routes that must refuse before they read their body call
// Refused first and Preview on a dry run.
class JobStep {
 public:
  JobStep(const Server& s, const Request& r, JobOptions options = {});
  JobStep(const JobStep&) = delete;
  JobStep& operator=(const JobStep&) = delete;

  const WriteMode& mode() const { return mode_; }
  bool dryRun() const { return mode_.dry_run; }
  // True when the request will act: no dry run and writes on.
  bool applies() const { return mode_.applies(); }

  // Takes the process-wide write lock when the request applies (and this
  // thread does not hold it), for a route that plans from data-tree files
  // and writes them; held until Unlock or the end of the step.
  void Lock();
  void Unlock();

  // Writes off (and not a dry run, unless dry_run_needs_writes): answers
  // the 403 "writes_disabled" refusal; else a dry run: answers
  // Preview(preview()). True when either reply went out (the handler
  // returns); `preview` runs on a dry run only.
  bool Answered(ResponseWriter& w, const std::function<JobPreview()>& preview);
  // The refusal of Answered alone: true when it went out.
  bool Refused(ResponseWriter& w) const;
  // 200 {"changes", "dry_run": true, "title", "writes_enabled"} in the
  // route's layout, with the fields of `extra` (an object) merged in byte
  // order (kByteOrder only).
  void Preview(ResponseWriter& w, const JobPreview& preview,
               const nlohmann::ordered_json* extra = nullptr) const;

  // Applies a change set the route planned, as applyForRequest does (with
  // the server's backup root unless given; "" keeps no backup copy); the
  // caller holds the lock it needs.
  da::ApplyOutcome Apply(const da::ChangeSet& set) const;
  da::ApplyOutcome Apply(const da::ChangeSet& set, std::string_view backup_root) const;

  // The client's address for the audit record (clientIP).
  std::string ip() const;
  // An audit record of the route (a failure's, or one written before the
  // work starts).
  void Audit(LogLevel level, std::string_view event, const std::vector<LogAttr>& attrs) const;
  // Success: the audit record "event" at INFO with `attrs` (none when
  // `event` is empty), then 200 `reply`.
  void Done(ResponseWriter& w, std::string_view event, const std::vector<LogAttr>& attrs,
            const nlohmann::ordered_json& reply) const;
  void Done(ResponseWriter& w, const nlohmann::ordered_json& reply) const;

 private:
  const Server& s_;
  const Request& r_;
  JobOptions options_;
  WriteMode mode_;
  std::optional<RequestWriteLock> lock_;
};

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_WRITES_H_
