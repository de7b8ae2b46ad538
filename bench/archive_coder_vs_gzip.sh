#!/usr/bin/env bash
# Times the archive coder beside gzip -6 / gzip -d on one text corpus and prints the sizes side
# by side. The corpus (about 32 MiB) is built from text found on this machine: the license
# texts, man pages and C/C++ headers.
# Usage: bench/archive_coder_vs_gzip.sh [build dir] [corpus size in MiB]
set -euo pipefail
build=${1:-build}
mib=${2:-32}
bench="$build/bench/bench_archive_coder"
[ -x "$bench" ] || { echo "build $bench first (ninja -C $build bench_archive_coder)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zk-coder-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus.txt"
limit=$((mib * 1024 * 1024))
{
  cat /usr/share/common-licenses/* 2>/dev/null || true
  find /usr/share/man -name '*.gz' -type f 2>/dev/null | sort | head -n 4000 | xargs -r zcat 2>/dev/null || true
  find /usr/include -type f \( -name '*.h' -o -name '*.hpp' \) 2>/dev/null | sort | xargs -r cat 2>/dev/null || true
} | head -c "$limit" >"$corpus"
size=$(stat -c %s "$corpus")
echo "corpus: $size bytes"

now() { date +%s.%N; }
mbps() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f", b / 1048576 / t }'; }
best_of() {  # best wall time of 3 runs of "$@"
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(now); "$@"; t1=$(now)
    best=$(awk -v a="$best" -v b="$(awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}')" 'BEGIN{ if (a=="" || b<a) print b; else print a }')
  done
  echo "$best"
}
tc=$(best_of sh -c "gzip -6 -c '$corpus' >'$work/c.gz'")
td=$(best_of sh -c "gzip -d -c '$work/c.gz' >'$work/c.out'")
cmp -s "$corpus" "$work/c.out" || { echo "gzip round trip failed" >&2; exit 1; }
gz=$(stat -c %s "$work/c.gz")

echo
echo "gzip -6 / gzip -d (whole program, best of 3):"
echo "  compressed $gz bytes ($(awk -v a="$gz" -v b="$size" 'BEGIN{printf "%.2f%%", 100*a/b}') of input)"
echo "  compress   $(mbps "$size" "$tc") MiB/s"
echo "  decompress $(mbps "$size" "$td") MiB/s"
echo
echo "archive coder (Google Benchmark, in memory):"
ZK_BENCH_CORPUS="$corpus" ZK_BENCH_GZIP_SIZE="$gz" "$bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_counters_tabular=true
