#!/bin/sh
# The dry run of POST /api/reseller/packages/{name}/apply against the built
# server for a reseller of 1,000 users on one package and, in the same run,
# for a reseller of 100 users on the same kind of package. Each user's
# modification holds the reseller's allowance against all its other users,
# so a walk over every user per user would grow a hundredfold; planning that
# reads each account once grows about tenfold. Both are warmed once, then run
# ROUNDS times alternating; the medians and their ratio are printed.
#
# Usage: bench/package_apply.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: SMALL (default 100), LARGE (default 1000), ROUNDS (default 3).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
SMALL=${SMALL:-100}
LARGE=${LARGE:-1000}
ROUNDS=${ROUNDS:-3}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree with the resellers rs (SMALL users) and rl
# (LARGE users), each keeping the package "pkg" that all its users have; the
# package raises every user's quota, so each user changes.
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
DATA=$WORK/demo/directadmin/data
python3 - "$DATA" "$SMALL" "$LARGE" <<'PY'
import os, sys
data, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
users = os.path.join(data, "users")
bob = open(os.path.join(users, "bob", "user.conf")).read().splitlines()
starter = open(os.path.join(users, "resel", "packages", "starter.pkg")).read().splitlines()

def write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("".join(l + "\n" for l in sorted(lines)))
    os.chmod(path, 0o600)

def conf(base, **keys):
    kv = dict(l.split("=", 1) for l in base)
    kv.update(keys)
    return ["%s=%s" % item for item in kv.items()]

for reseller, n, prefix in (("rs", small, "s"), ("rl", large, "l")):
    rdir = os.path.join(users, reseller)
    write(os.path.join(rdir, "user.conf"),
          conf(bob, username=reseller, usertype="reseller", creator="admin", domain=""))
    # An allowance with room for every user at the package's quota: each
    # check adds up the others.
    write(os.path.join(rdir, "reseller.conf"),
          ["quota=%d" % (300 * n), "bandwidth=%d" % (6000 * n), "oversell=OFF", "userssh=OFF",
           "ns1=ns1.example.test", "ns2=ns2.example.test"])
    write(os.path.join(rdir, "packages", "pkg.pkg"),
          [l for l in starter if not l.startswith("quota=")] + ["quota=200"])
    write(os.path.join(rdir, "packages.list"), ["pkg"])
    names = ["%s%04d" % (prefix, i) for i in range(n)]
    write(os.path.join(rdir, "users.list"), names)
    for name in names:
        write(os.path.join(users, name, "user.conf"),
              conf(bob, username=name, creator=reseller, package="pkg", quota="100",
                   domain=name + ".test"))
PY

# --- The panel ------------------------------------------------------------------
start_panel "rs:bench-pw,rl"

# Seconds of one dry run of the apply route for a reseller (the whole reply
# read).
dry_run() {
  curl -fsS -u "$1:bench-pw" -X POST -o "$WORK/$1.json" -w '%{time_total}\n' \
    "$BASE/api/reseller/packages/pkg/apply?dry_run=1"
}
run_panel() { dry_run rl; }
run_reference() { dry_run rs; }

run_panel >/dev/null
run_reference >/dev/null
# Each dry run plans the change of every user of its reseller.
python3 - "$WORK/rl.json" "$LARGE" "$WORK/rs.json" "$SMALL" <<'PY'
import json, sys
for path, n in ((sys.argv[1], int(sys.argv[2])), (sys.argv[3], int(sys.argv[4]))):
    reply = json.load(open(path))
    assert reply["dry_run"] is True, reply
    assert reply["title"] == "Apply package pkg to %d user(s)" % n, reply["title"]
    files = [c for c in reply["changes"] if c["kind"] == "file"]
    assert len(files) == n, "%d user.conf changes" % len(files)
PY

run_rounds

echo "POST /api/reseller/packages/pkg/apply?dry_run=1: $LARGE users against $SMALL users, $ROUNDS rounds (median), $(nproc) CPUs"
report 40 "zorvik apply, reseller of $LARGE users" "small" "zorvik apply, reseller of $SMALL users" 15
