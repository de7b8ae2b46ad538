#!/usr/bin/env bash
# Sets up, builds, then encrypts and restores a sample folder and a sample file with the zark
# command, saying what it does at each step. Usage: scripts/demo.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

say() { printf '\n== %s\n' "$*"; }

say "Installing what the build needs (scripts/setup.sh)"
bash scripts/setup.sh

say "Building into $build/"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" zark zark-service
zark="$build/cli/zark"

work="$(realpath -m "$build/demo")"
rm -rf "$work"
mkdir -p "$work"
# The password file is readable by its owner only and removed however the script ends.
pwfile="$work/password"
trap 'rm -f "$pwfile"' EXIT
(umask 077 && printf '%s\n' "demo password $(date +%s)" >"$pwfile")

say "Making a sample folder: $work/sample-folder"
mkdir -p "$work/sample-folder/notes"
for i in $(seq 1 200); do echo "line $i: the quick brown fox jumps over the lazy dog"; done >"$work/sample-folder/letter.txt"
for i in $(seq 1 20); do echo "note $i"; done >"$work/sample-folder/notes/list.txt"
ls -lR "$work/sample-folder"

say "Encrypting a sample folder into a container: zark encrypt --password-file ... sample-folder"
ZARK_SERVICE_SOCKET="$work/service.sock" "$zark" encrypt --no-progress --password-file "$pwfile" "$work/sample-folder"
ls -l "$work/sample-folder.zf4"

say "Listing the container without the password: zark list sample-folder.zf4"
"$zark" list "$work/sample-folder.zf4"

say "Restoring it into a new folder: zark decrypt --password-file ... --out restored sample-folder.zf4"
ZARK_SERVICE_SOCKET="$work/service.sock" "$zark" decrypt --no-progress --password-file "$pwfile" \
  --out "$work/restored" "$work/sample-folder.zf4"

say "Comparing the two trees with diff -r"
diff -r "$work/sample-folder" "$work/restored/sample-folder"
echo "identical: $(find "$work/sample-folder" -type f | wc -l) files, the same trees"

say "The headerless buffer format too, on one file (compressed): zark buff encrypt -z ... sample.txt sample.zbuf"
cp "$work/sample-folder/letter.txt" "$work/sample.txt"
"$zark" buff encrypt -z --password-file "$pwfile" "$work/sample.txt" "$work/sample.zbuf"
ls -l "$work/sample.zbuf"

say "Decrypting it again: zark buff decrypt -z --password-file ... sample.zbuf restored.txt"
"$zark" buff decrypt -z --password-file "$pwfile" "$work/sample.zbuf" "$work/restored.txt"

say "Comparing the original and the restored file with cmp"
cmp "$work/sample.txt" "$work/restored.txt"
echo "identical: $(wc -c <"$work/sample.txt") bytes in, $(wc -c <"$work/sample.zbuf") bytes encrypted, the same bytes back"

ZARK_SERVICE_SOCKET="$work/service.sock" "$zark" service stop >/dev/null 2>&1 || true

rm -f "$pwfile"
say "Done; the files are in $work/ and the password file is removed"
