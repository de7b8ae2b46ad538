#!/usr/bin/env bash
# Times the container writer beside its peers in one run and prints the figures:
#   1. one big file (default 1 GiB, page cache warm), chunked layout, beside cp; peak memory
#   2. a compressible corpus (default 256 MiB), stream layout, beside gzip -6
#   3. a folder of small files (default 20000), beside tar cf
# Usage: bench/container_writer.sh [build-dir] [big-MiB] [corpus-MiB] [files]
set -euo pipefail
. "$(dirname "$0")/lib/corpus.sh"
cd "$(dirname "$0")/.."
build=${1:-build}
big_mib=${2:-1024}
corpus_mib=${3:-256}
files=${4:-20000}
zark="$build/cli/zark"
work="$(realpath -m "$build/bench-writer")"
rm -rf "$work"
mkdir -p "$work"
trap 'ZARK_SERVICE_SOCKET="$work/s.sock" "$zark" service stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export ZARK_SERVICE_SOCKET="$work/s.sock"
printf 'benchpw\n' >"$work/pw"

now() { date +%s.%N; }
rate() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f MiB/s", b / 1048576 / t }'; }

echo "== chunked layout, ${big_mib} MiB file, beside cp"
head -c $((big_mib * 1048576)) /dev/urandom >"$work/big.bin"
cat "$work/big.bin" >/dev/null
t0=$(now); cp "$work/big.bin" "$work/copy.bin"; sync "$work/copy.bin"; t1=$(now)
cp_t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
rm -f "$work/copy.bin"
t0=$(now)
/usr/bin/time -v -o "$work/time.txt" "$zark" encrypt -q --no-progress --password-file "$work/pw" "$work/big.bin"
sync "$work/big_bin.zf4"; t1=$(now)
zk_t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
rss=$(awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
bytes=$((big_mib * 1048576))
echo "cp:            $(rate $bytes $cp_t) (${cp_t}s)"
echo "zark chunked:  $(rate $bytes $zk_t) (${zk_t}s), ratio to cp $(awk -v a="$cp_t" -v b="$zk_t" 'BEGIN { printf "%.2f", a / b }'), max RSS ${rss} KiB"
rm -f "$work/big.bin" "$work/big_bin.zf4"

echo "== stream layout, ${corpus_mib} MiB compressible corpus, beside gzip -6"
make_text_corpus "$work/corpus.txt" "$corpus_mib"
cat "$work/corpus.txt" >/dev/null
t0=$(now); gzip -6 -c "$work/corpus.txt" >"$work/corpus.gz"; t1=$(now)
gz_t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
t0=$(now); "$zark" encrypt -q --no-progress --layout stream --password-file "$work/pw" "$work/corpus.txt"; t1=$(now)
st_t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
bytes=$((corpus_mib * 1048576))
gz_size=$(stat -c %s "$work/corpus.gz"); st_size=$(stat -c %s "$work/corpus_txt.zf4")
echo "gzip -6:       $(rate $bytes $gz_t) (${gz_t}s), ${gz_size} bytes"
echo "zark stream:   $(rate $bytes $st_t) (${st_t}s), ${st_size} bytes; speed ratio $(awk -v a="$gz_t" -v b="$st_t" 'BEGIN { printf "%.2f", a / b }'), size ratio $(awk -v a="$gz_size" -v b="$st_size" 'BEGIN { printf "%.4f", b / a }')"
rm -f "$work/corpus.txt" "$work/corpus.gz" "$work/corpus_txt.zf4"

echo "== ${files} small files, beside tar cf"
mkdir -p "$work/many"
python3 - "$work/many" "$files" <<'PY'
import os, random, sys
random.seed(2)
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    sub = os.path.join(d, 'd%03d' % (i % 100))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, 'f%05d.txt' % i), 'wb') as f:
        f.write(os.urandom(random.randint(100, 4000)))
PY
t0=$(now); tar cf "$work/many.tar" -C "$work" many; t1=$(now)
tar_t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
t0=$(now); "$zark" encrypt -q --no-progress --password-file "$work/pw" "$work/many"; t1=$(now)
many_t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
echo "tar cf:        $(awk -v n="$files" -v t="$tar_t" 'BEGIN { printf "%.0f files/s", n / t }') (${tar_t}s)"
echo "zark chunked:  $(awk -v n="$files" -v t="$many_t" 'BEGIN { printf "%.0f files/s", n / t }') (${many_t}s)"
