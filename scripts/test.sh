#!/usr/bin/env bash
# Runs the whole test suite (building what changed first).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HALVANE_BUILD_DIR:-$root/build}"
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
