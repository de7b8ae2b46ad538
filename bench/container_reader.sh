#!/usr/bin/env bash
# Times the container reader beside its peers in one run and prints the figures:
#   1. restoring one big chunked container (default 1 GiB, page cache warm) beside cp of the
#      container, alternating, `runs` times (default 3; the disk's write-back varies a lot on a
#      shared machine), then the median ratio; peak memory of zark decrypt
#   2. restoring a compressible corpus (default 256 MiB) of the stream layout beside gzip -d
#      of the same corpus
# Usage: bench/container_reader.sh [build-dir] [big-MiB] [corpus-MiB] [runs]
set -euo pipefail
. "$(dirname "$0")/lib/corpus.sh"
cd "$(dirname "$0")/.."
build=${1:-build}
big_mib=${2:-1024}
corpus_mib=${3:-256}
runs=${4:-3}
zark="$build/cli/zark"
work="$(realpath -m "$build/bench-reader")"
rm -rf "$work"
mkdir -p "$work"
trap 'ZARK_SERVICE_SOCKET="$work/s.sock" "$zark" service stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export ZARK_SERVICE_SOCKET="$work/s.sock"
printf 'benchpw\n' >"$work/pw"

now() { date +%s.%N; }
rate() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f MiB/s", b / 1048576 / t }'; }
span() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

echo "== chunked layout, ${big_mib} MiB container, beside cp"
head -c $((big_mib * 1048576)) /dev/urandom >"$work/big.bin"
"$zark" encrypt -q --no-progress --password-file "$work/pw" "$work/big.bin"
rm -f "$work/big.bin"
cat "$work/big_bin.zf4" >/dev/null
bytes=$((big_mib * 1048576))
ratios=""
for run in $(seq 1 "$runs"); do
  t0=$(now); cp "$work/big_bin.zf4" "$work/copy.zf4"; sync "$work/copy.zf4"; t1=$(now)
  cp_t=$(span $t0 $t1)
  rm -f "$work/copy.zf4"
  rm -rf "$work/out"
  t0=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$zark" decrypt -q --no-progress --password-file "$work/pw" --out "$work/out" "$work/big_bin.zf4"
  sync "$work/out/big.bin"; t1=$(now)
  zk_t=$(span $t0 $t1)
  rss=$(awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
  ratio=$(awk -v a="$cp_t" -v b="$zk_t" 'BEGIN { printf "%.2f", a / b }')
  ratios="$ratios $ratio"
  echo "run $run cp:     $(rate $bytes $cp_t) (${cp_t}s)"
  echo "run $run zark:   $(rate $bytes $zk_t) (${zk_t}s), ratio to cp $ratio, max RSS ${rss} KiB"
done
echo "median ratio to cp over $runs runs: $(echo $ratios | tr ' ' '\n' | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')"
rm -rf "$work/big_bin.zf4" "$work/out"

echo "== stream layout, ${corpus_mib} MiB compressible corpus, beside gzip -d"
make_text_corpus "$work/corpus.txt" "$corpus_mib"
gzip -6 -c "$work/corpus.txt" >"$work/corpus.gz"
"$zark" encrypt -q --no-progress --layout stream --password-file "$work/pw" "$work/corpus.txt"
rm -f "$work/corpus.txt"
cat "$work/corpus.gz" "$work/corpus_txt.zf4" >/dev/null
t0=$(now); gzip -d -c "$work/corpus.gz" >"$work/gunzipped.txt"; t1=$(now)
gz_t=$(span $t0 $t1)
rm -f "$work/gunzipped.txt"
t0=$(now)
/usr/bin/time -v -o "$work/time.txt" "$zark" decrypt -q --no-progress --password-file "$work/pw" --out "$work/out" "$work/corpus_txt.zf4"
t1=$(now)
st_t=$(span $t0 $t1)
rss=$(awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
bytes=$((corpus_mib * 1048576))
echo "gzip -d:       $(rate $bytes $gz_t) (${gz_t}s)"
echo "zark decrypt:  $(rate $bytes $st_t) (${st_t}s), ratio to gzip -d $(awk -v a="$gz_t" -v b="$st_t" 'BEGIN { printf "%.2f", a / b }'), max RSS ${rss} KiB"
