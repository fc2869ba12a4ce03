#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one of them for a bounded time on one core.
#   fuzz/run.sh [target] [seconds]      target: bitmap (default) or text; seconds: 900 by default
# New corpus entries and crashes go under fuzz/artifacts/ (not checked in); a finding is kept by copying
# it to fuzz/regressions/<target>/ under a name that says what it broke.
# BUILD_DIR chooses the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-bitmap}
seconds=${2:-900}
build=${BUILD_DIR:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVOR_FUZZ=ON -DKELVOR_WINDOW=OFF -DKELVOR_TESTS=OFF -DKELVOR_BENCH=OFF > /dev/null
ninja -C "$build" -j "${JOBS:-2}" "fuzz_$target"

work=fuzz/artifacts/$target
mkdir -p "$work/corpus" "$work/crashes"

# Limits, from the bounds a conversion must keep:
# - memory: inputs are at most max_len bytes and an encoded picture is at most 4 megapixels (the target
#   skips bigger ones), so the file, its pixels and the encoder's rows stay far below 1 GiB; a reader that
#   allocates for what a header claims instead of what the file holds crosses it. A single allocation above
#   the limit counts too (malloc_limit_mb follows rss_limit_mb).
# - time: a picture of 4 megapixels decodes and encodes in well under a second even under the sanitizers;
#   an input that takes 10 s spends time on something other than its pixels.
case $target in
bitmap) limits=(-max_len=16384 -rss_limit_mb=1024 -timeout=10) ;;
text) limits=(-max_len=512 -rss_limit_mb=256 -timeout=2) ;;
*) echo "unknown target $target" >&2; exit 2 ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
seeds=(fuzz/corpus/$target)
[ -d "fuzz/regressions/$target" ] && seeds+=("fuzz/regressions/$target")

# One process on one core: the other core stays free for builds and tests.
exec "$build/fuzz/fuzz_$target" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$work/corpus" "${seeds[@]}"
