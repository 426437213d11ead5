#!/bin/sh
# The log viewer against the built server, in one run:
#  1. a search (GET /api/admin/logs/messages?grep=needle) over a 256 MiB log
#     in which one line of 1,000 holds the needle, against
#     `tail -c 64M log | grep -F -i -c needle` (the window the search reads);
#  2. a 5000-line tail (GET /api/admin/logs/syslog?lines=5000) of a 1 GiB
#     sparse log, against `tail -c 4M log | tail -n 5000`.
# Both pairs are warmed once, then run ROUNDS times alternating; the medians
# and their ratios are printed. The logs live below the log_root setting in
# the temporary tree.
#
# Usage: bench/log-read.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: ROUNDS (default 9).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
ROUNDS=${ROUNDS:-9}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree, its logs below $WORK/logs -------------------------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
LOGS=$WORK/logs/var/log
mkdir -p "$LOGS"
echo "log_root=$WORK/logs" >>"$WORK/demo/zorvik/custom/zorvik.conf"
python3 - "$LOGS/messages" "$LOGS/syslog" <<'PY'
import sys
# 256 MiB of ~100-byte lines; every 1000th holds the needle in mixed case.
with open(sys.argv[1], "w") as f:
    size, i, chunk = 0, 0, []
    while size < 256 << 20:
        word = "NeedLe" if i % 1000 == 500 else "nothing"
        line = "Dec 27 03:%02d:%02d host service[%d]: request %09d %s handled in 12ms ok\n" % (
            i // 60 % 60, i % 60, 1000 + i % 5000, i, word)
        line = line[:-1].ljust(99, ".") + "\n"
        chunk.append(line)
        size += len(line)
        i += 1
        if len(chunk) == 10000:
            f.write("".join(chunk))
            chunk = []
    f.write("".join(chunk))
# 1 GiB: holes, then 8 MiB of lines at its end.
tail = "".join("Dec 27 04:00:00 host kernel: tail line %08d of the sparse log\n" % i
               for i in range((8 << 20) // 60))
with open(sys.argv[2], "w") as f:
    f.truncate((1 << 30) - len(tail))
    f.seek((1 << 30) - len(tail))
    f.write(tail)
PY

# --- The panel ------------------------------------------------------------------
start_panel admin
SEARCH="$BASE/api/admin/logs/messages?grep=needle"
TAIL="$BASE/api/admin/logs/syslog?lines=5000"

# 1. The search.
run_panel() {
  curl -fsS -u admin:bench-pw -o "$WORK/search.json" -w '%{time_total}\n' "$SEARCH"
}
run_reference() {
  start=$(date +%s%N)
  tail -c 64M "$LOGS/messages" | grep -F -i -c needle >"$WORK/grep.txt" || true
  seconds_between "$start" "$(date +%s%N)"
}
run_panel >/dev/null
run_reference >/dev/null
# The route finds the lines grep counts.
python3 - "$WORK/search.json" "$WORK/grep.txt" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["result"]
want = int(open(sys.argv[2]).read())
assert r["matched"] == want, (r["matched"], want)
assert len(r["lines"]) == min(want, 1000) and all("needle" in l.lower() for l in r["lines"])
PY
run_rounds
echo "search of a 256 MiB log (one line in 1,000 matches), $ROUNDS rounds (median), $(nproc) CPUs"
report 40 "zorvik GET /api/admin/logs/messages?grep" grep "tail -c 64M | grep -F -i -c" 1.50
echo

# 2. The tail.
run_panel() {
  curl -fsS -u admin:bench-pw -o "$WORK/tail.json" -w '%{time_total}\n' "$TAIL"
}
run_reference() {
  start=$(date +%s%N)
  tail -c 4M "$LOGS/syslog" | tail -n 5000 >"$WORK/tail.txt"
  seconds_between "$start" "$(date +%s%N)"
}
run_panel >/dev/null
run_reference >/dev/null
python3 - "$WORK/tail.json" "$WORK/tail.txt" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["result"]
want = open(sys.argv[2]).read().splitlines()
assert r["lines"] == want, (len(r["lines"]), len(want))
assert r["size"] == 1 << 30
PY
run_rounds
echo "5000-line tail of a 1 GiB sparse log, $ROUNDS rounds (median), $(nproc) CPUs"
report 40 "zorvik GET /api/admin/logs/syslog?lines" tail "tail -c 4M | tail -n 5000" 1.50
