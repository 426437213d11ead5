# Shared start of the benchmarks that run the built server on a large
# temporary tree. Sourced after ROOT and BIN are set: builds BIN (Release)
# when it is missing, makes WORK (removed on exit, with the server whose pid
# is in ZPID stopped first) and offers free_port.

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
