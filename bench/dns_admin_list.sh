#!/bin/sh
# GET /api/admin/dns against the built server on a tree of many accounts and
# zones and, in the same run, against the reference: `cat` of every account's
# domains.list plus `stat` of every zone file, the reads the route cannot
# avoid. Both are warmed once, then run ROUNDS times alternating; the medians
# and their ratio are printed.
#
# Usage: bench/dns_admin_list.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: ACCOUNTS (accounts added to the demo tree, one domain and one
# zone file each, default 10000), ROUNDS (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
ACCOUNTS=${ACCOUNTS:-10000}
ROUNDS=${ROUNDS:-5}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree plus ACCOUNTS accounts with a zone each ----------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
USERS=$WORK/demo/directadmin/data/users
NAMED=$WORK/demo/var/named
python3 - "$USERS" "$NAMED" "$ACCOUNTS" <<'EOF'
import os, sys
users, named, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
zone = """$TTL 14400
@\tIN\tSOA\tns1.example.test.\thostmaster.{d}. (
\t\t\t\t\t\t2024030501
\t\t\t\t\t\t3600
\t\t\t\t\t\t3600
\t\t\t\t\t\t1209600
\t\t\t\t\t\t86400 )

{d}.\t14400\tIN\tNS\tns1.example.test.
{d}.\t14400\tIN\tNS\tns2.example.test.
{d}.\t14400\tIN\tA\t192.0.2.10
www\t14400\tIN\tA\t192.0.2.10
"""
for i in range(n):
    name = "u%05d" % i
    dom = "site%05d.test" % i
    d = os.path.join(users, name)
    os.makedirs(os.path.join(d, "domains"))
    with open(os.path.join(d, "user.conf"), "w") as f:
        f.write("creator=admin\ndomain=%s\nusername=%s\nusertype=user\n" % (dom, name))
    with open(os.path.join(d, "domains.list"), "w") as f:
        f.write(dom + "\n")
    with open(os.path.join(named, dom + ".db"), "w") as f:
        f.write(zone.replace("{d}", dom))
EOF
NZONES=$(ls "$NAMED" | grep -c '\.db$')
NACCOUNTS=$(ls "$USERS" | wc -l)

# --- The panel ------------------------------------------------------------------
start_panel admin
URL="$BASE/api/admin/dns"

# Seconds of one listing (the whole reply read).
run_panel() {
  curl -fsS -u admin:bench-pw -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
}
# Seconds of the reference reads.
run_reference() {
  start=$(date +%s%N)
  cat "$USERS"/*/domains.list >/dev/null
  stat "$NAMED"/*.db >/dev/null
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
ROWS=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["zones"]))' "$WORK/reply.json")
[ "$ROWS" -eq "$NZONES" ] || { echo "the listing has $ROWS rows, the directory $NZONES zones" >&2; exit 1; }

run_rounds

echo "GET /api/admin/dns: $NACCOUNTS accounts, $NZONES zone files, $ROUNDS rounds (median), $(nproc) CPUs"
report 34 "zorvik GET /api/admin/dns" reference "cat domains.list + stat zones" 2.00
