#!/usr/bin/env bash
# Configures and builds the project into build/ (or build-sanitize/ with --sanitize; with --tsan, the
# engine's tests under ThreadSanitizer into build-tsan/; with --window, the window program alone into build/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The plain build treats warnings as errors, so none creeps in. The sanitizer build leaves them warnings:
# GCC's analyses then see the instrumented code, where they are known to warn falsely.
dir=build
flags=(-DKELVOR_WERROR=ON)
targets=()
if [ "${1:-}" = "--sanitize" ]; then
    dir=build-sanitize
    flags=(-DKELVOR_SANITIZE=ON -DKELVOR_BENCH=OFF)
elif [ "${1:-}" = "--tsan" ]; then
    # The threads are the engine's: its tests, run in one process each, without Qt.
    dir=build-tsan
    flags=(-DKELVOR_TSAN=ON -DKELVOR_BENCH=OFF -DKELVOR_WINDOW=OFF)
    targets=(--target test_platform test_jpeg test_bitmap test_conversion)
elif [ "${1:-}" = "--window" ]; then
    # The same tree as the tests', so that a later test run builds only what is missing.
    targets=(--target kelvor)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" > /dev/null
cmake --build "$dir" "${targets[@]}"
