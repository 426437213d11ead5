/*
 * Carries a planned change set from request to reply: it decides whether the request previews, is
 * refused or applies, then runs the apply and reports the result. planAndCommit fixes the mode,
 * takes the write lock if the request will apply, runs the plan and hands its set to commit, which
 * sends exactly one reply. Handlers that write directly call the smaller helpers themselves, and
 * job routes use JobStep, which keeps the mode and an optional lock for the length of the request.
 * The lock has to be taken before planning reads the files, or two requests could plan from the
 * same old state.
 */
#include "internal/httpapi/writes.h"

#include <map>

#include <nlohmann/json.hpp>

#include "internal/auth/session.h"
#include "internal/da/kv.h"
#include "internal/httpapi/clientgone.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/platform/process.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::ordered_json;

// Who the request is, for the audit records.
struct Actor {
  std::string user;  // the account the request acts for
  std::string as;    // the signed-in login while it acts as another account
  std::string ip;
};

// The account the request acts for wins over the session's own user name, which fills in only when
// no account name was found. Without either, the fields stay empty and the record still carries
// the address.
Actor ActorOf(const Server& s, const Request& r) {
  Actor a;
  if (const da::Account* account = accountFrom(r)) a.user = account->Username;
  if (const auth::Session* session = sessionFrom(r)) {
    if (a.user.empty()) a.user = session->Username;
    a.as = session->LoginAs;
  }
  a.ip = clientIP(r, s.trust());
  return a;
}

}  // namespace

bool wantsDryRun(const Request& r) { return da::IsTrue(r.Query("dry_run")); }

void writeWritesDisabled(ResponseWriter& w) {
  writeError(w, 403, "writes_disabled", kWritesDisabledMessage);
}

// Leaves the other WriteMode fields at their defaults: commit locks, and previews are shown
// unfiltered.
WriteMode writeModeOf(const Server& s, const Request& r) {
  return WriteMode{wantsDryRun(r), s.WritesEnabled()};
}

// Checking for a lock already held lets commit run inside planAndCommit: the inner object then
// holds nothing, and the lock stays with the outer one until that ends.
RequestWriteLock::RequestWriteLock(bool take) {
  if (take && !da::WriteLockHeld()) guard_.emplace();
}

ordered_json previewJSON(const std::vector<da::PreviewItem>& items) {
  // Starts as an array so that an empty preview is sent as [] and not as null.
  ordered_json list = ordered_json::array();
  for (const da::PreviewItem& item : items) list.push_back(item);
  return list;
}

void writeDryRun(const Server& s, ResponseWriter& w, const da::ChangeSet& set) {
  // A map reply: keys in byte order.
  ordered_json out = ordered_json::object();
  // ordered_json keeps insertion order, so the order of these assignments is the key order the
  // client sees.
  out["changes"] = previewJSON(set.Preview());
  out["dry_run"] = true;
  out["title"] = set.Title;
  out["writes_enabled"] = s.WritesEnabled();
  writeJSON(w, 200, out);
}

// The message is moved into the returned function, which therefore depends on nothing of the
// caller's.
PlanErrorReply notFoundAs(std::string message) {
  return [message = std::move(message)](ResponseWriter& w, const Error& err) {
    WriteRefusal(w, err, message);
  };
}

da::ApplyOutcome applyForRequest(const Server& s, const Request& r, const da::ChangeSet& set,
                                 const da::ApplyOptions& options) {
  platform::CancelToken token = platform::CancelToken::Make();
  // Only commands and SQL statements can be cancelled; files are written
  // whole either way.
  std::optional<ClientGoneWatch> watch;
  // The watch stays alive until Apply has returned. It is declared after the token and so is
  // destroyed before it.
  if (!set.Cmds.empty() || !set.SQL.empty()) watch.emplace(r, token);
  return da::Apply(s.root(), token, set, s.backupRoot(), options);
}

namespace {

// The program-log record of a failed apply, with what it did before failing.
void LogApplyFailure(const Server& s, const da::ChangeSet& set, const da::ApplyOutcome& outcome,
                     std::string_view what, const std::string& user) {
  // Call this only for a failed outcome, as err is dereferenced below. The result is partial then:
  // it lists what was done up to the failing step.
  const da::ApplyResult& res = outcome.result;
  s.log().Error("apply failed", {{"what", std::string(what)},
                                 {"title", set.Title},
                                 {"user", user},
                                 {"err", *outcome.err},
                                 {"written", res.Written},
                                 {"deleted", res.Deleted},
                                 {"commands", res.Commands},
                                 {"sql", res.SQL},
                                 {"tasks", res.Tasks},
                                 {"backup", res.BackupDir},
                                 {"failed", outcome.failure.step},
                                 {"restored", outcome.failure.restored},
                                 {"unrestored", outcome.failure.unrestored},
                                 {"kept", outcome.failure.kept}});
}

// 500 "apply_failed": the error's text, the entry that failed, what was put
// back, what stays as written and the commands that had run (not undone).
void WriteApplyFailed(ResponseWriter& w, const da::ApplyOutcome& outcome) {
  // Plain json sorts its keys, unlike ordered_json, so the order of the assignments does not
  // matter here.
  nlohmann::json err = nlohmann::json::object();  // keys in byte order
  err["code"] = "apply_failed";
  err["message"] = outcome.err->message();
  err["failed"] = outcome.failure.step;
  err["restored"] = outcome.failure.restored;
  err["unrestored"] = outcome.failure.unrestored;
  err["kept"] = outcome.failure.kept;
  err["commands_run"] = outcome.result.Commands;
  writeJSON(w, 500, nlohmann::json{{"error", std::move(err)}});
}

}  // namespace

// On success nothing is sent, so the caller still owes the client a reply, for example through
// writeDirectReply. No audit record is written in either case; that is also left to the caller.
std::optional<da::ApplyResult> applyDirect(const Server& s, ResponseWriter& w, const Request& r,
                                           const da::ChangeSet& set, std::string_view what) {
  da::ApplyOutcome outcome = applyForRequest(s, r, set);
  if (!outcome.ok()) {
    LogApplyFailure(s, set, outcome, what, ActorOf(s, r).user);
    WriteApplyFailed(w, outcome);
    return std::nullopt;
  }
  return std::move(outcome.result);
}

void writeDirectReply(ResponseWriter& w, const std::vector<da::PreviewItem>& preview,
                      const da::ApplyResult& result, const da::ChangeSet& set,
                      ordered_json extra) {
  // The map does the sorting, since the names in `extra` are not known here; ordered_json then
  // keeps the sorted order.
  std::map<std::string, ordered_json> fields;
  for (auto& [k, v] : extra.items()) fields[k] = std::move(v);
  // Set after the extra fields, so these names win: an extra "ok" of false would still go out as
  // true.
  fields["changes"] = previewJSON(preview);
  fields["ok"] = true;
  fields["result"] = result;
  fields["title"] = set.Title;
  ordered_json out = ordered_json::object();
  for (auto& [k, v] : fields) out[k] = std::move(v);
  writeJSON(w, 200, out);
}

CommitOutcome commit(const Server& s, ResponseWriter& w, Request& r, const da::ChangeSet& set,
                     std::string_view what) {
  // Decides the mode at this point. A caller that has already acted on a mode, such as by locking
  // for it, passes that one to the other overload instead.
  return commit(s, w, r, set, what, writeModeOf(s, r));
}

CommitOutcome commit(const Server& s, ResponseWriter& w, Request& r, const da::ChangeSet& set,
                     std::string_view what, WriteMode mode) {
  // Both the dry run and the apply must send their preview through this, or a handler's extra
  // hiding of values would be bypassed.
  auto shown = [&mode](std::vector<da::PreviewItem> items) {
    return mode.shown_preview ? mode.shown_preview(std::move(items)) : items;
  };
  // Tested before the writes switch, so a preview still works in read-only mode, where it reports
  // "writes_enabled" as false.
  if (mode.dry_run) {
    // writeDryRun shows the set's preview unfiltered, so it serves only when there is no filter;
    // the reply below has the same shape with the filter applied.
    if (!mode.shown_preview) {
      writeDryRun(s, w, set);
      return CommitOutcome::kDryRun;
    }
    ordered_json out = ordered_json::object();
    out["changes"] = previewJSON(shown(set.Preview()));
    out["dry_run"] = true;
    out["title"] = set.Title;
    out["writes_enabled"] = s.WritesEnabled();
    writeJSON(w, 200, out);
    return CommitOutcome::kDryRun;
  }
  if (!mode.writes) {
    writeWritesDisabled(w);
    return CommitOutcome::kWritesOff;
  }
  // Comes before the lock and the apply, so a request that changes nothing neither waits for other
  // writers nor leaves an audit record.
  if (set.Empty()) {
    ordered_json out = ordered_json::object();
    out["changes"] = ordered_json::array();
    out["no_change"] = true;
    out["ok"] = true;
    out["result"] = nullptr;
    out["title"] = set.Title;
    writeJSON(w, 200, out);
    return CommitOutcome::kNoChange;
  }

  // A set of SQL statements only rewrites no file, so it needs no write
  // lock; a slow statement then stalls no other writer.
  const bool sql_only = set.Files.empty() && set.Cmds.empty() && set.Tasks.empty();
  // Held to the end of the function, reply included. When planAndCommit is the caller, this thread
  // has the lock already and nothing more is taken.
  RequestWriteLock lock(mode.lock && !sql_only);
  // Taken before anything is written, so the diffs compare the current files
  // with the planned ones.
  const std::vector<da::PreviewItem> preview = shown(set.Preview());
  da::ApplyOutcome outcome = applyForRequest(s, r, set);
  const Actor actor = ActorOf(s, r);
  // A reference into `outcome`, whose result is filled in on failure too; the failure record below
  // reads the commands that ran from it.
  const da::ApplyResult& res = outcome.result;
  if (!outcome.ok()) {
    LogApplyFailure(s, set, outcome, what, actor.user);
    s.audit().Error("write_failed", {{"what", std::string(what)},
                                     {"title", set.Title},
                                     {"user", actor.user},
                                     {"as", actor.as},
                                     {"ip", actor.ip},
                                     {"err", *outcome.err},
                                     {"failed", outcome.failure.step},
                                     {"restored", outcome.failure.restored},
                                     {"unrestored", outcome.failure.unrestored},
                                     {"kept", outcome.failure.kept},
                                     {"commands", res.Commands}});
    WriteApplyFailed(w, outcome);
    return CommitOutcome::kApplyFailed;
  }
  s.audit().Info("write", {{"what", std::string(what)},
                           {"title", set.Title},
                           {"user", actor.user},
                           {"as", actor.as},
                           {"ip", actor.ip},
                           {"files", res.Written},
                           {"deleted", res.Deleted},
                           {"commands", res.Commands},
                           {"tasks", res.Tasks},
                           {"backup", res.BackupDir}});
  ordered_json out = ordered_json::object();
  out["changes"] = previewJSON(preview);
  out["ok"] = true;
  out["result"] = res;
  out["title"] = set.Title;
  writeJSON(w, 200, out);
  return CommitOutcome::kApplied;
}

CommitOutcome planAndCommit(const Server& s, ResponseWriter& w, Request& r, std::string_view what,
                            const WritePlan& plan, const PlanErrorReply& on_error) {
  // Read once and handed on to commit, so the choice to lock and the choice to apply cannot
  // disagree if the setting changes in between.
  const WriteMode mode = writeModeOf(s, r);
  // Must precede plan(), which reads the state the change set is built from. With writes on and no
  // dry_run the lock is taken; with dry_run=1 the plan runs without it.
  RequestWriteLock lock(mode.applies());
  Result<da::ChangeSet> set = plan();
  if (!set) {
    // A fault is answered here, whatever the handler's own reply: 500, logged.
    if (on_error && !IsFault(set.error())) {
      on_error(w, set.error());
    } else {
      WriteErrorOf(s.log(), w, r, set.error());
    }
    return CommitOutcome::kPlanError;
  }
  return commit(s, w, r, *set, what, mode);
}

// Keeps references to the server and the request, so both must outlive the step. The options then
// adjust the mode once, and the other methods read only the adjusted mode. With writes off, a
// route that changes nothing gets writes = true here, so Refused lets it pass and applies() is
// true unless it is a dry run.
JobStep::JobStep(const Server& s, const Request& r, JobOptions options)
    : s_(s), r_(r), options_(options), mode_(writeModeOf(s, r)) {
  if (!options_.previews) mode_.dry_run = false;
  if (options_.changes_nothing) mode_.writes = true;
}

void JobStep::Lock() {
  // A repeated call does nothing until Unlock. For a request that will not apply, the optional is
  // filled but its lock object holds nothing.
  if (!lock_) lock_.emplace(mode_.applies());
}

// Releases only what this step took: a lock the thread held before Lock() stays held.
void JobStep::Unlock() { lock_.reset(); }

bool JobStep::Answered(ResponseWriter& w, const std::function<JobPreview()>& preview) {
  // The refusal comes first, because a route with dry_run_needs_writes must refuse a dry run
  // before its preview is built.
  if (Refused(w)) return true;
  if (!mode_.dry_run) return false;
  Preview(w, preview());
  return true;
}

bool JobStep::Refused(ResponseWriter& w) const {
  // With writes off, a dry run passes by default and is refused when dry_run_needs_writes is set;
  // a request that would act is refused either way.
  if (mode_.writes || (mode_.dry_run && !options_.dry_run_needs_writes)) return false;
  writeError(w, 403, "writes_disabled", options_.refusal);
  return true;
}

void JobStep::Preview(ResponseWriter& w, const JobPreview& preview,
                      const ordered_json* extra) const {
  ordered_json out = ordered_json::object();
  // This layout writes its keys in the order of the statements and returns before `extra` is
  // looked at.
  if (options_.layout == PreviewLayout::kTitleFirst) {
    out["dry_run"] = true;
    if (preview.title) out["title"] = *preview.title;
    out["changes"] = previewJSON(preview.changes);
    out["writes_enabled"] = mode_.writes;
    writeJSON(w, 200, out);
    return;
  }
  std::map<std::string, ordered_json> fields;
  if (extra != nullptr) {
    for (const auto& [k, v] : extra->items()) fields[k] = v;
  }
  // The step's own fields replace extra ones of the same name. An extra "title" survives only if
  // the preview has none.
  fields["changes"] = previewJSON(preview.changes);
  fields["dry_run"] = true;
  if (preview.title) fields["title"] = *preview.title;
  fields["writes_enabled"] = mode_.writes;
  for (auto& [k, v] : fields) out[k] = std::move(v);
  writeJSON(w, 200, out);
}

da::ApplyOutcome JobStep::Apply(const da::ChangeSet& set, std::string_view backup_root) const {
  // As applyForRequest, with the route's backup root.
  platform::CancelToken token = platform::CancelToken::Make();
  std::optional<ClientGoneWatch> watch;
  // A set that only writes files gets no watch, so a client that leaves does not interrupt it.
  if (!set.Cmds.empty() || !set.SQL.empty()) watch.emplace(r_, token);
  return da::Apply(s_.root(), token, set, backup_root);
}

da::ApplyOutcome JobStep::Apply(const da::ChangeSet& set) const {
  return Apply(set, s_.backupRoot());
}

std::string JobStep::ip() const { return clientIP(r_, s_.trust()); }

void JobStep::Audit(LogLevel level, std::string_view event,
                    const std::vector<LogAttr>& attrs) const {
  s_.audit().Log(level, event, attrs);
}

void JobStep::Done(ResponseWriter& w, std::string_view event, const std::vector<LogAttr>& attrs,
                   const ordered_json& reply) const {
  // The audit record is written before the reply is sent, so it does not depend on the client
  // still being there.
  if (!event.empty()) Audit(LogLevel::kInfo, event, attrs);
  writeJSON(w, 200, reply);
}

// Writes no audit record; a route that needs one calls Audit itself or uses the overload with an
// event.
void JobStep::Done(ResponseWriter& w, const ordered_json& reply) const { writeJSON(w, 200, reply); }

}  // namespace zorvik::httpapi
