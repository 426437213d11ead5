#!/usr/bin/env bash
# A private MariaDB server for the tests: test-mariadb.sh start|stop ENVFILE
#
# start: installs a fresh data directory into a new folder under $TMPDIR
# (else /tmp), mode 0755 up to the socket so a throwaway account can connect,
# starts mariadbd as root with no networking on <folder>/mysql.sock, waits for
# it, creates da_admin with a random password (ALL PRIVILEGES WITH GRANT
# OPTION) and writes a data tree's conf/mysql.conf for that login. ENVFILE
# (key=value lines) tells the tests where everything is:
#   dir=<folder>  socket=<folder>/mysql.sock  mysql_conf=<folder>/tree/conf/mysql.conf
# stop: ends that server and removes the folder and ENVFILE.
# No systemd, no TCP port; the host's own MariaDB (if any) is not touched.
set -euo pipefail

cmd=${1:-}
envfile=${2:-}
if [ -z "$cmd" ] || [ -z "$envfile" ]; then
  echo "usage: $0 start|stop ENVFILE" >&2
  exit 2
fi

client() {
  mariadb --no-defaults --protocol=socket --socket="$1/mysql.sock" -uroot "${@:2}"
}

stop_server() {
  local dir=$1
  if [ -f "$dir/mysqld.pid" ]; then
    local pid
    pid=$(cat "$dir/mysqld.pid")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case "$cmd" in
start)
  for tool in mariadb-install-db mariadbd mariadb; do
    if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
      echo "test-mariadb: $tool not found; run scripts/install-deps.sh" >&2
      exit 1
    fi
  done
  # A server left by an interrupted run of the same build.
  if [ -f "$envfile" ]; then
    old=$(sed -n 's/^dir=//p' "$envfile")
    [ -n "$old" ] && [ -d "$old" ] && stop_server "$old"
    rm -f "$envfile"
  fi
  dir=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-mariadb.XXXXXX")
  chmod 0755 "$dir"
  mariadb-install-db --no-defaults --user=root --datadir="$dir/data" \
    --skip-test-db --auth-root-authentication-method=socket >"$dir/install.log" 2>&1 || {
    cat "$dir/install.log" >&2
    rm -rf "$dir"
    exit 1
  }
  mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  setsid "$mariadbd" --no-defaults --user=root --datadir="$dir/data" \
    --skip-networking --socket="$dir/mysql.sock" --pid-file="$dir/mysqld.pid" \
    --log-error="$dir/error.log" --skip-log-bin --innodb-buffer-pool-size=64M \
    --max-connections=500 </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 600); do
    if client "$dir" -e 'SELECT 1' >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  if ! client "$dir" -e 'SELECT 1' >/dev/null 2>&1; then
    echo "test-mariadb: the server did not start:" >&2
    cat "$dir/error.log" >&2 || true
    stop_server "$dir"
    exit 1
  fi
  chmod 0755 "$dir"
  pass=$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 24)
  client "$dir" <<SQL
CREATE USER 'da_admin'@'localhost' IDENTIFIED BY '$pass';
GRANT ALL PRIVILEGES ON *.* TO 'da_admin'@'localhost' WITH GRANT OPTION;
SQL
  mkdir -p "$dir/tree/conf"
  chmod 0700 "$dir/tree"
  umask 077
  printf 'user=da_admin\npasswd=%s\nsocket=%s\n' "$pass" "$dir/mysql.sock" >"$dir/tree/conf/mysql.conf"
  mkdir -p "$(dirname "$envfile")"
  printf 'dir=%s\nsocket=%s\nmysql_conf=%s\n' "$dir" "$dir/mysql.sock" \
    "$dir/tree/conf/mysql.conf" >"$envfile"
  echo "test-mariadb: server on $dir/mysql.sock"
  ;;
stop)
  if [ -f "$envfile" ]; then
    dir=$(sed -n 's/^dir=//p' "$envfile")
    [ -n "$dir" ] && [ -d "$dir" ] && stop_server "$dir"
    rm -f "$envfile"
  fi
  ;;
*)
  echo "usage: $0 start|stop ENVFILE" >&2
  exit 2
  ;;
esac
