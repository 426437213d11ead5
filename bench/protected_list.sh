#!/bin/sh
# GET /api/user/web/{domain}/protected against the built server on a document
# root of about 100,000 entries with a .htaccess (naming a password file of two
# users) in every hundredth folder and, in the same run, against the
# reference: `find <root> -name .htaccess -type f -exec cat {} +`, the walk
# and the reads the route cannot avoid. Both are warmed once, then run ROUNDS
# times alternating; the medians and their ratio are printed.
#
# Usage: bench/protected_list.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: FOLDERS (folders below the document root, each holding nine
# files, default 9900), ROUNDS (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
FOLDERS=${FOLDERS:-9900}
ROUNDS=${ROUNDS:-5}

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree with alice.test's document root filled -----------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
DOMAIN=$WORK/demo/home/alice/domains/alice.test
DOC=$DOMAIN/public_html
python3 - "$DOMAIN" "$FOLDERS" <<'EOF'
import os, sys
domain, n = sys.argv[1], int(sys.argv[2])
doc = os.path.join(domain, "public_html")
for i in range(n):
    d = os.path.join(doc, "d%05d" % i)
    os.makedirs(d)
    for j in range(9):
        with open(os.path.join(d, "f%d.html" % j), "w") as f:
            f.write("<p>%d</p>\n" % j)
    if i % 100 == 0:
        pw = os.path.join(domain, ".htpasswd", "public_html", "d%05d" % i)
        os.makedirs(pw)
        with open(os.path.join(pw, ".htpasswd"), "w") as f:
            f.write("one:$apr1$abcdefgh$0123456789012345678901\ntwo:$apr1$abcdefgh$0123456789012345678901\n")
        with open(os.path.join(d, ".htaccess"), "w") as f:
            f.write("# BEGIN protected directory (ZorvikPanel)\nAuthType Basic\n"
                    "AuthName \"Folder %d\"\nAuthUserFile %s/.htpasswd\nrequire valid-user\n"
                    "# END protected directory (ZorvikPanel)\nOptions -Indexes\n" % (i, pw))
EOF
NENTRIES=$(find "$DOC" | wc -l)
NHTACCESS=$(find "$DOC" -name .htaccess -type f | wc -l)

# --- The panel ------------------------------------------------------------------
start_panel alice
URL="$BASE/api/user/web/alice.test/protected"

# Seconds of one listing (the whole reply read).
run_panel() {
  curl -fsS -u alice:bench-pw -o "$WORK/reply.json" -w '%{time_total}\n' "$URL"
}
# Seconds of the reference walk and reads.
run_reference() {
  start=$(date +%s%N)
  find "$DOC" -name .htaccess -type f -exec cat {} + >/dev/null
  seconds_between "$start" "$(date +%s%N)"
}

run_panel >/dev/null
run_reference >/dev/null
ROWS=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["dirs"]))' "$WORK/reply.json")
[ "$ROWS" -eq "$NHTACCESS" ] || { echo "the listing has $ROWS rows, the tree $NHTACCESS .htaccess files" >&2; exit 1; }

run_rounds

echo "GET /api/user/web/alice.test/protected: $NENTRIES entries, $NHTACCESS .htaccess files, $ROUNDS rounds (median), $(nproc) CPUs"
report 40 "zorvik GET .../protected" reference "find -name .htaccess -exec cat" 1.50
