#!/usr/bin/env bash
# Replays every corpus and regression input through the libFuzzer targets built with clang: clang's
# sanitizers catch faults that GCC's miss (a memcpy from a null pointer, for one). Fuzzes nothing new.
#   fuzz/replay-clang.sh          (BUILD_DIR chooses the build folder, default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVOR_FUZZ=ON -DKELVOR_WINDOW=OFF -DKELVOR_TESTS=OFF -DKELVOR_BENCH=OFF > /dev/null
ninja -C "$build" fuzz_bitmap fuzz_text

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in bitmap text; do
    inputs=(fuzz/corpus/$target)
    [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
    # -runs=0: run what is there once, then stop; the limits are those of fuzz/run.sh.
    log="$build/replay-$target.log"
    if ! "$build/fuzz/fuzz_$target" -runs=0 -rss_limit_mb=2048 -timeout=5 "${inputs[@]}" > "$log" 2>&1; then
        cat "$log" >&2
        echo "replay of $target failed" >&2
        exit 1
    fi
    echo "replay of $target: $(grep -m1 '^Done' "$log")"
done
