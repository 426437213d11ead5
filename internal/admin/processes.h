// The host's live processes with a kill action, and the confirmed reboot.
// Process facts come from /proc (internal/platform/procs.h); the reboot is a
// change set running the `shutdown_bin` setting (else /usr/sbin/shutdown).
#ifndef ZORVIK_INTERNAL_ADMIN_PROCESSES_H_
#define ZORVIK_INTERNAL_ADMIN_PROCESSES_H_

#include <cstddef>
#include <string>

#include "internal/base/result.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// The rows the process list answers at most, the busiest first.
inline constexpr size_t kMaxProcessRows = 1500;

// GET /api/admin/processes: {"processes": the first kMaxProcessRows of the
// list sampled over 400 ms, "load", "memory"} (load and memory zero when
// unreadable); a list that cannot be read is 500 "internal".
void handleProcesses(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST /api/admin/processes/{pid}/kill, optional body {"signal",
// "confirm_root"} read leniently (readJSONOptional, its error ignored). In order: a pid that is not
// a decimal integer above 1 is 400 "invalid" "invalid pid"; a process that
// cannot be examined 404 "not_found" "no such process"; the panel's own pid
// 400 "invalid" "that is ZorvikPanel itself"; with the setting
// process_actions=own (the demo's) a process that does not descend from the
// panel 403 "forbidden" "not in the demo: ..."; a root-owned process without
// confirm_root 400 "confirm_root". The signal is SIGKILL for "KILL" in any
// letter case, else SIGTERM. A dry run then answers the preview ("Kill
// process PID (COMM)", one command "kill -TERM PID" or "kill -KILL PID"),
// also while writes are off, and signals nothing; writes off is 403
// "writes_disabled"; a failed send 500 "failed". Success audits
// "process_kill" and answers {"ok", "pid", "signal": "terminated" or
// "killed"}.
void handleProcessKill(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST /api/admin/reboot {"confirm"} (4096 bytes): with a `servername`
// configured `confirm` must equal it exactly, without one it must not be
// empty (else 400 "confirm"); then commit ("reboot") of one command
// `shutdown -r +1 "Reboot requested via ZorvikPanel by USER"`.
void handleReboot(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// The kill body.
struct KillBody {
  std::string signal;
  bool confirm_root = false;
};

// Reads an optional JSON body into *target leniently and writes no reply: no
// body or a blank one returns at once; at most 1 MiB is read (the rest is
// left unread, no error); fields *target does not define are ignored and a
// field of the wrong type keeps its value while the others are decoded. A
// read error, text that is not JSON or not an object, or a field of the
// wrong type is returned as the error (the fields decoded stay set).
Result<void> readJSONOptional(httpapi::Request& r, KillBody* target);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_PROCESSES_H_
