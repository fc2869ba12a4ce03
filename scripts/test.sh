#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (with --sanitize: under ASan and UBSan; with
# --tsan: the engine's tests under ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "$@"

# ThreadSanitizer over the engine's tests, one process each. A kernel that lays out memory where this
# compiler's ThreadSanitizer cannot run is said in one line, and passes.
if [ "${1:-}" = "--tsan" ]; then
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    for tests in build-tsan/tests/test_{platform,jpeg,bitmap,conversion}; do
        if ! probe=$("$tests" --gtest_list_tests 2>&1 > /dev/null); then
            if grep -q "unexpected memory mapping" <<< "$probe"; then
                echo "tsan: skipped, ThreadSanitizer cannot map its memory under this kernel"
                exit 0
            fi
            echo "$probe" >&2
            exit 1
        fi
        "$tests" --gtest_brief=1
    done
    exit 0
fi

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
