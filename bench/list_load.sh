#!/bin/sh
# 200 signed-in clients on the four list routes at once: GET /api/user/domains,
# /api/user/email/alice.test, /api/user/dns/alice.test and /api/filemanager/list of
# a folder of 10,000 files (a reply of its first 5000 entries), 50 keep-alive
# connections each, one wrk per route, for ROUNDS rounds of DURATION seconds
# against one server. The server's VmRSS is sampled from /proc every 0.2 s.
# Prints, against its target, every figure and exits 1 when one is missed:
#   - idle RSS after start and sign-in <= 12 MiB (with its anonymous and
#     file-backed parts, as before and after the rounds);
#   - every reply 200, no socket errors;
#   - per route, p99 <= 4x the median (medians of the rounds);
#   - peak RSS (the samples' maximum, and VmHWM) < 256 MiB;
#   - RSS back within 10 % of its level before the run (measured after one
#     request per route) within SETTLE seconds after each round (it is
#     polled every 0.5 s);
#   - no growth over the rounds: the last round's peak and after-round RSS
#     within 10 % of the first round's.
#
# Usage: bench/list_load.sh [path/to/zorvik]
#   (default: build/release/bin/zorvik, built there as Release when missing)
# Environment: DURATION (seconds per round, default 20), ROUNDS (default 5),
# FILES (default 10000), CONNS (connections per route, default 50), THREADS
# (wrk threads per route, default 2), SETTLE (default 40: idle worker threads
# leave after 30 s), PIN_SERVER and PIN_CLIENT (CPU lists for taskset: the
# server and the wrk processes on CPUs of their own, steadier figures on a
# shared host; e.g. PIN_SERVER=0-9 PIN_CLIENT=10-14). Installs the Debian
# package wrk when it is missing.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/release/bin/zorvik}
DURATION=${DURATION:-20}
ROUNDS=${ROUNDS:-5}
FILES=${FILES:-10000}
CONNS=${CONNS:-50}
THREADS=${THREADS:-2}
SETTLE=${SETTLE:-40}

if ! command -v wrk >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing wrk" >&2
  $SUDO apt-get install -y wrk >/dev/null || { $SUDO apt-get update >/dev/null && $SUDO apt-get install -y wrk >/dev/null; }
fi
if [ ! -x "$BIN" ]; then
  echo "building $BIN" >&2
  cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_TESTS=OFF >/dev/null
  cmake --build "$ROOT/build/release" --target zorvik >/dev/null
fi

. "$ROOT/bench/lib.sh"

# --- The tree: the demo tree, FILES files in alice's home -------------------------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
# As root the panel reads the home with the account's (development) ids.
chmod 755 "$WORK" "$WORK/demo" "$WORK/demo/home"
python3 - "$WORK/demo/home/alice/big" "$FILES" <<'EOF'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(n):
    with open(os.path.join(folder, "file-%06d.txt" % i), "w") as f:
        f.write("x" * (i % 200))
EOF

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$ZPID/status"; }
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$ZPID/status"; }
# "anon A MiB, file F MiB": the process's own memory against mapped file
# pages (the program's and the libraries' code, shared with the page cache).
rss_split() {
  awk '/^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 } /^RssShmem:/ { s = $2 }
    END { printf "anon %.1f MiB, file %.1f MiB", a / 1024, (f + s) / 1024 }' "/proc/$ZPID/status"
}

# --- The panel ------------------------------------------------------------------
start_panel alice
ROUTES="domains email dns files"
path_of() {
  case $1 in
    domains) echo /api/user/domains ;;
    email) echo /api/user/email/alice.test ;;
    dns) echo /api/user/dns/alice.test ;;
    files) echo "/api/filemanager/list?path=/big" ;;
  esac
}
# One session per route, each used by all of that route's connections.
for route in $ROUTES; do
  curl -fsS -c "$WORK/$route.cookies" -o /dev/null -H 'Content-Type: application/json' \
    -d '{"username":"alice","password":"bench-pw"}' "$BASE/api/login"
  session=$(awk '$6 == "zorvik_session" { print $7 }' "$WORK/$route.cookies")
  [ -n "$session" ] || { echo "sign-in failed" >&2; exit 1; }
  echo "Cookie: zorvik_session=$session" >"$WORK/$route.cookie"
done
# Idle: after the start and the sign-ins, before any other request.
sleep 1
IDLE=$(rss_kib)
IDLE_SPLIT=$(rss_split)
# "Before" is measured after one request per route: the code and library
# pages those first touch stay mapped (file pages, shared), they are no
# growth of the load's.
for route in $ROUTES; do
  code=$(curl -sS -o "$WORK/$route.json" -w '%{http_code}' -H "$(cat "$WORK/$route.cookie")" \
    "$BASE$(path_of "$route")")
  [ "$code" = 200 ] || { echo "GET $(path_of "$route"): $code" >&2; exit 1; }
done
python3 - "$WORK/files.json" <<'EOF'
import json, sys
n = len(json.load(open(sys.argv[1]))["entries"])
assert n == 5000, "the listing has %d entries" % n
EOF
sleep 1
BEFORE=$(rss_kib)
BEFORE_SPLIT=$(rss_split)

# wrk's figures of one run: "replies bad p50_ms p99_ms" (bad: non-2xx
# replies plus socket errors).
wrk_figures() {
  awk '
    function ms(v,  unit) {
      unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      if (unit == "us") return v / 1000
      if (unit == "s") return v * 1000
      if (unit == "m") return v * 60000
      return v
    }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    / requests in / { n = $1 }
    /Non-2xx or 3xx responses:/ { bad += $NF }
    /Socket errors:/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
    END { printf "%d %d %.2f %.2f\n", n, bad, p50, p99 }' "$1"
}

: >"$WORK/rounds.txt"
r=0
while [ "$r" -lt "$ROUNDS" ]; do
  r=$((r + 1))
  : >"$WORK/rss.txt"
  (
    while kill -0 "$ZPID" 2>/dev/null; do
      rss_kib >>"$WORK/rss.txt" 2>/dev/null || true
      sleep 0.2
    done
  ) &
  SAMPLER=$!
  WRKS=""
  for route in $ROUTES; do
    # shellcheck disable=SC2086
    ${PIN_CLIENT:+taskset -c $PIN_CLIENT} wrk -t"$THREADS" -c"$CONNS" -d"${DURATION}s" --timeout 10s --latency \
      -H "$(cat "$WORK/$route.cookie")" "$BASE$(path_of "$route")" >"$WORK/$route.$r.wrk" &
    WRKS="$WRKS $!"
  done
  for pid in $WRKS; do wait "$pid"; done
  kill "$SAMPLER" 2>/dev/null || true
  wait "$SAMPLER" 2>/dev/null || true
  half=0
  after=$(rss_kib)
  while [ "$half" -lt $((SETTLE * 2)) ] && [ "$after" -gt $((BEFORE * 11 / 10)) ]; do
    sleep 0.5
    half=$((half + 1))
    after=$(rss_kib)
  done
  n=$(wc -l <"$WORK/rss.txt")
  peak=$(sort -n "$WORK/rss.txt" | tail -1)
  quarter=$(sed -n "$(((n + 3) / 4))p" "$WORK/rss.txt")
  last=$(tail -1 "$WORK/rss.txt")
  echo "$r $(rss_split)" >>"$WORK/splits.txt"
  line="$r $peak $quarter $last $after $(awk -v h="$half" 'BEGIN { printf "%.1f", h / 2 }')"
  for route in $ROUTES; do line="$line $(wrk_figures "$WORK/$route.$r.wrk")"; done
  echo "$line" >>"$WORK/rounds.txt"
done
HWM=$(hwm_kib)

# --- Report ---------------------------------------------------------------------
MISSED=0
check() {  # LABEL TEXT OK(0/1)
  if [ "$3" -eq 1 ]; then echo "$1: $2"; else echo "$1: $2  MISSED"; MISSED=1; fi
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "$((CONNS * 4)) connections ($CONNS per route, $THREADS wrk threads each), ${DURATION}s x $ROUNDS rounds, a folder of $FILES files, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-34s %9s %6s %9s %9s\n' round route replies bad "p50 ms" "p99 ms"
awk -v routes="$ROUTES" '{
  split(routes, rn, " ")
  for (i = 1; i <= 4; i++) {
    b = 6 + (i - 1) * 4
    printf "%-7s %-34s %9d %6d %9.2f %9.2f\n", $1, rn[i], $(b + 1), $(b + 2), $(b + 3), $(b + 4)
  }
}' "$WORK/rounds.txt"
printf '%-7s %10s %17s %9s %11s %10s\n' round "peak MiB" "1st quarter MiB" "end MiB" "after MiB" "after s"
awk '{ printf "%-7s %10.1f %17.1f %9.1f %11.1f %10.1f\n", $1, $2 / 1024, $3 / 1024, $4 / 1024, $5 / 1024, $6 }' "$WORK/rounds.txt"

echo "RSS split: idle $IDLE_SPLIT; before $BEFORE_SPLIT; after round $(tail -1 "$WORK/splits.txt")"
check "idle RSS" "$(mib "$IDLE") MiB after start and sign-in (target <= 12 MiB)" "$([ "$IDLE" -le $((12 * 1024)) ] && echo 1 || echo 0)"
bad=$(awk '{ for (i = 0; i < 4; i++) s += $(8 + i * 4) } END { print s + 0 }' "$WORK/rounds.txt")
total=$(awk '{ for (i = 0; i < 4; i++) s += $(7 + i * 4) } END { print s + 0 }' "$WORK/rounds.txt")
check "replies" "$total, not 200 or failed: $bad (target 0)" "$([ "$bad" -eq 0 ] && echo 1 || echo 0)"
i=0
for route in $ROUTES; do
  p50=$(awk -v c=$((9 + i * 4)) '{ print $c }' "$WORK/rounds.txt" | median)
  p99=$(awk -v c=$((10 + i * 4)) '{ print $c }' "$WORK/rounds.txt" | median)
  ok=$(awk -v a="$p99" -v b="$p50" 'BEGIN { print (b > 0 && a <= 4 * b) ? 1 : 0 }')
  check "$route p99/median" "$p99 / $p50 ms = $(awk -v a="$p99" -v b="$p50" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (target <= 4)" "$ok"
  i=$((i + 1))
done
peak=$(awk '$2 > m { m = $2 } END { print m }' "$WORK/rounds.txt")
check "peak RSS" "$(mib "$peak") MiB sampled, VmHWM $(mib "$HWM") MiB (target < 256 MiB)" \
  "$([ "$peak" -lt $((256 * 1024)) ] && [ "$HWM" -lt $((256 * 1024)) ] && echo 1 || echo 0)"
worst_after=$(awk '$5 > m { m = $5 } END { print m }' "$WORK/rounds.txt")
check "RSS after the rounds" "at most $(mib "$worst_after") MiB within ${SETTLE} s against $(mib "$BEFORE") MiB before (target within 10 %)" \
  "$(awk -v a="$worst_after" -v b="$BEFORE" 'BEGIN { print a <= b * 1.10 ? 1 : 0 }')"
first=$(head -1 "$WORK/rounds.txt")
final=$(tail -1 "$WORK/rounds.txt")
check "growth over $ROUNDS rounds" "peak $(mib "$(echo "$first" | cut -d' ' -f2)") -> $(mib "$(echo "$final" | cut -d' ' -f2)") MiB, after $(mib "$(echo "$first" | cut -d' ' -f5)") -> $(mib "$(echo "$final" | cut -d' ' -f5)") MiB (target within 10 %)" \
  "$(echo "$first $final" | awk '{ print ($24 <= $2 * 1.10 && $27 <= $5 * 1.10) ? 1 : 0 }')"
exit "$MISSED"
