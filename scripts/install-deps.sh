#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test zorvik. Idempotent:
# apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache mold git
  libboost1.81-dev
  libssl-dev libcrypt-dev libre2-dev libfmt-dev nlohmann-json3-dev
  libcurl4-openssl-dev zlib1g-dev libarchive-dev libpugixml-dev
  libgtest-dev libgmock-dev
  openssl oathtool
  bind9-utils
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
