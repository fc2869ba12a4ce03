#!/usr/bin/env bash
# Peak resident memory (GNU time's maximum RSS) of kelvor-convert, one process per conversion, for 1-, 4-,
# 8-, 16-, 24- and 32-bit pictures: a 12-megapixel photo-like picture, a 100-megapixel one and a file of a
# few bytes that claims 65,500 x 65,500 pixels (black but for its first bytes), each on one thread and on
# every core (one file with -j N is encoded in bands on N threads); then whole batches with -j N.
# Target: at most 32 MB per conversion on one thread, N x 32 MB on N threads, at most N x 32 MB plus a small
# constant with -j N. Last, the 100-megapixel pictures with --optimize on every core, whose bands count and
# code in constant memory: at most 32 MB (one pass keeps the picture's blocks, so -j 1 is not bounded), the
# largest of three runs, since a busy machine gives a picture fewer threads and so less memory. The load is
# printed beside the figures.
#
#   bench/memory.sh [BUILD_FOLDER]   (the pictures are kept in ${KELVOR_MEMORY_DATA:-/tmp/kelvor-memory-data})
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
ninja -C "$build" kelvor-convert kelvor-memory-data > /dev/null
data=${KELVOR_MEMORY_DATA:-${TMPDIR:-/tmp}/kelvor-memory-data}
mapfile -t pictures < <("$build/bench/kelvor-memory-data" "$data")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
limit_kb=$((32 * 1024))

# Peak resident memory of a command in kilobytes.
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -n 1; }

threads=$(nproc)
worst=0
worst_threads=0
printf '%-22s %12s %10s %4s %14s %4s\n' picture bytes peak_KB ok "peak_KB -j $threads" ok
for picture in "${pictures[@]}"; do
    rm -f "$out"/*.jpg
    kb=$(peak_kb "$build/kelvor-convert" -j 1 -o "$out" "$picture")
    ok=yes
    ((kb <= limit_kb)) || ok=NO
    ((kb > worst)) && worst=$kb
    rm -f "$out"/*.jpg
    kb_threads=$(peak_kb "$build/kelvor-convert" -j "$threads" -o "$out" "$picture")
    ok_threads=yes
    ((kb_threads <= threads * limit_kb)) || ok_threads=NO
    ((kb_threads > worst_threads)) && worst_threads=$kb_threads
    printf '%-22s %12s %10s %4s %14s %4s\n' "$(basename "$picture")" "$(stat -c %s "$picture")" "$kb" "$ok" \
        "$kb_threads" "$ok_threads"
done
echo "worst single conversion: $worst KB on one thread (target $limit_kb KB)," \
    "$worst_threads KB on $threads threads (target $((threads * limit_kb)) KB)"

# Batches: every picture of a kind at once, with -j N; the limit is N x 32 MB plus 8 MB for the process.
for kind in photo12mp large100mp; do
    for jobs in 2 4; do
        rm -f "$out"/*.jpg
        kb=$(peak_kb "$build/kelvor-convert" -j "$jobs" -o "$out" "$data"/"$kind"-*.bmp)
        batch_limit=$((jobs * limit_kb + 8 * 1024))
        ok=yes
        ((kb <= batch_limit)) || ok=NO
        printf '%-22s %12s %10s %4s\n' "$kind x6 -j $jobs" "-" "$kb" "$ok (limit $batch_limit KB)"
    done
done

# Tables made for each picture, on every core.
echo "load $(cut -d' ' -f1-3 /proc/loadavg) on $threads processors"
for picture in "$data"/large100mp-*.bmp; do
    kb=0
    for _ in 1 2 3; do
        rm -f "$out"/*.jpg
        run_kb=$(peak_kb "$build/kelvor-convert" --optimize -j "$threads" -o "$out" "$picture")
        if ((run_kb > kb)); then kb=$run_kb; fi
    done
    ok=yes
    ((kb <= limit_kb)) || ok=NO
    printf '%-22s %12s %10s %4s\n' "$(basename "$picture") --optimize -j $threads" "-" "$kb" "$ok (limit $limit_kb KB)"
done
