#!/bin/sh
# Reading a ClamAV scan log of 1,000,000 findings into a report, against
# `grep -c ' FOUND$'` of the same log, medians of ROUNDS in one run (target
# at most 3x), with the peak resident memory of the read: the log is streamed,
# so memory follows the findings kept, never the log's size.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
FINDINGS=${FINDINGS:-1000000}
ROUNDS=${ROUNDS:-5}
BUILD=$ROOT/build/run
PROG=$BUILD/bench/zorvik_bench_clamav_parse

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_TESTS=OFF -DZORVIK_BENCH=ON >/dev/null
cmake --build "$BUILD" --target zorvik_bench_clamav_parse >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
LOG=$WORK/scan.log
HOME_DIR=/home/bench
awk -v n="$FINDINGS" -v h="$HOME_DIR" 'BEGIN {
  print "# ClamAV scan of " h
  print "# /usr/sbin/runuser -u bench -- /usr/bin/clamscan --recursive --infected --cross-fs=no -- " h "/./domains"
  print "# started 2026-12-27 00:00:00 by bench"
  for (i = 0; i < n; i++) {
    printf "%s/./domains/site%d.test/public_html/dir%d/file%d.php: Php.Webshell-%d FOUND\n", h, i % 97, i % 1013, i, i % 50
    if (i % 10000 == 0) print "LibClamAV Warning: a line of its own"
  }
  print ""
  print "----------- SCAN SUMMARY -----------"
  print "Infected files: " n
  print ""
  print "# finished 2026-12-27 00:10:00 exit=1"
}' >"$LOG"

: >"$WORK/p.txt"
: >"$WORK/r.txt"
: >"$WORK/rss.txt"
r=0
while [ "$r" -lt "$ROUNDS" ]; do
  r=$((r + 1))
  set -- $("$PROG" "$LOG" "$HOME_DIR")
  [ "$1" = "$FINDINGS" ] || { echo "read $1 findings, expected $FINDINGS" >&2; exit 1; }
  echo "$2" >>"$WORK/p.txt"
  echo "$3" >>"$WORK/rss.txt"
  start=$(date +%s%N)
  count=$(grep -c ' FOUND$' "$LOG")
  end=$(date +%s%N)
  [ "$count" = "$FINDINGS" ] || { echo "grep counted $count" >&2; exit 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", (e - s) / 1e9 }' >>"$WORK/r.txt"
done
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
P=$(median <"$WORK/p.txt")
R=$(median <"$WORK/r.txt")
SIZE=$(stat -c %s "$LOG")
echo "ClamAV scan log: $FINDINGS findings, $((SIZE / 1048576)) MiB, $ROUNDS rounds (median), $(nproc) CPUs"
awk -v p="$P" -v r="$R" 'BEGIN {
  printf "read into a report      %10.1f ms\n", p * 1000
  printf "grep -c \" FOUND$\"       %10.1f ms\n", r * 1000
  printf "ratio zorvik/grep: %.2f (target <= 3.00)\n", p / r
}'
echo "peak resident memory of the read: $(median <"$WORK/rss.txt" | awk '{ printf "%.0f MiB", $1 / 1024 }') (log $((SIZE / 1048576)) MiB)"
