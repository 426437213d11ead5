#!/bin/sh
# A dry-run account creation and GET /api/admin/ips against the built server
# on a tree of many accounts and addresses and, in the same run, against the
# reference: `cat` of every user.conf and user_ip.list, the reads neither
# request may repeat per item. Both are warmed once, then run ROUNDS times
# alternating; the medians and their ratio are printed.
#
# Usage: bench/accounts.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: ACCOUNTS (added users of admin, default 5000), IPS (pool
# addresses, default 100), ROUNDS (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
ACCOUNTS=${ACCOUNTS:-5000}
IPS=${IPS:-100}
ROUNDS=${ROUNDS:-5}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree with ACCOUNTS users of admin and IPS addresses --
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
DATA=$WORK/demo/directadmin/data
python3 - "$DATA" "$ACCOUNTS" "$IPS" <<'EOF'
import os, sys
data, n, m = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
admin = os.path.join(data, "admin")
ips = ["198.51.%d.%d" % (100 + i // 250, i % 250 + 1) for i in range(m)]
with open(os.path.join(admin, "ip.list"), "a") as f:
    f.write("".join(ip + "\n" for ip in ips))
for ip in ips:
    with open(os.path.join(admin, "ips", ip), "w") as f:
        f.write("gateway=198.51.100.254\nnetmask=255.255.255.0\nns=\nreseller=\nstatus=free\nvalue=0\n")
names = []
for i in range(n):
    name = "bu%05d" % i
    names.append(name)
    d = os.path.join(data, "users", name)
    os.makedirs(d)
    ip = ips[i % m]
    with open(os.path.join(d, "user.conf"), "w") as f:
        f.write("creator=admin\ndomain=%s.test\nip=%s\nquota=100\nusername=%s\nusertype=user\n" % (name, ip, name))
    with open(os.path.join(d, "user_ip.list"), "w") as f:
        f.write(ip + "\n")
    with open(os.path.join(d, "domains.list"), "w") as f:
        f.write(name + ".test\n")
with open(os.path.join(data, "users", "admin", "users.list"), "a") as f:
    f.write("".join(x + "\n" for x in names))
EOF

# --- The panel ------------------------------------------------------------------
start_panel admin
BODY='{"username":"newbie","email":"owner@newbie.test","password":"Secret123x","domain":"newbie.test","ip":"192.0.2.10","package":"custom"}'

# Seconds of one dry-run creation and one address listing (both replies read).
run_panel() {
  start=$(date +%s%N)
  curl -fsS -u admin:bench-pw -H 'Content-Type: application/json' -d "$BODY" \
    -o "$WORK/create.json" "$BASE/api/reseller/users?dry_run=1"
  curl -fsS -u admin:bench-pw -o "$WORK/ips.json" "$BASE/api/admin/ips"
  seconds_between "$start" "$(date +%s%N)"
}
# Seconds of cat over every user.conf and user_ip.list.
run_reference() {
  start=$(date +%s%N)
  find "$DATA/users" -mindepth 2 -maxdepth 2 \( -name user.conf -o -name user_ip.list \) \
    -exec cat {} + >/dev/null
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
# The creation was planned and the listing holds every address.
python3 - "$WORK/create.json" "$WORK/ips.json" "$IPS" <<'EOF'
import json, sys
create = json.load(open(sys.argv[1]))
assert create.get("dry_run") is True, create
reply = json.load(open(sys.argv[2]))
rows = reply["ips"] if isinstance(reply, dict) else reply
assert len(rows) >= int(sys.argv[3]), "the listing has %d addresses" % len(rows)
EOF

run_rounds

echo "dry-run creation + GET /api/admin/ips: $ACCOUNTS accounts, $IPS addresses, $ROUNDS rounds (median), $(nproc) CPUs"
report 40 "zorvik dry-run create + GET ips" cat "cat of every user.conf and user_ip.list" 3.00
