#!/bin/sh
# GET /api/version and a signed-in GET /api/session against the built server
# and, in the same run, against nginx serving the same bytes as static files
# (both with their access logs on, written to files; keep-alive connections
# never recycled); both on loopback, both driven by wrk with 64 keep-alive
# connections, rounds alternating between the two servers. Prints requests
# per second, p99 latency, the ratios to nginx against their targets and the
# server's resident memory idle and under load; exits 1 when a target is
# missed.
#
# Usage: bench/http_version.sh [path/to/zorvik]
#   (default: build/release/bin/zorvik, built here when missing)
# Environment: DURATION (seconds per run, default 10), ROUNDS (runs per
# server, alternating, default 3; the median is reported), THREADS (wrk
# threads, default 4), NGINX_WORKERS (nginx worker_processes, default auto).
# Installs the Debian packages nginx and wrk when they are missing.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/release/bin/zorvik}
DURATION=${DURATION:-10}
ROUNDS=${ROUNDS:-3}
THREADS=${THREADS:-4}
CONNS=64
NGINX_WORKERS=${NGINX_WORKERS:-auto}

need() { command -v "$1" >/dev/null 2>&1 || [ -x "/usr/sbin/$1" ]; }
if ! need nginx || ! need wrk; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing nginx and wrk" >&2
  $SUDO apt-get install -y nginx wrk >/dev/null || { $SUDO apt-get update >/dev/null && $SUDO apt-get install -y nginx wrk >/dev/null; }
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ ! -x "$BIN" ]; then
  echo "building $BIN" >&2
  cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_TESTS=OFF >/dev/null
  cmake --build "$ROOT/build/release" --target zorvik >/dev/null
  BIN=$ROOT/build/release/bin/zorvik
fi

WORK=$(mktemp -d)
chmod 755 "$WORK"  # nginx's workers run as an unprivileged user
ZPID=""
NPID=""
cleanup() {
  set +e
  if [ -n "$ZPID" ]; then kill "$ZPID" 2>/dev/null; wait "$ZPID" 2>/dev/null; fi
  if [ -n "$NPID" ]; then kill "$NPID" 2>/dev/null; wait "$NPID" 2>/dev/null; fi
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# A free loopback port.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for() {  # URL
  i=0
  until curl -fsS -o /dev/null "$1" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "no answer from $1" >&2; exit 1; }
    sleep 0.1
  done
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# --- The panel on the demo tree -----------------------------------------------
"$ROOT/scripts/demo-tree.sh" "$WORK/demo" >/dev/null
ZPORT=$(free_port)
# Its access log goes to a file, as nginx's does.
"$BIN" serve --dev alice:bench-pw --log-dir "$WORK/zlogs" --listen "127.0.0.1:$ZPORT" \
  --da-root "$WORK/demo/directadmin" --custom "$WORK/demo/zorvik/custom/zorvik.conf" \
  2>/dev/null &
ZPID=$!
ZURL="http://127.0.0.1:$ZPORT/api/version"
wait_for "$ZURL"
# Sign in as the demo user; the session cookie goes with every /api/session
# request (to nginx too, so both parse the same request).
curl -fsS -o /dev/null -c "$WORK/cookies" -H 'Content-Type: application/json' \
  -d '{"username":"alice","password":"bench-pw"}' "http://127.0.0.1:$ZPORT/api/login"
SESSION=$(awk '$6 == "zorvik_session" { print $7 }' "$WORK/cookies")
[ -n "$SESSION" ] || { echo "sign-in failed" >&2; exit 1; }
COOKIE="Cookie: zorvik_session=$SESSION"
ZSESS="http://127.0.0.1:$ZPORT/api/session"
curl -fsS -o /dev/null -H "$COOKIE" "$ZSESS"
sleep 1
IDLE_RSS=$(rss_kib "$ZPID")

# --- nginx with the same bytes ------------------------------------------------
mkdir -p "$WORK/nginx/root/api" "$WORK/nginx/tmp"
curl -fsS "$ZURL" >"$WORK/nginx/root/api/version"
curl -fsS -H "$COOKIE" "$ZSESS" >"$WORK/nginx/root/api/session"
NPORT=$(free_port)
cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes $NGINX_WORKERS;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log $WORK/nginx/access.log;
  keepalive_requests 100000000;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  types { }
  default_type "application/json; charset=utf-8";
  server {
    listen 127.0.0.1:$NPORT;
    root $WORK/nginx/root;
    location / { }
  }
}
EOF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NPID=$!
NURL="http://127.0.0.1:$NPORT/api/version"
NSESS="http://127.0.0.1:$NPORT/api/session"
wait_for "$NURL"

# --- Load -----------------------------------------------------------------------
# One wrk run of URL [HEADER]; prints "requests_per_second p99_ms". The
# access logs are emptied after each run (both servers append).
run_wrk() {
  wrk_once "$@"
  : >"$WORK/zlogs/zorvik.log"
  : >"$WORK/nginx/access.log"
}
wrk_once() {
  if [ $# -gt 1 ]; then
    wrk -t"$THREADS" -c"$CONNS" -d"${DURATION}s" --latency -H "$2" "$1"
  else
    wrk -t"$THREADS" -c"$CONNS" -d"${DURATION}s" --latency "$1"
  fi | awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      if (unit == "us") v = v / 1000; else if (unit == "s") v = v * 1000
      p99 = v
    }
    END { printf "%.0f %.2f\n", rps, p99 }'
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

for f in zv nv zs ns rss; do : >"$WORK/$f.txt"; done
r=0
while [ "$r" -lt "$ROUNDS" ]; do
  r=$((r + 1))
  # Sample the panel's memory while it is under load.
  (
    while kill -0 "$ZPID" 2>/dev/null; do
      rss_kib "$ZPID" >>"$WORK/rss.txt" 2>/dev/null || true
      sleep 0.5
    done
  ) &
  SAMPLER=$!
  run_wrk "$ZURL" >>"$WORK/zv.txt"
  run_wrk "$ZSESS" "$COOKIE" >>"$WORK/zs.txt"
  kill "$SAMPLER" 2>/dev/null || true
  wait "$SAMPLER" 2>/dev/null || true
  run_wrk "$NURL" >>"$WORK/nv.txt"
  run_wrk "$NSESS" "$COOKIE" >>"$WORK/ns.txt"
done

col() { cut -d' ' -f"$2" "$WORK/$1.txt" | median; }
LOAD_RSS=$(sort -n "$WORK/rss.txt" | tail -1)
# Fails the run (exit 1) when a target is missed, after printing everything.
MISSED=0
ratio() {  # LABEL VALUE REFERENCE OP TARGET
  if awk -v a="$2" -v b="$3" -v op="$4" -v t="$5" 'BEGIN {
      r = a / b; printf "%s: %.2f (target %s %.2f)", "'"$1"'", r, op, t
      ok = (op == ">=") ? r >= t : r <= t
      printf "%s\n", ok ? "" : "  MISSED"; exit ok ? 0 : 1 }'; then :; else MISSED=1; fi
}

echo "$CONNS keep-alive connections, $THREADS wrk threads, ${DURATION}s x $ROUNDS rounds (median), $(nproc) CPUs, nginx worker_processes $NGINX_WORKERS"
printf '%-24s %12s %10s\n' "" "requests/s" "p99 ms"
printf '%-24s %12s %10s\n' "zorvik /api/version" "$(col zv 1)" "$(col zv 2)"
printf '%-24s %12s %10s\n' "nginx  /api/version" "$(col nv 1)" "$(col nv 2)"
printf '%-24s %12s %10s\n' "zorvik /api/session" "$(col zs 1)" "$(col zs 2)"
printf '%-24s %12s %10s\n' "nginx  /api/session" "$(col ns 1)" "$(col ns 2)"
ratio "version requests/s zorvik/nginx" "$(col zv 1)" "$(col nv 1)" ">=" 0.6
ratio "version p99 zorvik/nginx" "$(col zv 2)" "$(col nv 2)" "<=" 1.5
ratio "session requests/s zorvik/nginx" "$(col zs 1)" "$(col ns 1)" ">=" 0.3
awk -v i="$IDLE_RSS" -v l="$LOAD_RSS" 'BEGIN {
  printf "zorvik RSS idle: %.1f MiB (target <= 20 MiB), under load: %.1f MiB\n", i / 1024, l / 1024 }'
[ "$IDLE_RSS" -le $((20 * 1024)) ] || MISSED=1
for f in zv nv zs ns; do
  echo "per-round $f: $(tr '\n' ' ' <"$WORK/$f.txt")"
done
exit "$MISSED"
