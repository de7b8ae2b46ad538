#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages only. Runs apt-get as
# root, through sudo otherwise; does nothing when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy libclang-rt-14-dev
  zlib1g-dev libsqlite3-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-turbo-progs file binutils man-db
  dosfstools mtools fusefat ntfs-3g sleuthkit
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
