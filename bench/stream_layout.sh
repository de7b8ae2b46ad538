#!/usr/bin/env bash
# The stream layout beside its peers, whole command against whole command, page cache as it
# comes: `zark encrypt --layout stream --threads T` beside `pigz -6 -p T` at T = 1, 2 and all
# cores (and T = 2 under `taskset -c 0,1`), interleaved A/B `runs` times; then the restore,
# `zark decrypt` beside `libdeflate-gzip -d` of the same corpus, on all cores and under
# `taskset -c 0,1`. Prints medians with min-max, the ratio zark/peer of the medians (below 1:
# zark is faster), the output sizes beside gzip -6 and the peak memory (max RSS) of each
# command.
# Usage: bench/stream_layout.sh [build-dir] [corpus-MiB] [runs]
# Environment: BASE_ZARK=path adds another build's zark to every pass, interleaved with the
# others (a before/after in one sitting); RESTORE_ONLY=1 skips the timed encrypt passes (one
# untimed encrypt at all cores makes the container).
set -euo pipefail
. "$(dirname "$0")/lib/corpus.sh"
cd "$(dirname "$0")/.."
build=${1:-build}
corpus_mib=${2:-128}
runs=${3:-5}
zark="$(realpath "$build/cli/zark")"
work="$(realpath -m "$build/bench-stream")"
rm -rf "$work"
mkdir -p "$work"
trap 'ZARK_SERVICE_SOCKET="$work/s.sock" "$zark" service stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export ZARK_SERVICE_SOCKET="$work/s.sock"
printf 'benchpw\n' >"$work/pw"
cores=$(nproc)

make_text_corpus "$work/corpus.txt" "$corpus_mib"
gzip -6 -c "$work/corpus.txt" >"$work/gzip6.gz"
gz_size=$(stat -c %s "$work/gzip6.gz")

# Runs a command, appends "seconds max-RSS-KiB" to the file named first.
timed() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/t.txt" "$@"
  cat "$work/t.txt" >>"$out"
}
# "median (min-max) s, RSS KiB" of a file of "seconds rss" lines.
summary() {
  sort -n "$1" | awk '{ t[NR] = $1; m = $2 > m ? $2 : m } END {
    med = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%.3f s (%.3f-%.3f), max RSS %d KiB", med, t[1], t[NR], m }'
}
median() { sort -n "$1" | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }

echo "nproc ${cores}; corpus ${corpus_mib} MiB; ${runs} runs each; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "gzip -6: ${gz_size} bytes"

base_zark=${BASE_ZARK:+$(realpath "$BASE_ZARK")}
encrypt_pass() {  # label, threads, prefix command...
  local label=$1 t=$2 bs=
  shift 2
  rm -f "$work/z.txt" "$work/p.txt" "$work/b.txt"
  for _ in $(seq 1 "$runs"); do
    if [ -n "$base_zark" ]; then
      rm -f "$work/corpus_txt.zf4"
      timed "$work/b.txt" "$@" "$base_zark" encrypt -q --no-progress --layout stream --threads "$t" \
        --password-file "$work/pw" "$work/corpus.txt"
      bs=$(stat -c %s "$work/corpus_txt.zf4")
    fi
    rm -f "$work/corpus_txt.zf4"
    timed "$work/z.txt" "$@" "$zark" encrypt -q --no-progress --layout stream --threads "$t" \
      --password-file "$work/pw" "$work/corpus.txt"
    timed "$work/p.txt" "$@" sh -c 'pigz -6 -p "$1" -c "$2" >"$3"' sh "$t" "$work/corpus.txt" "$work/pigz.gz"
  done
  local zs ps
  zs=$(stat -c %s "$work/corpus_txt.zf4")
  ps=$(stat -c %s "$work/pigz.gz")
  echo "== encrypt, ${label}"
  echo "  zark:    $(summary "$work/z.txt"), ${zs} bytes ($(awk -v a="$zs" -v b="$gz_size" 'BEGIN { printf "%+.3f %%", (a / b - 1) * 100 }') vs gzip -6)"
  echo "  pigz -6: $(summary "$work/p.txt"), ${ps} bytes ($(awk -v a="$ps" -v b="$gz_size" 'BEGIN { printf "%+.3f %%", (a / b - 1) * 100 }') vs gzip -6)"
  [ -z "$base_zark" ] || echo "  base zark: $(summary "$work/b.txt"), ${bs} bytes ($(awk -v a="$bs" -v b="$gz_size" 'BEGIN { printf "%+.3f %%", (a / b - 1) * 100 }') vs gzip -6)"
  echo "  time ratio zark/pigz: $(awk -v a="$(median "$work/z.txt")" -v b="$(median "$work/p.txt")" 'BEGIN { printf "%.2f", a / b }')"
  [ -z "$base_zark" ] || echo "  time ratio base zark/pigz: $(awk -v a="$(median "$work/b.txt")" -v b="$(median "$work/p.txt")" 'BEGIN { printf "%.2f", a / b }')"
}

if [ "${RESTORE_ONLY:-0}" = 1 ]; then
  "$zark" encrypt -q --no-progress --layout stream --threads "$cores" --password-file "$work/pw" "$work/corpus.txt"
  pigz -6 -p "$cores" -c "$work/corpus.txt" >"$work/pigz.gz"
else
  encrypt_pass "1 thread" 1
  encrypt_pass "2 threads" 2
  encrypt_pass "${cores} threads (all cores)" "$cores"
  encrypt_pass "2 threads under taskset -c 0,1" 2 taskset -c 0,1
fi

# Restore: the container of the last pass beside libdeflate-gzip -d of pigz's file.
mkdir -p "$work/out"
restore_pass() {  # label, prefix command...
  local label=$1
  shift
  rm -f "$work/z.txt" "$work/p.txt" "$work/b.txt"
  for _ in $(seq 1 "$runs"); do
    rm -f "$work/out/corpus.txt"
    timed "$work/z.txt" "$@" "$zark" decrypt -q --no-progress --password-file "$work/pw" --out "$work/out" \
      "$work/corpus_txt.zf4"
    cmp -s "$work/out/corpus.txt" "$work/corpus.txt" || echo "  RESTORED FILE DIFFERS"
    if [ -n "$base_zark" ]; then
      rm -f "$work/out/corpus.txt"
      timed "$work/b.txt" "$@" "$base_zark" decrypt -q --no-progress --password-file "$work/pw" \
        --out "$work/out" "$work/corpus_txt.zf4"
    fi
    timed "$work/p.txt" "$@" sh -c 'libdeflate-gzip -d -c "$1" >"$2"' sh "$work/pigz.gz" "$work/plain.txt"
  done
  echo "== restore (decrypt), ${label}"
  echo "  zark:               $(summary "$work/z.txt")"
  [ -z "$base_zark" ] || echo "  base zark:          $(summary "$work/b.txt")"
  echo "  libdeflate-gzip -d: $(summary "$work/p.txt")"
  echo "  time ratio zark/libdeflate: $(awk -v a="$(median "$work/z.txt")" -v b="$(median "$work/p.txt")" 'BEGIN { printf "%.2f", a / b }')"
  [ -z "$base_zark" ] || echo "  time ratio base zark/libdeflate: $(awk -v a="$(median "$work/b.txt")" -v b="$(median "$work/p.txt")" 'BEGIN { printf "%.2f", a / b }')"
}
restore_pass "all cores"
restore_pass "under taskset -c 0,1" taskset -c 0,1
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
