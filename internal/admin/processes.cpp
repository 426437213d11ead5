/*
 * Lists the host's processes, signals one of them and requests a reboot. The kill handler works as
 * a chain of checks: each refusal writes its reply and returns, so the signal is sent after all of
 * them have passed, and the audit entry follows a successful send. Its optional body goes through
 * a lenient reader that fills in whatever fields it can. The reboot handler reads its body
 * strictly and hands a one-command change set to the shared commit step. No state is kept here
 * between requests.
 */
#include "internal/admin/processes.h"

#include <fmt/core.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/changeset.h"
#include "internal/da/paths.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/platform/procs.h"
#include "internal/platform/sysinfo.h"

namespace zorvik::admin {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

constexpr auto kProcessSample = std::chrono::milliseconds(400);
constexpr size_t kOptionalBodyLimit = 1 << 20;
constexpr size_t kRebootBodyLimit = 4096;

// Empty when the request has no account, so the audit entry and the shutdown message can still be
// built.
std::string ActorName(const Request& r) {
  const da::Account* a = httpapi::accountFrom(r);
  return a ? a->Username : "";
}

// The pid of the path: a decimal integer above 1, else nullopt.
std::optional<int64_t> ParsePID(std::string_view text) {
  // The lower bound matters because kill(2) gives 0 and negative numbers a group meaning, -1
  // reaching every process it may signal, and 1 is init. "+5" is refused as well.
  const std::optional<int64_t> pid = ParseInt64(text, /*allow_plus=*/false);
  if (!pid || *pid <= 1) return std::nullopt;
  return pid;
}

// The value of the object's key `name`: an exact match first, else the first
// key equal to it without regard to ASCII letter case; null when neither.
const nlohmann::json* Field(const nlohmann::json& obj, std::string_view name) {
  // The object must be checked by the caller, since key() throws on other JSON types.
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // Just the key is lowered, so `name` must be passed in lower case. Keys are visited in sorted
    // order: with both "Signal" and "SIGNAL" present, "SIGNAL" is found first.
    if (ToLower(it.key()) == name) return &*it;
  }
  return nullptr;
}

}  // namespace

Result<void> readJSONOptional(Request& r, KillBody* target) {
  std::string text;
  char buf[16384];
  // Each read asks for no more than the room left, so the text cannot pass the limit; full buffers
  // reach it after 64 reads.
  while (text.size() < kOptionalBodyLimit) {
    size_t n = TRY(r.ReadBody(buf, std::min(sizeof buf, kOptionalBodyLimit - text.size())));
    if (n == 0) break;
    text.append(buf, n);
  }
  if (TrimSpace(text).empty()) return Ok();
  nlohmann::json parsed = TRY(httpapi::ParseFirstJSON(text));
  if (!parsed.is_object()) {
    return Fail(Errorf("json: cannot unmarshal {} into the body", parsed.type_name()));
  }
  // Holds the first field error while decoding goes on. With {"signal": 5, "confirm_root": true}
  // the result is the signal error, yet confirm_root is set.
  Result<void> out = Ok();
  // A null value counts as absent and leaves the field's default.
  if (const nlohmann::json* v = Field(parsed, "signal"); v && !v->is_null()) {
    if (v->is_string()) {
      target->signal = v->get<std::string>();
    } else {
      out = Fail(
          Errorf("json: cannot unmarshal {} into field \"signal\" of type string", v->type_name()));
    }
  }
  if (const nlohmann::json* v = Field(parsed, "confirm_root"); v && !v->is_null()) {
    if (v->is_boolean()) {
      target->confirm_root = v->get<bool>();
    } else if (out) {
      out = Fail(Errorf("json: cannot unmarshal {} into field \"confirm_root\" of type bool",
                        v->type_name()));
    }
  }
  return out;
}

void handleProcesses(Server&, ResponseWriter& w, Request&) {
  auto list = platform::procs::ListProcesses(kProcessSample);
  if (!list) {
    httpapi::writeError(w, 500, "internal", list.error().message());
    return;
  }
  // Cuts from the end, so it relies on the list arriving with the busiest processes first.
  if (list->size() > kMaxProcessRows) list->resize(kMaxProcessRows);
  Result<platform::Load> load = platform::ReadLoad();
  Result<platform::Memory> memory = platform::ReadMemory();
  ordered_json reply = ordered_json::object();
  reply["processes"] = *list;
  // Unreadable load or memory becomes zeros, so the process list is still served.
  reply["load"] = load ? *load : platform::Load{};
  reply["memory"] = memory ? *memory : platform::Memory{};
  httpapi::writeJSON(w, 200, reply);
}

void handleProcessKill(Server& s, ResponseWriter& w, Request& r) {
  std::optional<int64_t> pid = ParsePID(r.PathValue("pid"));
  if (!pid) {
    httpapi::writeError(w, 400, "invalid", "invalid pid");
    return;
  }
  KillBody body;
  // A body that does not decode leaves the defaults: SIGTERM, not confirmed.
  (void)readJSONOptional(r, &body);
  // Looked up before the other checks because their messages and the root check need the name and
  // the owner.
  Result<platform::procs::ProcessOwnerInfo> owner = platform::procs::ProcessOwner(*pid);
  if (!owner) {
    httpapi::writeError(w, 404, "not_found", "no such process");
    return;
  }
  if (*pid == static_cast<int64_t>(::getpid())) {
    httpapi::writeError(w, 400, "invalid", "that is ZorvikPanel itself");
    return;
  }
  // The demo's setting: only what the panel started, so a sandbox never
  // signals the host's own processes.
  if (s.Config()->cfg.Get("process_actions") == "own" &&
      !platform::procs::DescendsFrom(*pid, ::getpid())) {
    httpapi::writeError(
        w, 403, "forbidden",
        fmt::format("not in the demo: pid {} ({}) was not started by ZorvikPanel, and "
                    "process_actions=own lets it signal only its own processes",
                    *pid, owner->Name));
    return;
  }
  // Applies to previews too, as it comes before the dry run is answered.
  if (owner->UID == 0 && !body.confirm_root) {
    httpapi::writeError(w, 400, "confirm_root",
                        fmt::format("pid {} ({}) runs as root; confirm to kill a system process",
                                    *pid, owner->Name));
    return;
  }
  // Anything but "kill" means SIGTERM, including an empty value and "SIGKILL".
  const bool kill = ToLower(body.signal) == "kill";
  const int signal = kill ? SIGKILL : SIGTERM;
  // A preview signals nothing, whether writes are on or off.
  httpapi::JobStep step(s, r);
  // True means the reply is already written, be it the preview or a refusal, so nothing may be
  // sent afterwards.
  if (step.Answered(w, [&] {
        da::PreviewItem item;
        item.Kind = "command";
        item.Target = fmt::format("kill -{} {}", kill ? "KILL" : "TERM", *pid);
        return httpapi::JobPreview{fmt::format("Kill process {} ({})", *pid, owner->Name), {item}};
      })) {
    return;
  }
  if (Result<void> sent = platform::procs::KillProcess(*pid, signal); !sent) {
    httpapi::writeError(w, 500, "failed", sent.error().message());
    return;
  }
  const char* described = kill ? "killed" : "terminated";
  ordered_json reply = ordered_json::object();
  reply["ok"] = true;
  reply["pid"] = *pid;
  reply["signal"] = described;
  // Uses the name and owner read earlier, since the process may be gone by now.
  step.Done(w, "process_kill",
            {{"pid", *pid},
             {"comm", owner->Name},
             {"uid", owner->UID},
             {"signal", described},
             {"user", ActorName(r)},
             {"ip", step.ip()}},
            reply);
}

void handleReboot(Server& s, ResponseWriter& w, Request& r) {
  std::string confirm;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("confirm", &confirm), kRebootBodyLimit)) {
    return;
  }
  // One snapshot serves both the comparison and the title, so a settings change in between cannot
  // make them differ.
  auto snap = s.Config();
  const std::string servername = snap->cfg.Get("servername");
  // With the name "web1", "WEB1" is refused; with no name configured, any text that is not empty
  // confirms.
  if (confirm.empty() || (!servername.empty() && confirm != servername)) {
    httpapi::writeError(w, 400, "confirm",
                        "type the server name (" + servername + ") to confirm a reboot");
    return;
  }
  da::ChangeSet set;
  set.Title = "Reboot " + servername;
  // The delay of one minute leaves time for the reply to reach the client.
  set.Run("reboot in 1 minute", da::ShutdownBin(),
          {"-r", "+1", "Reboot requested via ZorvikPanel by " + ActorName(r)});
  httpapi::commit(s, w, r, set, "reboot");
}

}  // namespace zorvik::admin
