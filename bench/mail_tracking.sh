#!/bin/sh
# The administrator's message tracking against `grep -F` over the same main
# log. A deterministic log of SIZE_MB MiB (every line kind, ids of 6-6-2 and
# 6-11-4 characters, process ids, rejections without an id) is generated once
# and exim_log_scan_mb covers it whole. Each round starts the panel afresh and
# times:
#   1. GET /api/admin/email/tracking?q=<one message id> (the first request
#      parses the log) against `grep -F <id>`;
#   2. after one more message is appended to the log, the search for that
#      message's recipient address against `grep -F <address>`;
# and prints the panel's resident memory after the first parse. grep's output
# is read through a pipe (sent to /dev/null it stops at the first match). The
# log is cut back to its generated size before each round, so the rounds are
# alike. The medians of ROUNDS rounds and their ratios are printed.
#
# Usage: bench/mail_tracking.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: SIZE_MB (default 256), ROUNDS (default 5).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
SIZE_MB=${SIZE_MB:-256}
ROUNDS=${ROUNDS:-5}

. "$ROOT/bench/lib.sh"

# --- The tree and the log ------------------------------------------------------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
LOG=$WORK/mainlog
python3 - "$LOG" "$SIZE_MB" >"$WORK/probe.txt" <<'EOF'
import random, sys, time
path, size = sys.argv[1], int(sys.argv[2]) << 20
rnd = random.Random(20261201)
alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
pool = ["".join(rnd.choice(alnum) for _ in range(12)) for _ in range(4096)]
def part(n): return pool[rnd.randrange(4096)][:n]
def msgid(i):
    # exim before 4.97 writes 6-6-2 ids, later releases 6-11-4.
    return "%s-%06d-%s" % (part(6), i, part(2)) if i % 2 else "%s-%011d-%s" % (part(6), i, part(4))
domains = ["example.com", "example.net", "mail.test", "shop.test", "alice.test", "bob.test"]
def addr(): return "user%d@%s" % (rnd.randrange(5000), rnd.choice(domains))
subjects = ["Invoice %d", "Re: meeting on %d", "Your order %d has shipped", "Weekly \\\"report\\\" %d for you"]
out = open(path, "w")
written, i, t, live, probe = 0, 0, 1764547200, [], None
stamps = {}
def stamp():
    if t not in stamps:
        stamps.clear()
        stamps[t] = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t))
    return stamps[t]
def line(id_, tail):
    pid = "[%d] " % rnd.randrange(1000, 99999) if rnd.random() < 0.5 else ""
    return "%s %s%s %s\n" % (stamp(), pid, id_, tail)
while written < size:
    t += rnd.randrange(0, 3)
    r = rnd.random()
    if r < 0.08:
        s = "%s H=(%s) [198.51.100.%d] F=<%s> rejected RCPT <%s>: relay not permitted\n" % (
            stamp(), part(8), rnd.randrange(256), addr(), addr())
        out.write(s); written += len(s); continue
    if r < 0.12:
        s = "%s SMTP connection from [203.0.113.%d] lost\n" % (stamp(), rnd.randrange(256))
        out.write(s); written += len(s); continue
    if r < 0.45 or not live:
        i += 1
        id_ = msgid(i)
        rcpts = [addr() for _ in range(rnd.randrange(1, 4))]
        auth = " A=dovecot_plain:%s" % rcpts[0] if rnd.random() < 0.3 else ""
        tail = '<= %s H=mx%d.example.org (helo) [192.0.2.%d] P=esmtps%s S=%d id=%s@x T="%s" for %s' % (
            addr(), rnd.randrange(50), rnd.randrange(256), auth, rnd.randrange(500, 90000), part(12),
            rnd.choice(subjects) % i, " ".join(rcpts))
        s = line(id_, tail)
        live.append([id_, rcpts])
        if probe is None and written >= size // 2: probe = id_
    else:
        k = rnd.randrange(len(live)) if rnd.random() < 0.2 else 0
        id_, rcpts = live[k]
        r2 = rnd.random()
        if r2 < 0.7 and rcpts:
            a = rcpts.pop(0)
            tail = rnd.choice(["=> %s R=virtual_user T=virtual_localdelivery", "-> %s R=lookuphost T=remote_smtp H=mx.x [192.0.2.1]",
                               "** %s: Unrouteable address", "== %s R=lookuphost T=remote_smtp defer (-44): SMTP error"]) % a
        elif r2 < 0.75:
            tail = "Message is frozen"
        elif r2 < 0.8:
            tail = "SMTP error from remote mail server after RCPT TO:<x@y>: 450 try later"
        else:
            tail = "Completed"
            live.pop(k)
        s = line(id_, tail)
        if len(live) > 2000: live.pop(0)
    out.write(s); written += len(s)
out.close()
print(probe)
EOF
ID=$(cat "$WORK/probe.txt")
ADDR=appended.recipient@bench.test
SIZE=$(stat -c %s "$LOG")
cat >>"$WORK/demo/zorvik/custom/zorvik.conf" <<EOF
exim_mainlog=$LOG
exim_log_scan_mb=$((SIZE_MB + 16))
EOF

# One more message at the end of the log (a minute after its last line).
append_message() {
  last=$(tail -n 1 "$LOG" | cut -c1-19)
  next=$(date -u -d "$last UTC + 60 seconds" '+%Y-%m-%d %H:%M:%S')
  printf '%s 1zZzZz-0000000000Z-Zz99 <= sender@bench.test H=mx [192.0.2.200] P=esmtps S=999 T="appended" for %s\n' \
    "$next" "$ADDR" >>"$LOG"
}

# Seconds of one administrator search (the whole reply read).
search() {
  curl -fsS -u admin:bench-pw -o "$WORK/reply.json" -w '%{time_total}\n' \
    "$BASE/api/admin/email/tracking?q=$1&status="
}
# Seconds of grep -F over the log, its output read through a pipe.
grep_for() {
  start=$(date +%s%N)
  grep -F -- "$1" "$LOG" | cat >/dev/null
  seconds_between "$start" "$(date +%s%N)"
}
check_found() {
  python3 - "$WORK/reply.json" "$1" <<'EOF'
import json, sys
reply, want = json.load(open(sys.argv[1])), sys.argv[2]
assert "error" not in reply, reply.get("error")
found = [m for m in reply["messages"] if want in m["id"] or want in m["to"]]
assert found, "no record of %s among %d" % (want, len(reply["messages"]))
EOF
}

: >"$WORK/p1.txt"; : >"$WORK/r1.txt"; : >"$WORK/p2.txt"; : >"$WORK/r2.txt"; : >"$WORK/rss.txt"
grep_for "$ID" >/dev/null  # warm the page cache
r=0
while [ "$r" -lt "$ROUNDS" ]; do
  r=$((r + 1))
  truncate -s "$SIZE" "$LOG"
  start_panel admin
  search "$ID" >>"$WORK/p1.txt"
  check_found "$ID"
  awk '/^VmRSS/ { print $2 }' "/proc/$ZPID/status" >>"$WORK/rss.txt"
  grep_for "$ID" >>"$WORK/r1.txt"
  append_message
  search "$ADDR" >>"$WORK/p2.txt"
  check_found "$ADDR"
  grep_for "$ADDR" >>"$WORK/r2.txt"
  kill "$ZPID"; wait "$ZPID" 2>/dev/null || true; ZPID=""
done

echo "GET /api/admin/email/tracking over a $(awk -v s="$SIZE" 'BEGIN { printf "%.0f", s / 1048576 }') MiB main log, $ROUNDS rounds (median), $(nproc) CPUs"
P=$(median <"$WORK/p1.txt"); R=$(median <"$WORK/r1.txt")
cp "$WORK/p1.txt" "$WORK/p.txt"; cp "$WORK/r1.txt" "$WORK/r.txt"
echo "-- one message id, first request after start (the log is parsed)"
report 36 "zorvik search for the id" grep "grep -F for the id | cat" 1.50
P=$(median <"$WORK/p2.txt"); R=$(median <"$WORK/r2.txt")
cp "$WORK/p2.txt" "$WORK/p.txt"; cp "$WORK/r2.txt" "$WORK/r.txt"
echo "-- one address, after one more message was appended"
report 36 "zorvik search for the address" grep "grep -F for the address | cat" 1.50
echo "resident memory after the parse: $(median <"$WORK/rss.txt" | awk '{ printf "%.0f MiB", $1 / 1024 }') (window $((SIZE_MB + 16)) MiB; aim under twice the log, $((SIZE_MB * 2)) MiB)"
