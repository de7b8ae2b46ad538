#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, CLI, service, fuzz-corpus replay) with ctest.
# Usage: scripts/test.sh [build-dir] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
