#!/usr/bin/env bash
# Configures and builds the project into build/ (or build-sanitize/ with --sanitize).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The plain build treats warnings as errors, so none creeps in. The sanitizer build leaves them warnings:
# GCC's analyses then see the instrumented code, where they are known to warn falsely.
dir=build
flags=(-DKELVOR_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
    dir=build-sanitize
    flags=(-DKELVOR_SANITIZE=ON -DKELVOR_BENCH=OFF)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" > /dev/null
cmake --build "$dir"
