# Shared start of the benchmarks that run the built server on a large
# temporary tree. Sourced after ROOT and BIN are set: builds BIN (Release)
# when it is missing, makes WORK (removed on exit, with the server whose pid
# is in ZPID stopped first) and offers free_port, start_panel, mail_tree,
# run_rounds and report.

if [ ! -x "$BIN" ]; then
  echo "building $BIN" >&2
  cmake -S "$ROOT" -B "$ROOT/build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_TESTS=OFF >/dev/null
  cmake --build "$ROOT/build/run" --target zorvik >/dev/null
  BIN=$ROOT/build/run/bin/zorvik
fi

WORK=$(mktemp -d)
ZPID=""
cleanup() {
  set +e
  if [ -n "$ZPID" ]; then kill "$ZPID" 2>/dev/null; wait "$ZPID" 2>/dev/null; fi
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts the panel on the tree in $WORK/demo with the development login
# USER:bench-pw on a free port and waits for it: sets PORT, BASE and ZPID.
# With PIN_SERVER set (a CPU list such as 0-9) the server runs on those CPUs
# only (taskset; it sizes its threads to them).
start_panel() {
  PORT=$(free_port)
  BASE="http://127.0.0.1:$PORT"
  # shellcheck disable=SC2086 # PIN_SERVER: a CPU list for taskset, split on purpose
  ${PIN_SERVER:+taskset -c $PIN_SERVER} "$BIN" serve --dev "$1:bench-pw" --log-dir - --listen "127.0.0.1:$PORT" \
    --da-root "$WORK/demo/directadmin" --custom "$WORK/demo/zorvik/custom/zorvik.conf" \
    2>/dev/null &
  ZPID=$!
  i=0
  until curl -fsS -o /dev/null "$BASE/api/version" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "no answer from the panel" >&2; exit 1; }
    sleep 0.1
  done
}

# Writes the demo tree to $WORK/demo with MAILBOXES mailboxes added to
# bob.test, each holding MESSAGES message files in Maildir/cur; with the
# argument "usage" each also gets a sent-today counter (its number). Sets
# MAILDIR (bob.test's mail configuration) and IMAP (the mailboxes' homes).
mail_tree() {
  "$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
  MAILDIR=$WORK/demo/etc/virtual/bob.test
  IMAP=$WORK/demo/home/bob/imap/bob.test
  python3 - "$MAILDIR" "$IMAP" "$MAILBOXES" "$MESSAGES" "${1:-}" <<'PY'
import os, sys
maildir, imap, n, m = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
usage = sys.argv[5] == "usage"
# A locked hash: the panel never reads it here.
line = "{b}:!:1003:8::{h}:/bin/false:userdb_quota_rule=*:bytes=0M userdb_quota_storage_size=0M\n"
if usage:
    os.makedirs(os.path.join(maildir, "usage"), exist_ok=True)
with open(os.path.join(maildir, "passwd"), "a") as pw, open(os.path.join(maildir, "quota"), "a") as q:
    for i in range(n):
        box = "box%03d" % i
        home = os.path.join(imap, box)
        pw.write(line.format(b=box, h=home))
        q.write("%s:0\n" % box)
        with open(os.path.join(maildir, "limit", box), "w") as f:
            f.write("-1\n")
        if usage:
            with open(os.path.join(maildir, "usage", box), "w") as f:
                f.write("%d\n" % i)
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(home, "Maildir", sub))
        cur = os.path.join(home, "Maildir", "cur")
        for j in range(m):
            with open(os.path.join(cur, "%d.M%dP%d.host:2,S" % (1700000000 + j, j, i)), "w") as f:
                f.write("Subject: message %d\n\n" % j + "x" * (100 + j % 400))
PY
}

# Seconds (with a fraction) between two `date +%s%N` readings.
seconds_between() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.6f\n", (e - s) / 1e9 }'; }

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# ROUNDS alternating runs of run_panel and run_reference (each prints its
# seconds); sets P and R to their medians, the rounds in $WORK/p.txt and r.txt.
run_rounds() {
  : >"$WORK/p.txt"
  : >"$WORK/r.txt"
  r=0
  while [ "$r" -lt "$ROUNDS" ]; do
    r=$((r + 1))
    run_panel >>"$WORK/p.txt"
    run_reference >>"$WORK/r.txt"
  done
  P=$(median <"$WORK/p.txt")
  R=$(median <"$WORK/r.txt")
}

# Prints the two medians, their ratio against TARGET and the rounds:
# report WIDTH PANEL_LABEL REF_NAME REF_LABEL TARGET
report() {
  printf "%-${1}s %10s\n" "run" "ms"
  awk -v w="$1" -v l="$2" -v p="$P" 'BEGIN { printf "%-" w "s %10.1f\n", l, p * 1000 }'
  awk -v w="$1" -v l="$4" -v r="$R" 'BEGIN { printf "%-" w "s %10.1f\n", l, r * 1000 }'
  awk -v n="$3" -v t="$5" -v p="$P" -v r="$R" \
    'BEGIN { printf "ratio zorvik/%s: %.2f (target <= %.2f)\n", n, p / r, t }'
  echo "per-round ms: zorvik $(awk '{ printf "%.1f ", $1 * 1000 }' "$WORK/p.txt")| $3 $(awk '{ printf "%.1f ", $1 * 1000 }' "$WORK/r.txt")"
}
