#!/usr/bin/env bash
# Installs the Windows cross toolchain and Wine from Debian's packages: mingw-w64 with the
# -posix thread variant (std::thread), zlib for mingw, GoogleTest's sources, 32-bit Wine
# (an i386 package, so the architecture is added), and Xvfb with ImageMagick and the CJK
# fonts for the window tests. Runs apt-get as root, through sudo otherwise; does nothing
# when everything is already there.
set -euo pipefail
. "$(dirname "$0")/lib/packages.sh"
install_packages --i386 \
  mingw-w64 gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest \
  wine wine32:i386 xvfb xauth x11-utils imagemagick fonts-noto-cjk
