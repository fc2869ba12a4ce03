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
    # Power cuts: crash states of deleting and overwriting runs on ext4, xfs and btrfs, replayed and checked
    # (a few minutes; it says in one line why it is skipped where FUSE, loop devices or root are missing).
    python=/usr/bin/python3
    [ -x "$python" ] || python=python3
    "$python" tests/powercut/powercut.py --tool "$dir/kelvor-convert"
fi
