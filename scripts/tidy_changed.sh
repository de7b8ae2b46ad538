#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) on the C++ sources a change touches: the files
# added or modified since the base commit (and new files git does not track yet), as
# compiled in the build folder given.
# Usage: scripts/tidy_changed.sh BUILD_DIR [BASE]
#   BASE defaults to $ZK_TIDY_BASE, else the merge base with origin/main or main, else (on
#   main itself) the parent of the last commit. Without a base to compare with (a clone of
#   one commit), it says so and passes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/tidy_changed.sh BUILD_DIR [BASE]}
base=${2:-${ZK_TIDY_BASE:-}}

if ! command -v clang-tidy >/dev/null; then
  echo "tidy: clang-tidy is not installed; skipped"
  exit 0
fi
if [ -z "$base" ]; then
  for ref in origin/main main; do
    if git rev-parse -q --verify "$ref^{commit}" >/dev/null &&
       candidate=$(git merge-base HEAD "$ref" 2>/dev/null) &&
       [ "$candidate" != "$(git rev-parse HEAD)" ]; then
      base=$candidate
      break
    fi
  done
fi
# On main itself (as CI runs): the files of the last commit (a merge's whole branch).
if [ -z "$base" ] && git rev-parse -q --verify "HEAD~1^{commit}" >/dev/null; then
  base=$(git rev-parse HEAD~1)
fi
if [ -z "$base" ] || ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "tidy: no base commit to compare with; skipped"
  exit 0
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 1
fi

sources=('src/*.cpp' 'cli/*.cpp' 'service/*.cpp' 'stub/*.cpp' 'tools/*.cpp')
mapfile -t files < <({ git diff --name-only --diff-filter=AM "$base" -- "${sources[@]}";
                       git ls-files --others --exclude-standard -- "${sources[@]}"; } | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no C++ source changed since $(git rev-parse --short "$base")"
  exit 0
fi
# Only what this build compiles can be checked with its flags; the Windows-only sources are
# not in a POSIX build's database (and the other way round).
mapfile -t compiled < <(python3 - "$build/compile_commands.json" "${files[@]}" <<'PY'
import json, os, sys
with open(sys.argv[1]) as f:
    known = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(f)}
for name in sys.argv[2:]:
    if os.path.realpath(name) in known:
        print(name)
PY
)
if [ ${#compiled[@]} -lt ${#files[@]} ]; then
  echo "tidy: $((${#files[@]} - ${#compiled[@]})) changed file(s) not compiled in $build; not checked"
fi
files=("${compiled[@]}")
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no changed C++ source is compiled in $build"
  exit 0
fi
echo "tidy: ${#files[@]} file(s) changed since $(git rev-parse --short "$base")"
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; } ||
  { echo "tidy: clang-tidy found the problems above" >&2; exit 1; }
echo "tidy: clean"
