#!/bin/sh
# GET /api/filemanager/list (cookie session) on a folder of FILES files in a
# demo account's home against `ls -f` of that folder in the same run: the
# listing reads every name (it keeps the first 5000 in byte order) and
# describes those it keeps. Both are warmed once, then run ROUNDS times
# alternating; the medians and their ratio are printed.
#
# Usage: bench/files_list.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: FILES (default 100000), ROUNDS (default 10).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
FILES=${FILES:-100000}
ROUNDS=${ROUNDS:-10}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree, FILES files in bob's home ------------------------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
# As root the panel reads the home with the account's (development) ids,
# which must be able to reach it.
chmod 755 "$WORK" "$WORK/demo" "$WORK/demo/home"
BIG=$WORK/demo/home/bob/big
python3 - "$BIG" "$FILES" <<'EOF'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(n):
    with open(os.path.join(folder, "file-%06d.txt" % i), "w") as f:
        f.write("x" * (i % 200))
EOF

# --- The panel ------------------------------------------------------------------
start_panel bob
curl -fsS -c "$WORK/cookies" -o /dev/null -H 'Content-Type: application/json' \
  -d '{"username":"bob","password":"bench-pw"}' "$BASE/api/login"
URL="$BASE/api/filemanager/list?path=/big"

# Seconds of one listing (the whole reply read).
run_panel() {
  curl -fsS -b "$WORK/cookies" -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
}
# Seconds of ls -f over the same folder.
run_reference() {
  start=$(date +%s%N)
  ls -f "$BIG" >"$WORK/ls.txt"
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
python3 - "$WORK/reply.json" "$WORK/ls.txt" "$FILES" <<'EOF'
import json, sys
reply = json.load(open(sys.argv[1]))
names = [e["name"] for e in reply["entries"]]
assert len(names) == 5000, "the listing has %d entries" % len(names)
assert names[0] == "file-000000.txt" and names[-1] == "file-004999.txt", (names[0], names[-1])
listed = [l for l in open(sys.argv[2]).read().split("\n") if l not in ("", ".", "..")]
assert len(listed) == int(sys.argv[3]), len(listed)
EOF

run_rounds

echo "GET /api/filemanager/list: a folder of $FILES files, $ROUNDS rounds (median), $(nproc) CPUs"
report 34 "zorvik GET /api/filemanager/list" ls "ls -f of the folder" 2.00
