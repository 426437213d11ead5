#!/bin/sh
# zorvik repo sync of one large file from nginx over TLS on loopback against,
# in the same run, the reference `curl -s URL | tee FILE | sha256sum`: both
# fetch, store and hash the same bytes in one pass. Each is run ROUNDS times
# alternating after one warm-up; the medians, their ratio and the sync's peak
# RSS are printed.
#
# Usage: bench/repo_download.sh [path/to/zorvik]
#   (default: build/run/bin/zorvik, built there as Release when missing)
# Environment: SIZE_MB (default 1024), ROUNDS (default 3).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/run/bin/zorvik}
SIZE_MB=${SIZE_MB:-1024}
ROUNDS=${ROUNDS:-3}
case $BIN in /*) ;; *) BIN=$(pwd)/$BIN ;; esac

. "$ROOT/bench/lib.sh"

NGINX_PID=""
stop_nginx() { if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi; }
trap 'stop_nginx; cleanup' EXIT INT TERM

# --- A test CA and a leaf for 127.0.0.1 ---------------------------------------
cd "$WORK"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=bench CA" -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout leaf.key -out leaf.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >leaf.ext
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile leaf.ext -out leaf.pem 2>/dev/null

# --- nginx serving the file ------------------------------------------------------
mkdir -p www logs
head -c "$((SIZE_MB * 1048576))" /dev/urandom >www/big-1.bin
PORT=$(free_port)
cat >nginx.conf <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/logs;
  proxy_temp_path $WORK/logs;
  fastcgi_temp_path $WORK/logs;
  uwsgi_temp_path $WORK/logs;
  scgi_temp_path $WORK/logs;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $WORK/leaf.pem;
    ssl_certificate_key $WORK/leaf.key;
    root $WORK/www;
  }
}
CONF
nginx -p "$WORK" -c "$WORK/nginx.conf" &
NGINX_PID=$!
URL="https://127.0.0.1:$PORT/big-1.bin"
i=0
until curl -fsS --cacert ca.pem -o /dev/null -r 0-0 "$URL" 2>/dev/null; do
  i=$((i + 1))
  [ "$i" -lt 100 ] || { echo "no answer from nginx" >&2; exit 1; }
  sleep 0.1
done

cat >manifest.json <<JSON
{"components": [{"name": "big", "group": "bench", "keep": 1,
  "discover": {"type": "pinned", "version": "1"},
  "files": [{"url": "https://127.0.0.1:$PORT/big-{v}.bin", "verify": "tofu"}]}]}
JSON

run_panel() {
  rm -rf "$WORK/dest"
  s=$(date +%s%N)
  SSL_CERT_FILE=$WORK/ca.pem /usr/bin/time -f %M -o "$WORK/rss.txt" \
    "$BIN" repo sync --dest "$WORK/dest" --manifest "$WORK/manifest.json" >/dev/null
  e=$(date +%s%N)
  cat "$WORK/rss.txt" >>"$WORK/rss-all.txt"
  seconds_between "$s" "$e"
}
run_reference() {
  rm -f "$WORK/ref.bin"
  s=$(date +%s%N)
  curl -s --cacert "$WORK/ca.pem" "$URL" | tee "$WORK/ref.bin" | sha256sum >/dev/null
  e=$(date +%s%N)
  seconds_between "$s" "$e"
}

: >"$WORK/rss-all.txt"
run_panel >/dev/null
run_reference >/dev/null
cmp -s "$WORK/dest/big/1/big-1.bin" www/big-1.bin || { echo "stored file differs" >&2; exit 1; }
: >"$WORK/rss-all.txt"
run_rounds
report 34 "zorvik repo sync ($SIZE_MB MiB)" curl "curl | tee | sha256sum" 1.30
echo "peak RSS of zorvik repo sync: $(sort -n "$WORK/rss-all.txt" | tail -1) KiB (target < 32768)"
