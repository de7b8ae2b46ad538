#!/usr/bin/env bash
# Times the secure wipe of one big file beside shred in one run and prints bytes written per
# second for each: zark wipe with method 1 (one cluster in three), with method 3 (every byte
# once) and with method 4 (random, then zeros), and shred -n1 (one random pass, no removal).
# Every file is made anew from the same random bytes, written out before the clock starts.
# Usage: bench/wipe.sh [build-dir] [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-1024}
zark="$build/cli/zark"
work="$(realpath -m "$build/bench-wipe")"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bytes=$((mib * 1048576))

now() { date +%s.%N; }
head -c "$bytes" /dev/urandom >"$work/source.bin"
fresh() { cp "$work/source.bin" "$work/victim.bin"; sync "$work/victim.bin"; }
report() { # name, bytes written, seconds
  awk -v n="$1" -v b="$2" -v t="$3" 'BEGIN { printf "%-28s %8.2f s  %10.0f bytes  %8.1f MiB/s written\n", n, t, b, b / 1048576 / t }'
}

echo "== one ${mib} MiB file ($(stat -f -c %T "$work") at $work)"
cluster=$(stat -f -c %s "$work")
for method in 1 3 4; do
  fresh
  t0=$(now); "$zark" wipe -q --method "$method" "$work/victim.bin"; t1=$(now)
  case $method in
    1) written=$(( (bytes / cluster + 2) / 3 * cluster + 1 )) ;;  # clusters 1, 4, 7, ... and the last byte
    3) written=$bytes ;;
    4) written=$((2 * bytes)) ;;
  esac
  report "zark wipe --method $method" "$written" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
done
fresh
t0=$(now); shred -n1 "$work/victim.bin"; t1=$(now)
report "shred -n1" "$bytes" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
