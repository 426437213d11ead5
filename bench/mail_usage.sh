#!/bin/sh
# GET /api/user/email/{domain}/usage against the built server on a domain of
# many mailboxes full of messages and, in the same run, against the
# reference: one `find` summing the sizes of the regular files of each of
# the same Maildirs. Both are warmed once, then run ROUNDS times alternating; the
# medians and their ratio are printed.
#
# Usage: bench/mail_usage.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: MAILBOXES (added to bob.test, default 50), MESSAGES (message
# files per mailbox, default 2000), ROUNDS (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
MAILBOXES=${MAILBOXES:-50}
MESSAGES=${MESSAGES:-2000}
ROUNDS=${ROUNDS:-5}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree, bob.test with MAILBOXES full mailboxes ----------
mail_tree usage

# --- The panel ------------------------------------------------------------------
start_panel bob
URL="$BASE/api/user/email/bob.test/usage"

# Seconds of one report (the whole reply read).
run_panel() {
  curl -fsS -u bob:bench-pw -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
}
# Seconds of one find over the Maildirs summing the file sizes of each.
run_reference() {
  start=$(date +%s%N)
  find "$IMAP"/*/Maildir -type f -printf '%h\t%s\n' |
    awk -F '\t' '{ sub(/\/Maildir(\/.*)?$/, "/Maildir", $1); s[$1] += $2 }
                 END { for (d in s) print d "\t" s[d] }' >"$WORK/find.txt"
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
# The report measures what find measures, and reads each usage counter.
python3 - "$WORK/reply.json" "$WORK/find.txt" "$MAILBOXES" "$IMAP" <<'PY'
import json, os, sys
reply = json.load(open(sys.argv[1]))["usage"]
rows = {u["name"]: u for u in reply if u["name"] != "bob"}
assert len(rows) == int(sys.argv[3]), "the report has %d mailboxes" % len(rows)
lines = open(sys.argv[2]).read().splitlines()
assert len(lines) == len(rows), "find summed %d Maildirs" % len(lines)
for line in lines:
    path, size = line.split("\t", 1)
    name = os.path.basename(os.path.dirname(path))
    assert rows[name]["disk_bytes"] == int(size), (name, rows[name]["disk_bytes"], size)
    assert rows[name]["sent_today"] == int(name[3:]), (name, rows[name]["sent_today"])
PY

run_rounds

echo "GET /api/user/email/bob.test/usage: $MAILBOXES mailboxes of $MESSAGES message files, $ROUNDS rounds (median), $(nproc) CPUs"
report 34 "zorvik GET .../usage" find "find -printf %s of the Maildirs" 1.50
