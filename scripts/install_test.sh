#!/bin/sh
# The test of `make install`: scripts/install.sh into a temporary DESTDIR,
# the layout and modes, the untouched custom file on a second run, another
# PREFIX in the unit, the Makefile's wiring, and `systemd-analyze verify` of
# the unit (skipped, with a message, where systemd-analyze is missing).
#
# Usage: scripts/install_test.sh BUILT_ZORVIK
set -eu

bin=$1
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

dest=$tmp/root
DESTDIR=$dest "$src/scripts/install.sh" "$bin" >/dev/null
p=$dest/usr/local/zorvik
for want in "755 $p/bin/zorvik" "700 $p/custom" "600 $p/custom/zorvik.conf" "700 $p/backups" \
  "700 $p/state" "700 $dest/var/log/zorvik" "700 $dest/var/log/zorvik/jobs" \
  "644 $dest/etc/systemd/system/zorvik.service"; do
  got=$(stat -c '%a %n' "${want#* }" 2>/dev/null) || fail "missing ${want#* }"
  [ "$got" = "$want" ] || fail "want $want, got $got"
done
"$p/bin/zorvik" version >/dev/null || fail "the installed zorvik does not run"
# The custom file sets nothing: each line is a comment or blank.
if grep -v -e '^#' -e '^$' "$p/custom/zorvik.conf"; then fail "the custom file sets keys"; fi
grep -q '^#writes=off$' "$p/custom/zorvik.conf" || fail "the custom file does not show writes"
unit=$dest/etc/systemd/system/zorvik.service
grep -qx 'ExecStart=/usr/local/zorvik/bin/zorvik serve --custom /usr/local/zorvik/custom/zorvik.conf' "$unit" ||
  fail "ExecStart"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "ExecReload"
grep -qx 'Restart=on-failure' "$unit" || fail "Restart"

# A second run replaces the program and the unit, never the settings.
echo "writes=on" >>"$p/custom/zorvik.conf"
DESTDIR=$dest "$src/scripts/install.sh" "$bin" >/dev/null
grep -qx 'writes=on' "$p/custom/zorvik.conf" || fail "a second install replaced the custom file"

# Another prefix reaches the unit and the custom file's comments.
PREFIX=/opt/zorvik DESTDIR=$tmp/opt "$src/scripts/install.sh" "$bin" >/dev/null
grep -qx 'ExecStart=/opt/zorvik/bin/zorvik serve --custom /opt/zorvik/custom/zorvik.conf' \
  "$tmp/opt/etc/systemd/system/zorvik.service" || fail "PREFIX in the unit"
grep -qx '#backup_dir=/opt/zorvik/backups' "$tmp/opt/opt/zorvik/custom/zorvik.conf" || fail "PREFIX in the custom file"

# `make install` builds the release program and installs it the same way.
make -s -n -C "$src" install PREFIX=/opt/x DESTDIR=/tmp/y 2>/dev/null |
  grep -q 'PREFIX=/opt/x DESTDIR=/tmp/y ./scripts/install.sh build/run/bin/zorvik' ||
  fail "make install does not run scripts/install.sh with PREFIX and DESTDIR"

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze not found: the unit was not verified (scripts/install-deps.sh installs systemd)"
  exit 0
fi
# verify resolves ExecStart on this host: the unit, with its paths inside
# DESTDIR. Any complaint, even one verify only warns about, fails.
mkdir "$tmp/verify"
sed "s|/usr/local/zorvik|$p|g" "$unit" >"$tmp/verify/zorvik.service"
out=$(systemd-analyze verify "$tmp/verify/zorvik.service" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
echo "install layout and unit verified"
