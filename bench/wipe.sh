#!/usr/bin/env bash
# Times the secure wipe beside shred doing the same passes, each pass reaching the disk before
# the next (shred syncs after every pass), with the file removed at the end by both:
#   zark wipe --method 3   one pass of zeros        shred -n0 -z -u
#   zark wipe --method 4   a random pass, zeros     shred -n1 -z -u
#   zark wipe --method 1   zeros over one cluster in three (no shred counterpart)
# and a tree of small files (zark wipe TREE against shred -u on each file), where waiting for
# the disk after every pass, cut, rename and removal dominates; zark wipes the files of a tree
# on several threads (the setting wipe-threads, ZARK_WIPE_THREADS in the environment).
# Runs are interleaved (zark, shred, zark, shred, ...) ROUNDS times on a fresh copy of the
# same random bytes, written out and dropped from the page cache before the clock starts.
# Prints the median with min-max per command and the ratio of the medians (shred / zark:
# above 1 means zark is faster). Nothing is asserted.
# Usage: bench/wipe.sh [build-dir] [MiB] [rounds] [small files] [before-build-dir]
# MiB 0 leaves the large file out. With a before-build-dir (another build's tree, e.g. of main),
# its zark wipes the same tree in the same rounds, and its ratio is printed beside.
# Pin it to CPUs with taskset: taskset -c 0,1 bench/wipe.sh build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-1024}
rounds=${3:-5}
small=${4:-200}
before=${5:-}
zark="$(realpath "$build/cli/zark")"
[ -n "$before" ] && before="$(realpath "$before/cli/zark")"
work="$(realpath -m "$build/bench-wipe")"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bytes=$((mib * 1048576))

now() { date +%s.%N; }
head -c "$((bytes > 5000 ? bytes : 5000))" /dev/urandom >"$work/source.bin"
# A fresh victim: copied, on the disk, and not in the page cache (as a file written long ago).
fresh() {
  cp "$work/source.bin" "$work/victim.bin"
  sync "$work/victim.bin"
  dd if="$work/victim.bin" iflag=nocache count=0 status=none
}
fresh_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  for i in $(seq 1 "$small"); do head -c 5000 "$work/source.bin" >"$work/tree/file $i.txt"; done
  sync -f "$work/tree"
}
declare -A times
timed() { # key, command...
  local key=$1 t0 t1
  shift
  t0=$(now)
  "$@"
  t1=$(now)
  times[$key]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') "
}
median_line() { # key, label, bytes written per run (0: none shown)
  echo "${times[$1]}" | tr ' ' '\n' | grep . | sort -n |
    awk -v l="$2" -v b="$3" '{ v[NR] = $1 } END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%-34s median %7.2f s  (min %6.2f, max %6.2f)", l, m, v[1], v[NR]
      if (b > 0) printf "  %8.1f MiB/s", b / 1048576 / m
      printf "\n" }'
}
median() { echo "${times[$1]}" | tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v s="$(median "$2")" -v z="$(median "$1")" -v l="$3" 'BEGIN { printf "  %-32s shred / zark = %.2f\n", l, s / z }'; }

cluster=$(stat -f -c %s "$work")
echo "== ${mib} MiB file, ${rounds} rounds, ${small} small files, $(nproc) CPUs usable, $(stat -f -c %T "$work") at $work"
echo "   load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq 1 "$rounds"); do
  if [ "$mib" -gt 0 ]; then
    fresh; timed z3 "$zark" wipe -q --no-progress --method 3 "$work/victim.bin"
    fresh; timed s3 shred -n0 -z -u "$work/victim.bin"
    fresh; timed z4 "$zark" wipe -q --no-progress --method 4 "$work/victim.bin"
    fresh; timed s4 shred -n1 -z -u "$work/victim.bin"
    fresh; timed z1 "$zark" wipe -q --no-progress --method 1 "$work/victim.bin"
  fi
  fresh_tree; timed zt "$zark" wipe -q --no-progress --method 3 "$work/tree"
  fresh_tree; timed st find "$work/tree" -type f -exec shred -n0 -z -u {} + ; rmdir "$work/tree"
  if [ -n "$before" ]; then fresh_tree; timed bt "$before" wipe -q --no-progress --method 3 "$work/tree"; fi
done
if [ "$mib" -gt 0 ]; then
  median_line z3 "zark wipe --method 3 (1 pass)" "$bytes"
  median_line s3 "shred -n0 -z -u (1 pass)" "$bytes"
  ratio z3 s3 "one pass of zeros:"
  median_line z4 "zark wipe --method 4 (2 passes)" $((2 * bytes))
  median_line s4 "shred -n1 -z -u (2 passes)" $((2 * bytes))
  ratio z4 s4 "random, then zeros:"
  median_line z1 "zark wipe --method 1 (1 in 3)" $(((bytes / cluster + 2) / 3 * cluster))
fi
median_line zt "zark wipe, ${small} files of 5000 B" 0
median_line st "shred -n0 -z -u, ${small} files" 0
ratio zt st "small files:"
if [ -n "$before" ]; then
  median_line bt "before: zark wipe, ${small} files" 0
  ratio bt st "small files, before:"
fi
echo "   load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(zark's random pass repeats one random byte value; shred's is a generator's stream)"
