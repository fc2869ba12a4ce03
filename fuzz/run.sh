#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one of them for a bounded time on one core.
#   fuzz/run.sh [target] [seconds]      target: bitmap (default) or text; seconds: 900 by default
# New corpus entries and crashes go under fuzz/artifacts/ (not checked in); a finding is kept by copying
# it to fuzz/regressions/<target>/ under a name that says what it broke.
# BUILD_DIR chooses the build folder (default build-fuzz), FUZZ_WORK the place of the working corpus and
# crashes (default fuzz/artifacts).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-bitmap}
seconds=${2:-900}
build=${BUILD_DIR:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVOR_FUZZ=ON -DKELVOR_WINDOW=OFF -DKELVOR_TESTS=OFF -DKELVOR_BENCH=OFF > /dev/null
ninja -C "$build" -j "${JOBS:-2}" "fuzz_$target"

work=${FUZZ_WORK:-fuzz/artifacts}/$target
mkdir -p "$work/corpus" "$work/crashes"

# Limits, from the bounds a conversion must keep:
# - memory: an input is at most max_len bytes and the target encodes pictures of at most 262,144 pixels
#   (rows of at most 1 MB for bigger ones), so no single allocation of a sound reader or encoder comes near
#   64 MB; one that allocates for what a header claims rather than for what the file holds crosses it
#   (-malloc_limit_mb). The whole process, with the sanitizers' quarantine, stays under 2 GB.
# - time: the slowest sound input (a picture one pixel wide and 196,609 rows high) takes about 0.15 s under
#   the sanitizers; 5 s means time spent on something other than the pixels.
case $target in
bitmap) limits=(-max_len=16384 -rss_limit_mb=2048 -malloc_limit_mb=64 -timeout=5) ;;
text) limits=(-max_len=512 -rss_limit_mb=512 -malloc_limit_mb=16 -timeout=2) ;;
*)
    echo "unknown target $target" >&2
    exit 2
    ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
inputs=(fuzz/corpus/$target)
[ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")

# One process on one core: the other core stays free for builds and tests.
exec "$build/fuzz/fuzz_$target" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$work/corpus" "${inputs[@]}"
