#!/usr/bin/env bash
# Times zark on a folder of many small files beside tar on the same tree and prints the
# figures: the whole `zark encrypt` against `tar cf`, and the whole `zark decrypt` against
# `tar xf`, alternating zark and tar `runs` times (default 5), page cache as it comes. Each
# line gives the median and the range in seconds and the ratio of the medians zark/tar; the
# set is run at all cores and again under `taskset -c 0,1`. With a second build folder, its
# zark (an earlier build, say) is timed in the same runs, between the two, and compared too.
# Usage: bench/small_files.sh [build-dir] [files] [runs] [base-build-dir]
#   files: how many files of 1-16 KiB, in folders of 100 (10 to a parent); default 20000
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${2:-20000}
runs=${3:-5}
zark="$(realpath "$build/cli/zark")"
base_zark=""
if [ -n "${4:-}" ]; then base_zark="$(realpath "$4/cli/zark")"; fi
work="$(realpath -m "$build/bench-small")"
rm -rf "$work"
mkdir -p "$work"
trap 'ZARK_SERVICE_SOCKET="$work/s.sock" "$zark" service stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export ZARK_SERVICE_SOCKET="$work/s.sock"
printf 'benchpw\n' >"$work/pw"

python3 - "$work/tree" "$files" <<'PY'
import os, random, sys
random.seed(7)
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    folder = os.path.join(root, "p%02d" % (i // 1000), "f%02d" % (i // 100 % 10))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.dat" % i), "wb") as f:
        f.write(random.randbytes(random.randint(1024, 16384)))
PY
echo "tree: $files files, $(du -sm "$work/tree" | cut -f1) MiB on disk; nproc $(nproc); load $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# Median and range of the numbers on stdin: "median (min-max)".
stats() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The containers and archives the restores read, made once.
(cd "$work" && tar cf tree.tar tree)
"$zark" encrypt -q --no-progress --password-file "$work/pw" --out "$work/enc" "$work/tree" >/dev/null
container=$(ls "$work"/enc/*)

one_set() {
  local pin=("$@") zk_e="" tar_e="" zk_d="" tar_d="" b_e="" b_d="" t0 t1
  for run in $(seq 1 "$runs"); do
    rm -rf "$work/enc2" "$work/t.tar"
    t0=$(now); (cd "$work" && "${pin[@]}" tar cf t.tar tree); t1=$(now)
    tar_e="$tar_e $(span "$t0" "$t1")"
    t0=$(now); "${pin[@]}" "$zark" encrypt -q --no-progress --password-file "$work/pw" --out "$work/enc2" "$work/tree" >/dev/null; t1=$(now)
    zk_e="$zk_e $(span "$t0" "$t1")"
    if [ -n "$base_zark" ]; then
      rm -rf "$work/enc2"
      t0=$(now); "${pin[@]}" "$base_zark" encrypt -q --no-progress --password-file "$work/pw" --out "$work/enc2" "$work/tree" >/dev/null; t1=$(now)
      b_e="$b_e $(span "$t0" "$t1")"
    fi
    rm -rf "$work/xt" "$work/xz"
    mkdir -p "$work/xt"
    t0=$(now); "${pin[@]}" tar xf "$work/tree.tar" -C "$work/xt"; t1=$(now)
    tar_d="$tar_d $(span "$t0" "$t1")"
    t0=$(now); "${pin[@]}" "$zark" decrypt -q --no-progress --password-file "$work/pw" --out "$work/xz" "$container"; t1=$(now)
    zk_d="$zk_d $(span "$t0" "$t1")"
    if [ -n "$base_zark" ]; then
      diff -r "$work/tree" "$work/xz/tree" >/dev/null || { echo "restored tree differs" >&2; exit 1; }
      rm -rf "$work/xz"
      t0=$(now); "${pin[@]}" "$base_zark" decrypt -q --no-progress --password-file "$work/pw" --out "$work/xz" "$container"; t1=$(now)
      b_d="$b_d $(span "$t0" "$t1")"
    fi
  done
  diff -r "$work/tree" "$work/xz/tree" >/dev/null || { echo "restored tree differs" >&2; exit 1; }
  for what in encrypt decrypt; do
    local z t b peer
    if [ $what = encrypt ]; then z=$zk_e t=$tar_e b=$b_e peer="tar cf"; else z=$zk_d t=$tar_d b=$b_d peer="tar xf"; fi
    local zm tm
    zm=$(echo $z | tr ' ' '\n' | median)
    tm=$(echo $t | tr ' ' '\n' | median)
    printf '%-8s zark %s s, %s %s s, ratio zark/tar %s\n' "$what" "$(echo $z | tr ' ' '\n' | stats)" "$peer" \
      "$(echo $t | tr ' ' '\n' | stats)" "$(awk -v a="$zm" -v b="$tm" 'BEGIN { printf "%.2f", a / b }')"
    if [ -n "$b" ]; then
      local bm
      bm=$(echo $b | tr ' ' '\n' | median)
      printf '%-8s base zark %s s, ratio base/tar %s, zark/base %s\n' "$what" "$(echo $b | tr ' ' '\n' | stats)" \
        "$(awk -v a="$bm" -v b="$tm" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="$zm" -v b="$bm" 'BEGIN { printf "%.2f", a / b }')"
    fi
  done
}

echo "== all cores ($(nproc)), $runs runs"
one_set env
echo "== taskset -c 0,1, $runs runs"
one_set taskset -c 0,1
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
