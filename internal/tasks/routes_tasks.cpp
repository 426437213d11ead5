/*
 * Answers the three admin requests on the task queue: show its state, run a pass, and retry or
 * discard failed tasks. Each handler first looks for the panel's own Processor in the server.
 * Without one, the two POST handlers answer 409, while the GET falls back to listing DirectAdmin's
 * queue file. The helpers turn tasks, outcomes and status into ordered JSON, so keys appear in the
 * order they are set here.
 */
#include "internal/tasks/routes_tasks.h"

#include <nlohmann/json.hpp>

#include "internal/da/kv.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/tasks/processor.h"

namespace zorvik::tasks {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kNote =
    "task_processor=zorvik in the ZorvikPanel custom config makes ZorvikPanel carry out queued "
    "work itself instead of DirectAdmin's dataskq; a restart is needed after changing it.";
constexpr size_t kFailedBodyLimit = 16 << 10;

// Null both when the server has no task runner and when it has one of another type, so callers
// must test the result.
Processor* ProcessorOf(httpapi::Server& s) { return dynamic_cast<Processor*>(s.tasks()); }

ordered_json Encoded(const std::vector<da::Task>& tasks) {
  ordered_json out = ordered_json::array();
  for (const da::Task& t : tasks) out.push_back(t.Encode());
  return out;
}

ordered_json ToJSON(const Outcome& o) {
  // The stored form is the reply's form.
  return ordered_json::parse(o.JSONLine());
}

ordered_json ToJSON(const std::vector<Outcome>& list) {
  ordered_json out = ordered_json::array();
  for (const Outcome& o : list) out.push_back(ToJSON(o));
  return out;
}

ordered_json ToJSON(const Status& st) {
  ordered_json j;
  j["running"] = st.Running;
  j["last_run"] = st.LastRun;
  if (!st.LastError.empty()) j["last_error"] = st.LastError;
  j["processed"] = st.Processed;
  j["failed"] = st.Failed;
  return j;
}

std::string UserOf(const httpapi::Request& r) {
  const da::Account* a = httpapi::accountFrom(r);
  return a ? a->Username : std::string();
}

}  // namespace

void handleTasks(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request&) {
  ordered_json out;
  out["mode"] = s.taskMode();
  ordered_json supported = ordered_json::array();
  for (const auto& [task, what] : Supported())
    supported.push_back({{"Task", task}, {"What", what}});
  out["supported"] = std::move(supported);
  out["note"] = kNote;
  if (Processor* p = ProcessorOf(s)) {
    out["status"] = ToJSON(p->status());
    // A queue that cannot be read shows as an empty list and the reply is still 200. Tasks of an
    // already claimed batch are not in it, because Claim renames the file away.
    auto pending = p->queue().Pending();
    out["pending"] = Encoded(pending ? *pending : std::vector<da::Task>{});
    out["recent"] = ToJSON(p->queue().Recent(100));
    out["failed"] = ToJSON(p->queue().Failed());
    out["queue_dir"] = p->QueueDir();
  } else {
    auto pending = readTasks(s.root().TaskQueue());
    out["dataskq_pending"] = Encoded(pending ? *pending : std::vector<da::Task>{});
  }
  httpapi::writeJSON(w, 200, out);
}

void handleTasksRun(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  Processor* p = ProcessorOf(s);
  if (p == nullptr) {
    httpapi::writeError(w, 409, "mode", "task_processor is not set to zorvik");
    return;
  }
  std::vector<Outcome> outcomes = p->RunOnce(platform::CancelToken());
  s.audit().Info(
      "tasks_run",
      {{"count", outcomes.size()}, {"user", UserOf(r)}, {"ip", httpapi::clientIP(r, s.trust())}});
  ordered_json out;
  out["ok"] = true;
  // A pass without outcomes gives null here, not the empty array ToJSON would return.
  out["outcomes"] = outcomes.empty() ? ordered_json(nullptr) : ToJSON(outcomes);
  httpapi::writeJSON(w, 200, out);
}

void handleTasksFailed(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  std::vector<std::string> ids;
  std::string action;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("ids", &ids).Add("action", &action),
                         kFailedBodyLimit)) {
    return;
  }
  Processor* p = ProcessorOf(s);
  if (p == nullptr) {
    httpapi::writeError(w, 409, "mode", "task_processor is not set to zorvik");
    return;
  }
  if ((action != "retry" && action != "discard") || ids.empty()) {
    httpapi::writeError(w, 400, "invalid", "give ids and action retry or discard");
    return;
  }
  bool retry = action == "retry";
  // Only a retry writes (the task goes back to the queue); a discard works
  // in read-only mode too. There is no preview.
  httpapi::JobStep step(s, r, {.previews = false});
  // The short circuit keeps a discard from ever asking Refused.
  if (retry && step.Refused(w)) return;
  auto removed = p->queue().RetryOrDiscard(ids, retry);
  if (!removed) {
    httpapi::writeError(w, 500, "internal", removed.error().message());
    return;
  }
  // Must follow RetryOrDiscard, which has by then appended the tasks to task.queue. It also runs
  // when no id matched.
  if (retry) p->Wake();
  ordered_json out;
  out["ok"] = true;
  // Counts outcomes removed from task.failed, not tasks queued: retrying three ids, one with the
  // unparsable task "%zz", gives 3 though only two tasks go back.
  out["count"] = *removed;
  step.Done(w, "tasks_failed",
            {{"action", action}, {"count", *removed}, {"user", UserOf(r)}, {"ip", step.ip()}}, out);
}

}  // namespace zorvik::tasks
