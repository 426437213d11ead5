#!/bin/sh
# A domain pointer add dry run (POST /api/user/web/alice.test/pointers?dry_run=1)
# against the built server on a tree of many accounts and, in the same run,
# against the reference: `cat` of every account's domains.list and of the mail
# root's domains and domainowners lists, the reads the add cannot avoid. Both
# are warmed once, then run ROUNDS times alternating; the medians and their
# ratio are printed.
#
# Usage: bench/pointer_add.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: ACCOUNTS (accounts added to the demo tree, one domain each,
# listed in both mail-root lists, default 10000), ROUNDS (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
ACCOUNTS=${ACCOUNTS:-10000}
ROUNDS=${ROUNDS:-5}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree plus ACCOUNTS accounts with a domain each -------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
USERS=$WORK/demo/directadmin/data/users
MAIL=$WORK/demo/etc/virtual
python3 - "$USERS" "$MAIL" "$ACCOUNTS" <<'PY'
import os, sys
users, mail, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(os.path.join(mail, "domains"), "a") as dl, open(os.path.join(mail, "domainowners"), "a") as ol:
    for i in range(n):
        name = "u%05d" % i
        dom = "site%05d.test" % i
        d = os.path.join(users, name)
        os.makedirs(os.path.join(d, "domains"))
        with open(os.path.join(d, "user.conf"), "w") as f:
            f.write("creator=admin\ndomain=%s\nusername=%s\nusertype=user\n" % (dom, name))
        with open(os.path.join(d, "domains.list"), "w") as f:
            f.write(dom + "\n")
        dl.write(dom + "\n")
        ol.write("%s: %s\n" % (dom, name))
PY
NACCOUNTS=$(ls "$USERS" | wc -l)

# --- The panel ------------------------------------------------------------------
start_panel alice
URL="$BASE/api/user/web/alice.test/pointers?dry_run=1"

# Seconds of one dry run (the whole reply read).
run_panel() {
  curl -fsS -u alice:bench-pw -H 'Content-Type: application/json' \
    -d '{"pointer":"new-pointer.test","alias":true}' -o "$WORK/reply.json" \
    -w '%{time_total}\n' "$URL"
}
# Seconds of the reference reads.
run_reference() {
  start=$(date +%s%N)
  cat "$USERS"/*/domains.list "$MAIL/domains" "$MAIL/domainowners" >/dev/null
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1])).get("dry_run") else 1)' \
  "$WORK/reply.json" || { echo "the dry run failed: $(cat "$WORK/reply.json")" >&2; exit 1; }

run_rounds

echo "pointer add dry run: $NACCOUNTS accounts, $ROUNDS rounds (median), $(nproc) CPUs"
report 40 "zorvik POST .../pointers?dry_run=1" reference "cat domains.list + mail-root lists" 2.00
