#!/bin/sh
# GET /api/admin/tasks against the built server with the panel's own task
# processor selected and OUTCOMES outcomes in task.log and, in the same run,
# against the reference: `cat` of that task.log. Both are warmed once, then
# run ROUNDS times alternating; the medians and their ratio are printed.
#
# Usage: bench/support_tasks.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: OUTCOMES (default 200000), ROUNDS (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
OUTCOMES=${OUTCOMES:-200000}
ROUNDS=${ROUNDS:-5}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree with the processor selected and a long history ---
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
CUSTOM=$WORK/demo/zorvik/custom/zorvik.conf
mkdir -p "$(dirname "$CUSTOM")"
echo "task_processor=zorvik" >>"$CUSTOM"
STATE=$WORK/demo/zorvik/state
mkdir -p "$STATE"
chmod 0700 "$STATE"
python3 - "$STATE/task.log" "$OUTCOMES" <<'PY'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    for i in range(n):
        o = {"id": "%012x" % i, "task": "action=dns\u0026do=add\u0026domain=bob.test\u0026name=h%d" % i,
             "ok": True, "note": "", "started": "2026-01-02T03:04:05.123456789Z",
             "finished": "2026-01-02T03:04:05.2Z", "written": ["/var/named/bob.test.db"],
             "commands": ["/usr/sbin/rndc reload bob.test"]}
        if not o["note"]:
            del o["note"]
        f.write(json.dumps(o, separators=(",", ":")).replace("&", "\\u0026") + "\n")
PY
chmod 0600 "$STATE/task.log"

# --- The panel ------------------------------------------------------------------
start_panel admin
URL="$BASE/api/admin/tasks"

# Seconds of one status request (the whole reply read).
run_panel() {
  curl -fsS -u admin:bench-pw -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
}
# Seconds of cat over the same log.
run_reference() {
  start=$(date +%s%N)
  cat "$STATE/task.log" >"$WORK/cat.txt"
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
python3 - "$WORK/reply.json" "$OUTCOMES" <<'PY'
import json, sys
reply = json.load(open(sys.argv[1]))
n = int(sys.argv[2])
assert reply["mode"] == "zorvik", reply["mode"]
assert len(reply["recent"]) == min(100, n), len(reply["recent"])
assert reply["recent"][0]["id"] == "%012x" % (n - 1)
PY

run_rounds
echo "GET /api/admin/tasks with $OUTCOMES outcomes in task.log"
report 34 "zorvik GET /api/admin/tasks" cat "cat task.log" 0.1
