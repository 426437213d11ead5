#!/bin/sh
# GET /api/user/email/{domain} against the built server on a domain of many
# mailboxes full of messages and, in the same run, against the reference:
# `du -sb` over the same Maildirs, the walk the listing cannot avoid when the
# mailboxes have no usage files. Both are warmed once, then run ROUNDS times
# alternating; the medians and their ratio are printed.
#
# Usage: bench/mail_list.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: MAILBOXES (added to bob.test, default 200), MESSAGES (message
# files per mailbox, default 2000), ROUNDS (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
MAILBOXES=${MAILBOXES:-200}
MESSAGES=${MESSAGES:-2000}
ROUNDS=${ROUNDS:-5}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree, bob.test with MAILBOXES full mailboxes ----------
mail_tree

# --- The panel ------------------------------------------------------------------
start_panel bob
URL="$BASE/api/user/email/bob.test"

# Seconds of one listing (the whole reply read).
run_panel() {
  curl -fsS -u bob:bench-pw -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
}
# Seconds of du over the same Maildirs.
run_reference() {
  start=$(date +%s%N)
  du -sb "$IMAP"/*/Maildir >"$WORK/du.txt"
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
# The listing measures the files du measures (du -sb adds the folders' own
# sizes, the listing counts regular files only).
python3 - "$WORK/reply.json" "$WORK/du.txt" "$MAILBOXES" <<'EOF'
import json, os, sys
reply = json.load(open(sys.argv[1]))
rows = {a["home"] + "/Maildir": a["usage_bytes"] for a in reply["accounts"] if not a["system"]}
assert len(rows) == int(sys.argv[3]), "the listing has %d mailboxes" % len(rows)
for line in open(sys.argv[2]):
    size, path = line.rstrip("\n").split("\t", 1)
    folders = os.lstat(path).st_size
    for d, subs, _ in os.walk(path):
        folders += sum(os.lstat(os.path.join(d, x)).st_size for x in subs)
    assert rows[path] == int(size) - folders, (path, rows[path], size, folders)
EOF

run_rounds

echo "GET /api/user/email/bob.test: $MAILBOXES mailboxes of $MESSAGES message files, $ROUNDS rounds (median), $(nproc) CPUs"
report 34 "zorvik GET /api/user/email" du "du -sb of the Maildirs" 1.50
