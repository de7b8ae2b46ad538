#!/usr/bin/env bash
# Times `zark encrypt` (chunked layout) of one big file beside cp and `openssl enc`, with
# and without a sync of the output on both sides, alternating the commands `runs` times
# (default 5), page cache as it comes. Each line gives the median and the range in seconds
# and the ratio of the medians (zark / peer); the set is run at all cores and again under
# `taskset -c 0,1`.
# Usage: bench/big_file.sh [build-dir] [MiB] [runs]
set -euo pipefail
# A command that fails inside $(timed ...) stops the script instead of giving a time.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-1024}
runs=${3:-5}
zark="$(realpath "$build/cli/zark")"
work="$(realpath -m "$build/bench-big")"
rm -rf "$work"
mkdir -p "$work"
trap 'ZARK_SERVICE_SOCKET="$work/s.sock" "$zark" service stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export ZARK_SERVICE_SOCKET="$work/s.sock"
printf 'benchpw\n' >"$work/pw"
head -c "$((mib * 1048576))" /dev/urandom >"$work/big.bin"
echo "file: $mib MiB of random bytes; nproc $(nproc); load $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
stats() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One timed command; with "sync" its output reaches the disk before the clock stops.
timed() {
  local mode=$1 out=$2 t0 t1
  shift 2
  t0=$(now)
  "$@" >/dev/null
  # shellcheck disable=SC2086 # $out may be a pattern (the container zark names itself)
  [ "$mode" = sync ] && sync $out
  t1=$(now)
  span "$t0" "$t1"
}

one_set() {
  local mode=$1
  shift
  local pin=("$@") zk="" cp_t="" ossl=""
  for run in $(seq 1 "$runs"); do
    rm -f "$work/copy.bin" "$work/big.bin.enc" "$work/big_bin.zf4" "$work"/out/*
    mkdir -p "$work/out"
    cp_t="$cp_t $(timed "$mode" "$work/copy.bin" "${pin[@]}" cp "$work/big.bin" "$work/copy.bin")"
    zk="$zk $(timed "$mode" "$work/out/*" "${pin[@]}" "$zark" encrypt -q --no-progress --password-file "$work/pw" \
      --out "$work/out" "$work/big.bin")"
    ossl="$ossl $(timed "$mode" "$work/big.bin.enc" "${pin[@]}" openssl enc -aes-256-cbc -pbkdf2 -pass \
      file:"$work/pw" -in "$work/big.bin" -out "$work/big.bin.enc")"
  done
  local mz mc mo
  mz=$(tr ' ' '\n' <<<"$zk" | grep . | median)
  mc=$(tr ' ' '\n' <<<"$cp_t" | grep . | median)
  mo=$(tr ' ' '\n' <<<"$ossl" | grep . | median)
  printf '  %-5s zark %s  cp %s  openssl %s  zark/cp %.2f  zark/openssl %.2f\n' "$mode" \
    "$(tr ' ' '\n' <<<"$zk" | grep . | stats)" "$(tr ' ' '\n' <<<"$cp_t" | grep . | stats)" \
    "$(tr ' ' '\n' <<<"$ossl" | grep . | stats)" \
    "$(awk -v a="$mz" -v b="$mc" 'BEGIN { print a / b }')" "$(awk -v a="$mz" -v b="$mo" 'BEGIN { print a / b }')"
}

echo "all cores:"
one_set nosync
one_set sync
echo "taskset -c 0,1:"
one_set nosync taskset -c 0,1
one_set sync taskset -c 0,1
