#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL and its tests with mingw-w64 and runs every test
# program of the build under Wine, in a prefix inside the build tree and on one Xvfb display
# (the window tests need one).
# Usage: scripts/wine_tests.sh [build-dir] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
shift || true
bash scripts/setup_windows.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
ninja -C "$build"
source scripts/wine_prefix.sh "$build"
# One wineserver for the whole run: each program then starts in well under a second.
wineserver -p 2>/dev/null || true  # already running for this prefix: use that one
trap 'wineserver -k 2>/dev/null || true' EXIT
start=$(date +%s)
# ctest runs each test program through the toolchain's emulator (wine), two at a time. The
# prefix's desktop process starts first, on its own: started by the first test program that
# opens a window, it would keep that program's output open until the whole run ends, and
# ctest would wait for it there with one of its two slots.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  sleep 1
  ctest --test-dir "$1" --output-on-failure -j 2 --timeout 900' zk-wine-tests "$build"
# The Win32 volume layer on a FAT image that Wine sees as a drive (raw and fallback wipes).
if [ -e /dev/fuse ] && command -v fusefat >/dev/null && command -v mkfs.fat >/dev/null; then
  sh tests/volume/win32_fat_drive.sh "$build"
else
  echo "-- skipped the FAT-drive wipe under Wine: it needs /dev/fuse, fusefat and mkfs.fat"
fi
echo "-- Windows tests under Wine took $(( $(date +%s) - start )) s"
