#!/bin/sh
# Two measurements (cookie session) against the built server with the panel's
# own task processor selected, each against its reference in the same run:
#  - GET /api/admin/tasks with OUTCOMES outcomes in task.log, against `cat` of
#    that task.log;
#  - an administrator's GET /api/messages/list?limit=5 with TICKETS tickets in
#    its list, against `cat` of their TICKETS headers.
# Each pair is warmed once, then run ROUNDS times alternating; the medians and
# their ratio are printed.
#
# Usage: bench/support_tasks.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: OUTCOMES (default 200000), TICKETS (default 10000), ROUNDS
# (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
OUTCOMES=${OUTCOMES:-200000}
TICKETS=${TICKETS:-10000}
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

# TICKETS tickets opened by bob, all in the administrator's list.
DATA=$WORK/demo/directadmin/data
python3 - "$DATA" "$TICKETS" <<'PY'
import os, sys
data, n = sys.argv[1], int(sys.argv[2])
records = []
for i in range(1, n + 1):
    tid = "%09d" % i
    d = os.path.join(data, "tickets", tid[:6], tid[6:])
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "000.conf"), "w") as f:
        f.write("from=bob\nlast_message=000\nname=Bob\npriority=30\nstatus=open\n"
                "subject=Ticket %d\ntime=%d\ntype=ticket\nuser=admin\n" % (i, 1700000000 + i))
    with open(os.path.join(d, "000.msg"), "w") as f:
        f.write("Help with number %d\n" % i)
    records.append("%s=new=yes&type=ticket\n" % tid)
with open(os.path.join(data, "users", "admin", "tickets.list"), "w") as f:
    f.write("".join(records))
PY

# --- The panel ------------------------------------------------------------------
start_panel admin
URL="$BASE/api/admin/tasks"
# A cookie session, as the browser holds: no password check per request.
curl -fsS -c "$WORK/cookies" -o /dev/null -H 'Content-Type: application/json' \
  -d '{"username":"admin","password":"bench-pw"}' "$BASE/api/login"

# Seconds of one status request (the whole reply read).
run_panel() {
  curl -fsS -b "$WORK/cookies" -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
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

# --- The administrator's inbox --------------------------------------------------
run_panel() {
  curl -fsS -b "$WORK/cookies" -o "$WORK/inbox.json" -w '%{time_total}\n' "$BASE/api/messages/list?limit=5"
}
run_reference() {
  start=$(date +%s%N)
  find "$DATA/tickets" -name 000.conf -exec cat {} + >"$WORK/headers.txt"
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
python3 - "$WORK/inbox.json" "$TICKETS" <<'PY'
import json, sys
reply = json.load(open(sys.argv[1]))
n = int(sys.argv[2])
got = [m["id"] for m in reply["messages"]]
assert got == ["%09d" % i for i in range(n, n - 5, -1)], got
PY

run_rounds
echo "GET /api/messages/list?limit=5 as admin with $TICKETS tickets"
report 34 "zorvik GET /api/messages/list" cat "cat of every ticket header" 0.1
