#!/usr/bin/env bash
# Installs the Windows cross toolchain and Wine from Debian's packages: mingw-w64 with the
# -posix thread variant (std::thread), zlib for mingw, GoogleTest's sources, 32-bit Wine,
# and Xvfb with ImageMagick and the CJK fonts for the window tests. Runs apt-get as root,
# through sudo otherwise; does nothing when everything is already there.
set -euo pipefail
packages=(
  mingw-w64 gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest
  wine wine32:i386 xvfb xauth x11-utils imagemagick fonts-noto-cjk
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
