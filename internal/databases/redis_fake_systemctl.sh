#!/bin/bash
# A stand-in for systemctl in the Redis tests, where systemd is not PID 1.
# Records its arguments in systemctl.log beside itself. restart: stops a
# running server, then starts redis-server on the account's configuration as
# the account (setsid and setpriv exec, so the recorded pid is the server's)
# and waits for its socket. disable --now: SIGTERM and a wait for the exit,
# so the server saves its data. is-active: from the recorded pid, a zombie
# counting as stopped. The tests fill in @SERVER@, @CONF_DIR@, @HOME_ROOT@.
state="$(dirname "$0")"
echo "$*" >>"$state/systemctl.log"
alive() {
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || return 1
  local s; s=$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)
  [ "$s" != Z ] && [ "$s" != X ]
}
stop() {
  local pid; pid=$(cat "$state/$1.pid" 2>/dev/null)
  if alive "$pid"; then
    kill -TERM "$pid"
    for _ in $(seq 200); do alive "$pid" || break; sleep 0.05; done
  fi
  rm -f "$state/$1.pid"
}
unit="${!#}"; user="${unit#zorvik-redis@}"
case "$1" in
  daemon-reload|enable) ;;
  restart)
    stop "$user"
    setsid setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --init-groups \
      @SERVER@ "@CONF_DIR@/$user.conf" </dev/null >>"$state/$user.log" 2>&1 &
    echo $! >"$state/$user.pid"
    for _ in $(seq 200); do [ -S "@HOME_ROOT@/$user/.redis/redis.sock" ] && exit 0; sleep 0.05; done
    echo "redis did not come up" >&2; exit 1 ;;
  disable) stop "$user" ;;
  is-active)
    if alive "$(cat "$state/$user.pid" 2>/dev/null)"; then echo active; else echo inactive; exit 3; fi ;;
  *) echo "unexpected: $*" >&2; exit 1 ;;
esac
