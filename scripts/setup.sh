#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages only. Runs apt-get as
# root, through sudo otherwise; does nothing when everything is already there.
set -euo pipefail
. "$(dirname "$0")/lib/packages.sh"
install_packages \
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy libclang-rt-14-dev \
  zlib1g-dev libsqlite3-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev \
  libjpeg-turbo-progs file binutils man-db \
  dosfstools mtools fusefat ntfs-3g sleuthkit
