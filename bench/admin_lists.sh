#!/bin/sh
# The account lists on a tree of ACCOUNTS users of one reseller (a domain
# each), against the built server and, in the same run, `cat` of the files
# each request reads, through a pipe:
#  - GET /api/admin/users as the administrator, against cat of user.conf,
#    user.usage, domains.list and user_ip.list of every account (target);
#  - without a target: the reseller's GET /api/reseller/users (the same four
#    files of its users and its users.list), a search that finds nothing
#    (every user.conf) and GET /api/admin/stats (every user.conf and the
#    administrator's usage, allocation, history and id files).
# Every request is made on a cookie session and its body read whole. Each
# pair is warmed once, then run ROUNDS times alternating; the medians and
# their ratio are printed.
#
# Usage: bench/admin_lists.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: ACCOUNTS (default 10000), ROUNDS (default 3).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
ACCOUNTS=${ACCOUNTS:-10000}
ROUNDS=${ROUNDS:-3}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree with ACCOUNTS users of resel -----------------------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
DATA=$WORK/demo/directadmin/data
USERS=$DATA/users
python3 - "$USERS" "$ACCOUNTS" <<'EOF'
import os, sys
users, n = sys.argv[1], int(sys.argv[2])
# bob's user.conf is the model: every account carries the same keys.
model = {}
for line in open(os.path.join(users, "bob", "user.conf")):
    k, _, v = line.rstrip("\n").partition("=")
    model[k] = v
days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
names = []
for i in range(n):
    name = "u%05d" % i
    dom = name + ".test"
    names.append(name)
    d = os.path.join(users, name)
    os.makedirs(os.path.join(d, "domains"))
    conf = dict(model)
    conf.update(username=name, name=name, domain=dom, email=name + "@" + dom, creator="resel",
                date_created="%s %s %d %02d:%02d:%02d 2024" % (
                    days[i % 7], months[i % 12], i % 28 + 1, i % 24, i % 60, (i * 7) % 60),
                suspended="yes" if i % 50 == 0 else "no")
    with open(os.path.join(d, "user.conf"), "w") as f:
        f.write("".join("%s=%s\n" % (k, conf[k]) for k in sorted(conf)))
    with open(os.path.join(d, "user.usage"), "w") as f:
        f.write("bandwidth=%d.5\ndb_quota=0\ndomainptr=0\nemail_deliveries=%d\n"
                "email_deliveries_incoming=0\nemail_deliveries_outgoing=%d\nemail_quota=0\n"
                "ftp=1\ninode=%d\nmysql=1\nnemailf=0\nnemailml=0\nnemailr=0\nnemails=%d\n"
                "nsubdomains=0\nother_quota=0\nquota=%d.25\nquota_without_system=%d.25\n"
                "redis_enabled=no\nvdomains=1\n" % (i % 900, i % 40, i % 40, 1000 + i, i % 9,
                                                    i % 700, i % 700))
    with open(os.path.join(d, "domains.list"), "w") as f:
        f.write(dom + "\n")
    with open(os.path.join(d, "user_ip.list"), "w") as f:
        f.write("192.0.2.20\n")
    with open(os.path.join(d, "domains", dom + ".conf"), "w") as f:
        f.write("active=yes\ndomain=%s\nip=192.0.2.20\nusername=%s\n" % (dom, name))
with open(os.path.join(users, "resel", "users.list"), "a") as f:
    f.write("".join(x + "\n" for x in names))
EOF
chmod -R go-rwx "$DATA"

# The files of each reference, relative to data/users.
ALL=$WORK/all.list
RESEL=$WORK/resel.list
CONFS=$WORK/confs.list
(cd "$USERS" && for d in */; do
  d=${d%/}
  [ -f "$d/user.conf" ] || continue
  printf '%s\n' "$d/user.conf"
  for f in user.usage domains.list user_ip.list; do [ -f "$d/$f" ] && printf '%s\n' "$d/$f"; done
done) >"$ALL"
{
  echo resel/users.list
  while read -r u; do
    for f in user.conf user.usage domains.list user_ip.list; do
      [ -f "$USERS/$u/$f" ] && printf '%s\n' "$u/$f"
    done
  done <"$USERS/resel/users.list"
} >"$RESEL"
grep '/user\.conf$' "$ALL" >"$CONFS"

# --- The panel ------------------------------------------------------------------
start_panel "admin:bench-pw,resel"
for who in admin resel; do
  curl -fsS -c "$WORK/$who.cookies" -o /dev/null -H 'Content-Type: application/json' \
    -d "{\"username\":\"$who\",\"password\":\"bench-pw\"}" "$BASE/api/login"
done

# measure LABEL WHO PATH FILELIST EXTRA TARGET: one pair of runs. EXTRA names
# further files (absolute) the request reads beside the list.
measure() {
  LABEL=$1 WHO=$2 URL=$BASE$3 LIST=$4 EXTRA=$5 TARGET=$6
  run_panel() {
    curl -fsS -b "$WORK/$WHO.cookies" -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
  }
  run_reference() {
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    (cd "$USERS" && { xargs cat <"$LIST"; [ -z "$EXTRA" ] || cat $EXTRA; } | cat >/dev/null)
    seconds_between "$start" "$(date +%s%N)"
  }
  run_panel >/dev/null
  run_reference >/dev/null
  run_rounds
  echo
  echo "$LABEL: $ACCOUNTS users of one reseller, $ROUNDS rounds (median), $(nproc) CPUs"
  files=$(($(wc -l <"$LIST") + $(echo $EXTRA | wc -w)))
  if [ "$TARGET" = "-" ]; then
    report_plain 34 "zorvik $3" cat "cat of the $files files it reads"
  else
    report 34 "zorvik $3" cat "cat of the $files files it reads" "$TARGET"
  fi
}

# report without a target: report_plain WIDTH PANEL_LABEL REF_NAME REF_LABEL
report_plain() {
  report "$1" "$2" "$3" "$4" 0 | sed 's/ (target <= 0.00)$/ (no target)/'
}

check() {
  python3 - "$WORK/reply.json" "$@" <<'EOF'
import json, sys
reply, what, n = json.load(open(sys.argv[1])), sys.argv[2], int(sys.argv[3])
if what == "users":
    assert len(reply["users"]) == n, len(reply["users"])
    assert "warnings" not in reply, reply.get("warnings")
elif what == "none":
    assert reply["users"] == [], reply["users"]
elif what == "stats":
    assert sum(reply["counts"][k] for k in ("admin", "reseller", "user")) == n, reply["counts"]
EOF
}

measure "GET /api/admin/users" admin /api/admin/users "$ALL" "" 0.5
check users $((ACCOUNTS + 5))
measure "GET /api/reseller/users" resel /api/reseller/users "$RESEL" "" "-"
check users $((ACCOUNTS + 1))
measure "search finding nothing" admin "/api/search/users?q=zz-nothing" "$CONFS" "" "-"
check none 0
ADMIN_FILES="$DATA/admin/admin.usage $DATA/admin/admin.allocation $DATA/admin/high_uid.number $DATA/admin/high_gid.number"
measure "GET /api/admin/stats" admin /api/admin/stats "$CONFS" "$ADMIN_FILES" "-"
check stats $((ACCOUNTS + 5))
