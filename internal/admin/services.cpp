/*
 * Answers the administrator's requests on services: the list, a verb run by systemctl, and the
 * switch of a monitoring flag. The list joins two sources for each row, the entries that
 * da::Services reads and the state that platform::QueryService reports. An action checks its path
 * values first, then lets a JobStep answer if nothing is to run, and after that calls systemctl
 * and audits the outcome. The flag switch hands planAndCommit a closure that reads the file and
 * builds the change. A handler returns as soon as an answer has been written, so a request is
 * never answered twice.
 */
#include "internal/admin/services.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/admin/kvmerge.h"
#include "internal/admin/reqtoken.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/patterns.h"
#include "internal/da/services.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/platform/systemd.h"

namespace zorvik::admin {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

// In compact form {"monitored":false} takes 19 bytes, so the limit bounds padding and not real
// requests.
constexpr size_t kMonitorBodyLimit = 1024;

// Compares exactly, without case folding, so "Start" is refused. The verb becomes an argument of
// systemctl, and this list keeps others such as "mask" from reaching it.
bool ValidVerb(std::string_view verb) {
  return verb == "start" || verb == "stop" || verb == "restart" || verb == "reload";
}

// accountFrom may give null; the audit entry then carries an empty user.
std::string ActorName(const Request& r) {
  const da::Account* a = httpapi::accountFrom(r);
  return a ? a->Username : "";
}

}  // namespace

void handleAdminServices(Server& s, ResponseWriter& w, Request& r) {
  Result<std::vector<da::ServiceState>> entries = da::Services(s.root());
  if (!entries) {
    httpapi::writeError(w, 500, "internal", entries.error().message());
    return;
  }
  // Made an array at once, so that a list without entries is sent as [] and not as null.
  ordered_json rows = ordered_json::array();
  RequestToken ctx(r);
  const std::string systemctl = da::SystemctlBin();
  for (const da::ServiceState& e : *entries) {
    platform::ServiceStatus st = platform::QueryService(s.os(), ctx.token(), systemctl, e.Name);
    ordered_json row = ordered_json::object();
    row["name"] = e.Name;
    // The flag from services.status. It is independent of "enabled" below, which is systemd's
    // view: one row can say monitored true and enabled "disabled".
    row["monitored"] = e.Enabled;
    row["unit"] = st.Unit;
    row["active"] = st.Active;
    row["running"] = st.Running;
    row["enabled"] = st.Enabled;
    if (st.PID != 0) row["pid"] = st.PID;
    if (st.Memory != 0) row["memory_bytes"] = st.Memory;
    if (!st.Since.empty()) row["since"] = st.Since;
    rows.push_back(std::move(row));
  }
  ordered_json reply = ordered_json::object();
  reply["services"] = std::move(rows);
  httpapi::writeJSON(w, 200, reply);
}

void handleServiceAction(Server& s, ResponseWriter& w, Request& r) {
  const std::string name = r.PathValue("name");
  const std::string verb = r.PathValue("verb");
  // This comes before any use of the name, since one like "-httpd" would be read by systemctl as
  // an option.
  if (!da::Matches(da::PatternId::kServiceName, name)) {
    httpapi::writeError(w, 400, "invalid", "invalid service name");
    return;
  }
  if (!ValidVerb(verb)) {
    httpapi::writeError(w, 400, "invalid", "verb must be start, stop, restart or reload");
    return;
  }
  bool known = name == kDirectAdminService || name == kZorvikService;
  if (!known) {
    // An unreadable services.status lists nothing here.
    Result<std::vector<da::ServiceState>> entries = da::Services(s.root());
    if (entries) {
      for (const da::ServiceState& e : *entries) known = known || e.Name == name;
    }
  }
  if (!known) {
    httpapi::writeError(w, 400, "invalid", "service is not in services.status");
    return;
  }
  // A stop or restart would take down the panel while it still has to answer this request.
  if (name == kZorvikService && verb != "reload") {
    httpapi::writeError(w, 400, "invalid",
                        "use systemctl on the server to stop or restart ZorvikPanel itself");
    return;
  }
  const std::string unit = s.os().ServiceName(name);
  httpapi::JobStep step(s, r);
  // True means the step has written the answer itself, the preview or the read-only refusal, so
  // nothing may run or be audited after it.
  if (step.Answered(w, [&] {
        da::PreviewItem item;
        item.Kind = "command";
        item.Target = "systemctl " + verb + " " + unit;
        item.Why = verb + " service";
        return httpapi::JobPreview{verb + " " + name, {item}};
      })) {
    return;
  }
  const std::string user = ActorName(r);
  const std::string ip = step.ip();
  RequestToken ctx(r);
  platform::CommandOutput out = platform::Systemctl(ctx.token(), da::SystemctlBin(), verb, unit);
  if (!out.ok()) {
    step.Audit(LogLevel::kError, "service_action_failed",
               {{"service", name},
                {"verb", verb},
                {"user", user},
                {"ip", ip},
                {"err", out.err->message()},
                {"out", out.output}});
    httpapi::writeError(
        w, 500, "failed",
        fmt::format("systemctl {} {}: {} {}", verb, unit, out.err->message(), out.output));
    return;
  }
  ordered_json reply = ordered_json::object();
  reply["ok"] = true;
  reply["output"] = out.output;
  // Queried after the verb has run, so the answer shows the state the action led to.
  reply["status"] = platform::QueryService(s.os(), ctx.token(), da::SystemctlBin(), name);
  step.Done(w, "service_action", {{"service", name}, {"verb", verb}, {"user", user}, {"ip", ip}},
            reply);
}

void handleServiceMonitor(Server& s, ResponseWriter& w, Request& r) {
  bool monitored = false;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("monitored", &monitored),
                         kMonitorBodyLimit)) {
    return;
  }
  const std::string name = r.PathValue("name");
  if (!da::Matches(da::PatternId::kServiceName, name)) {
    httpapi::writeError(w, 400, "invalid", "invalid service name");
    return;
  }
  const std::string path = s.root().Admin("services.status");
  const std::string flag = monitored ? "ON" : "OFF";
  httpapi::planAndCommit(
      s, w, r, "service_monitor",
      [&]() -> Result<da::ChangeSet> {
        // Read inside the closure and not before planAndCommit, so that a switch starts from what
        // an earlier one wrote. TRY leaves the closure with the error, which the second lambda
        // answers.
        da::KV kv = TRY(da::ReadKVOptional(path));
        kv.Set(name, flag);
        da::ChangeSet set;
        set.Title = fmt::format("Set {} monitoring {}", name, flag);
        // kv has to hold all the entries, not just the changed one, because the merge drops lines
        // whose key it lacks.
        set.WriteFile(path, mergeKVIntoFile(path, kv), 0600, "services.status");
        return set;
      },
      [](ResponseWriter& w, const Error& err) {
        httpapi::writeError(w, 500, "internal", err.message());
      });
}

}  // namespace zorvik::admin
