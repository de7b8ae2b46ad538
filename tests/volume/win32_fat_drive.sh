#!/bin/sh
# Runs the FAT-drive test of the Win32 volume layer under Wine: a FAT16 image made with
# mkfs.fat is mounted with fusefat, the mount becomes a drive letter of the Wine prefix and
# the image its raw device (dosdevices/X: and X::), test_volume.exe wipes a file on the drive,
# and fsck.fat checks the image once it is unmounted.
#
# Usage: tests/volume/win32_fat_drive.sh WINDOWS-BUILD-TREE [DRIVE-LETTER]
# (WINEPREFIX defaults to the build tree's own prefix; the letter to m.)
set -eu
build=$(cd "$1" && pwd)
letter=${2:-m}
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}" WINEARCH=win32 WINEDEBUG=-all
work="$build/test-work/fat-drive"
image="$work/fat.img"
mnt="$work/mnt"
links="$WINEPREFIX/dosdevices/$letter:"
[ -e "$links" ] && { echo "drive $letter: is taken in $WINEPREFIX" >&2; exit 2; }

cleanup() {
  rm -f "$links" "$links:"
  fusermount -u "$mnt" 2>/dev/null || true
}
trap cleanup EXIT

# raw: the image is the drive's raw device (X::), and the wipe scrubs the directory slots on
# it; fallback: the drive has no raw device, and the wipe removes the file through the file
# system only.
status=0
for mode in raw fallback; do
  echo "== $mode"
  rm -rf "$work"
  mkdir -p "$mnt"
  mkfs.fat -C -F 16 -s 4 -n ZARKTEST "$image" 16384 >/dev/null
  fusefat -o rw+ "$image" "$mnt" >/dev/null
  ln -s "$mnt" "$links"
  [ "$mode" = raw ] && ln -s "$image" "$links:"
  ZK_TEST_FAT_DRIVE=$letter ZK_TEST_FAT_IMAGE=$(winepath -w "$image") ZK_TEST_FAT_EXPECT=$mode \
    wine "$build/tests/test_volume.exe" --gtest_filter='Win32FatDrive.*' || status=$?
  cleanup
  # fusefat marks the volume dirty while it is mounted; only the structures are checked, and
  # anything fsck.fat says beyond its version and summary lines counts as a fault.
  report=$(fsck.fat -n "$image" 2>&1) || status=$?
  echo "$report"
  if echo "$report" | grep -v -e '^fsck.fat ' -e "^$image: " | grep -q .; then status=1; fi
done
trap - EXIT
exit $status
