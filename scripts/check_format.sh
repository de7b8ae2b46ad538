#!/usr/bin/env bash
# Fails when a C or C++ file that git tracks does not match .clang-format; prints each such
# file and the command that formats it. Usage: scripts/check_format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is not installed" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format: %s does not match .clang-format\n' "${bad[@]}" >&2
  echo "format: run  clang-format -i ${bad[*]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files match .clang-format"
