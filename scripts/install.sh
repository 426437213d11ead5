#!/bin/sh
# Installs a built zorvik for systemd, below DESTDIR when set:
#
#   PREFIX/bin/zorvik               the executable (PREFIX: /usr/local/zorvik)
#   PREFIX/custom/zorvik.conf       the custom file, every default commented
#                                   (kept when it exists)
#   PREFIX/backups, PREFIX/state    the change sets' backups, the task queue
#   /var/log/zorvik, .../jobs       the program and audit logs, the job logs
#   /etc/systemd/system/zorvik.service
#
# The folders are root's alone (0700): they hold the audit trail, backups of
# private files and the task queue. Nothing is started or enabled.
#
# Usage: PREFIX=... DESTDIR=... scripts/install.sh BUILT_ZORVIK
set -eu

if [ "$#" -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 BUILT_ZORVIK (an executable)" >&2
  exit 2
fi
PREFIX=${PREFIX:-/usr/local/zorvik}
DESTDIR=${DESTDIR:-}
case $PREFIX in
  /*) ;;
  *) echo "$0: PREFIX must be an absolute path" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
root=$DESTDIR

install -d -m 755 "$root$PREFIX" "$root$PREFIX/bin"
install -d -m 700 "$root$PREFIX/custom" "$root$PREFIX/backups" "$root$PREFIX/state" \
  "$root/var/log/zorvik" "$root/var/log/zorvik/jobs"
install -m 755 "$1" "$root$PREFIX/bin/zorvik"
custom=$root$PREFIX/custom/zorvik.conf
if [ ! -e "$custom" ]; then
  sed "s|@PREFIX@|$PREFIX|g" "$here/zorvik.conf.in" >"$custom"
  chmod 600 "$custom"
fi
install -d -m 755 "$root/etc/systemd/system"
sed "s|@PREFIX@|$PREFIX|g" "$here/zorvik.service.in" >"$root/etc/systemd/system/zorvik.service"
chmod 644 "$root/etc/systemd/system/zorvik.service"
echo "installed ZorvikPanel in ${DESTDIR:+$DESTDIR }$PREFIX"
