#!/usr/bin/env bash
# Times `zark protect` beside `gpg -z0` (symmetric, passphrase from a file) and
# `zark protect -z` beside `gzip -6` on one file, whole commands, page cache as it comes.
# The runs interleave (zark, peer, zark, peer, ...) and the medians are printed with their
# min-max and the ratio zark/peer, at all cores and under `taskset -c 0,1`.
# The input is text-like (man pages, headers and licence texts repeated to the size), so
# that -z has something to compress. Then, one run each: `protect -z` at 1, 2, 4, 8 and all
# threads (ZARK_THREADS) with its peak RSS, and the second pass on its own (plain `protect` of a
# file of the packed archive's size: what ciphering the finished archive costs).
# Usage: bench/protect.sh [build-dir] [MiB] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-256}
runs=${3:-5}
zark="$(realpath "$build/cli/zark")"
work="$(realpath -m "$build/bench-protect")"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bytes=$((mib * 1048576))

# The corpus: whatever text the machine has, repeated until it is large enough.
{
  find /usr/share/common-licenses /usr/include -type f -size -512k 2>/dev/null | sort | head -4000 | xargs cat 2>/dev/null
  find /usr/share/man -name '*.gz' 2>/dev/null | sort | head -2000 | xargs zcat 2>/dev/null
} >"$work/seed.txt" || true  # head ends the listings early
while [ "$(stat -c %s "$work/seed.txt")" -lt "$bytes" ]; do cat "$work/seed.txt" "$work/seed.txt" >"$work/seed2.txt"; mv "$work/seed2.txt" "$work/seed.txt"; done
head -c "$bytes" "$work/seed.txt" >"$work/input.txt"
rm -f "$work/seed.txt"
printf 'correct horse battery staple\n' >"$work/pw"

now() { date +%s.%N; }
# Each runner removes its old output first (outside the clock) and times one command.
run_zark() { rm -f "$work/input_txt.zf4"; local a b; a=$(now); "$@" "$zark" protect --no-progress -y --password-file "$work/pw" "$work/input.txt"; b=$(now); echo "$a $b"; }
run_zarkz() { rm -f "$work/input_txt.zf4"; local a b; a=$(now); "$@" "$zark" protect --no-progress -y -z --password-file "$work/pw" "$work/input.txt"; b=$(now); echo "$a $b"; }
run_gpg() {
  rm -f "$work/input.txt.gpg"; local a b; a=$(now)
  "$@" gpg --homedir "$work/gnupg" --batch --pinentry-mode loopback --passphrase-file "$work/pw" -z0 -c \
    -o "$work/input.txt.gpg" "$work/input.txt" 2>/dev/null
  b=$(now); echo "$a $b"
}
run_gzip() { rm -f "$work/input.txt.gz"; local a b; a=$(now); "$@" gzip -6 -k -c "$work/input.txt" >"$work/input.txt.gz"; b=$(now); echo "$a $b"; }
mkdir -p -m 700 "$work/gnupg"

stats() { # seconds... -> "median (min-max)"
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}
pair() { # label, zark runner, peer runner, prefix...
  local label=$1 za=$2 pe=$3; shift 3
  local zs=() ps=() t
  for _ in $(seq "$runs"); do
    t=$($za "$@"); zs+=("$(awk -v x="$t" 'BEGIN { split(x, p, " "); print p[2] - p[1] }')")
    t=$($pe "$@"); ps+=("$(awk -v x="$t" 'BEGIN { split(x, p, " "); print p[2] - p[1] }')")
  done
  read -r zm zlo zhi <<<"$(stats "${zs[@]}")"
  read -r pm plo phi <<<"$(stats "${ps[@]}")"
  awk -v l="$label" -v zm="$zm" -v zlo="$zlo" -v zhi="$zhi" -v pm="$pm" -v plo="$plo" -v phi="$phi" \
    'BEGIN { printf "%-34s zark %7.3f s (%.3f-%.3f)  peer %7.3f s (%.3f-%.3f)  zark/peer %.2f\n", l, zm, zlo, zhi, pm, plo, phi, zm / pm }'
}

echo "== ${mib} MiB text file, $runs interleaved runs, nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
pair "protect / gpg -z0 (all cores)" run_zark run_gpg env
pair "protect / gpg -z0 (taskset 0,1)" run_zark run_gpg taskset -c 0,1
pair "protect -z / gzip -6 (all cores)" run_zarkz run_gzip env
pair "protect -z / gzip -6 (taskset 0,1)" run_zarkz run_gzip taskset -c 0,1
echo "   sizes: zf4 -z $(stat -c %s "$work/input_txt.zf4"), gz $(stat -c %s "$work/input.txt.gz"), load after $(cut -d' ' -f1-3 /proc/loadavg)"

rss() { # label, env... -> wall time and peak RSS of one protect -z
  local label=$1; shift
  rm -f "$work/input_txt.zf4"
  /usr/bin/time -f "%e %M" -o "$work/rss" env "$@" "$zark" protect --no-progress -y -z --password-file "$work/pw" "$work/input.txt"
  read -r t m <"$work/rss"
  printf '   protect -z %-12s %7.3f s  peak RSS %6.1f MiB\n' "$label" "$t" "$(awk -v k="$m" 'BEGIN { print k / 1024 }')"
}
if [ -x /usr/bin/time ]; then
  for t in 1 2 4 8; do rss "threads $t" ZARK_THREADS=$t; done
  rss "all cores" -u ZARK_THREADS
fi
packed=$(stat -c %s "$work/input_txt.zf4")
head -c "$packed" "$work/input.txt" >"$work/second.txt"
rm -f "$work/second_txt.zf4"
a=$(now); "$zark" protect --no-progress -y --password-file "$work/pw" "$work/second.txt"; b=$(now)
awk -v a="$a" -v b="$b" -v n="$packed" 'BEGIN { printf "   second pass alone: protect of %d bytes %.3f s\n", n, b - a }'
