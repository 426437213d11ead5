#!/bin/sh
# GET /api/user/mysql (cookie session) against the built server for an
# account of many databases, each with one table and one grant, and, in the
# same run, the reference: the overview's own database SELECT (the schemata
# joined with their tables, as ListDatabases asks it) through
# `mariadb --batch` on the same server. The server is the tests' private
# MariaDB (scripts/test-mariadb.sh: no network, its own data folder), stopped
# at the end. Both are warmed once, then run ROUNDS times alternating; the
# medians and their ratio are printed.
#
# Usage: bench/mysql_list.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: DATABASES (default 1000), ROUNDS (default 10). Needs root (the
# server script runs mariadbd as root).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
DATABASES=${DATABASES:-1000}
ROUNDS=${ROUNDS:-10}

. "$ROOT/bench/lib.sh"

# The server stops before lib.sh's clean-up removes WORK.
stop_all() {
  "$ROOT/scripts/test-mariadb.sh" stop "$WORK/mariadb.env" >/dev/null 2>&1 || true
  cleanup
}
trap stop_all EXIT INT TERM

# --- The tree and the server: bob with DATABASES databases -------------------------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
"$ROOT/scripts/test-mariadb.sh" start "$WORK/mariadb.env" >/dev/null
SOCKET=$(sed -n 's/^socket=//p' "$WORK/mariadb.env")
cp "$(sed -n 's/^mysql_conf=//p' "$WORK/mariadb.env")" "$WORK/demo/directadmin/conf/mysql.conf"
sql() { mariadb --no-defaults --protocol=socket --socket="$SOCKET" -uroot "$@"; }

awk -v n="$DATABASES" 'BEGIN {
  for (i = 1; i <= n; i++) {
    d = sprintf("bob_db%04d", i)
    printf "CREATE DATABASE `%s`;\nCREATE TABLE `%s`.t (id int PRIMARY KEY, v varchar(64));\n", d, d
    printf "CREATE USER '\''bob_u%04d'\''@'\''localhost'\'' IDENTIFIED BY '\''pw-%04d-x'\'';\n", i, i
    printf "GRANT ALL PRIVILEGES ON `%s`.* TO '\''bob_u%04d'\''@'\''localhost'\'';\n", d, i
  }
}' | sql

# --- The panel, with a cookie session ----------------------------------------------
start_panel bob
curl -fsS -o /dev/null -c "$WORK/cookies" -H 'Content-Type: application/json' \
  -d '{"username":"bob","password":"bench-pw"}' "$BASE/api/login"
SESSION=$(awk '$6 == "zorvik_session" { print $7 }' "$WORK/cookies")
[ -n "$SESSION" ] || { echo "sign-in failed" >&2; exit 1; }
URL="$BASE/api/user/mysql"

QUERY="SELECT s.SCHEMA_NAME, IFNULL(SUM(t.DATA_LENGTH + t.INDEX_LENGTH), 0), COUNT(t.TABLE_NAME) \
FROM information_schema.SCHEMATA s LEFT JOIN information_schema.TABLES t \
ON t.TABLE_SCHEMA = s.SCHEMA_NAME WHERE s.SCHEMA_NAME LIKE 'bob\\_%' \
GROUP BY s.SCHEMA_NAME ORDER BY s.SCHEMA_NAME"

# Seconds of one overview (the whole reply read).
run_panel() {
  curl -fsS -H "Cookie: zorvik_session=$SESSION" -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
}
# Seconds of the same database SELECT through the command-line client.
run_reference() {
  start=$(date +%s%N)
  sql --batch --raw --skip-column-names -e "$QUERY" >"$WORK/ref.txt"
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
# Both list every database, the panel each with its one table and one grant.
python3 - "$WORK/reply.json" "$WORK/ref.txt" "$DATABASES" <<'EOF'
import json, sys
reply = json.load(open(sys.argv[1]))
n = int(sys.argv[3])
dbs = reply["databases"]
assert len(dbs) == n, "the overview lists %d databases" % len(dbs)
assert all(d["tables"] == 1 and len(d["users"]) == 1 for d in dbs), "a database without its table or grant"
assert len(reply["users"]) == n, "the overview lists %d users" % len(reply["users"])
ref = [l for l in open(sys.argv[2]) if l.strip()]
assert len(ref) == n, "the reference lists %d databases" % len(ref)
EOF

run_rounds

echo "GET /api/user/mysql: $DATABASES databases (one table, one grant each), $ROUNDS rounds (median), $(nproc) CPUs"
report 40 "zorvik GET /api/user/mysql" mariadb "mariadb --batch of the database SELECT" 3.00
