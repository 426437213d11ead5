#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test zorvik. Idempotent:
# apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache mold git
  libboost1.81-dev
  libssl-dev libcrypt-dev libre2-dev libfmt-dev nlohmann-json3-dev
  libcurl4-openssl-dev zlib1g-dev libbrotli-dev libarchive-dev libpugixml-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev libexpected-dev
  openssl oathtool openssh-client cron
  chromium
  bind9-utils
  dovecot-core
  apache2-bin
  exim4-daemon-light
  mariadb-server mariadb-client
  zip unzip bzip2 xz-utils
  redis-server redis-tools
  php-cli
  shellcheck
  clamav
  systemd
)
# The browser app needs Node.js 20 with npm. Debian's own packages are the
# fallback only when no node is on PATH (they may be older than the build needs).
if ! command -v node >/dev/null 2>&1; then
  echo "install-deps: node is not on PATH; installing Debian's nodejs and npm" >&2
  packages+=(nodejs npm)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  # exim's, redis-server's and clamav-freshclam's packages start their daemons on install; a
  # policy-rc.d of our own (only where none exists) keeps every daemon down
  # while apt runs.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 0755 "$policy"
    own_policy=yes
    trap '$SUDO rm -f "$policy"' EXIT
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  if [ -n "$own_policy" ]; then
    $SUDO rm -f "$policy"
    trap - EXIT
  fi
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: node or npm not found on PATH after installing; install Node.js 20 (with npm)" >&2
  exit 1
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
  echo "install-deps: node $(node --version) is too old for the browser app; install Node.js 20 or later" >&2
  exit 1
fi
