#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (with --sanitize: under ASan and UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "$@"

dir=build
[ "${1:-}" = "--sanitize" ] && dir=build-sanitize
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300
# The Debian package and `cmake --install` hold every file they should (the plain build only).
if [ "$dir" = build ]; then
    bash scripts/check-package.sh "$dir"
fi
