#!/usr/bin/env bash
# What --delete-sources costs on large files: kelvor-convert -j 2 over the 20 bitmaps of 12 megapixels
# with and without it, in alternating runs on the same disk, each over a fresh copy of the sources; prints
# the medians and their ratio (target at most 2.0). With it, each source is checksummed by its reading and
# once more before it goes, and each JPEG is read back from the disk after the flush. Beside them, its
# floor: the run without it, then `sync` and a direct (O_DIRECT) read of its JPEGs, the least any deleting
# run must do on that disk (target: the deleting run at most 1.10 times it).
#
#   bench/delete-photos.sh [RUNS]   (default 5; KELVOR_CONVERT=path picks the binary; the copies go below
#                                    ${BENCH_DIR:-/var/tmp}, which should be a real disk)
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${KELVOR_CONVERT:-build/kelvor-convert}
runs=${1:-5}
[ -x "$tool" ] || { echo "delete-photos.sh: $tool is not built" >&2; exit 1; }
. bench/photos-12mp.sh

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/kelvor-delete-photos.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A fresh copy of the sources and an empty output folder, on the disk before anything is timed.
fresh_copy() {
    rm -rf "$work/src" "$work/out"
    cp -r "$data" "$work/src"
    mkdir "$work/out"
    sync
}

# Seconds of one run over a fresh copy of the sources; the copy and its flush are not timed.
timed() {
    fresh_copy
    local start end
    start=$(date +%s.%N)
    "$tool" -j 2 -o "$work/out" "$@" "$work/src" 2> /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# Seconds of the floor: a run that keeps its sources, `sync`, and each JPEG read past the page cache.
floor() {
    fresh_copy
    local start end
    start=$(date +%s.%N)
    "$tool" -j 2 -o "$work/out" "$work/src" 2> /dev/null
    sync
    for jpeg in "$work/out"/*.jpg; do
        dd if="$jpeg" of=/dev/null bs=1M iflag=direct status=none
    done
    end=$(date +%s.%N)
    # And the sources' removal alone, which the floor leaves out (on a disk mounted with discard it costs).
    rm -rf "$work/src"
    local removed
    removed=$(date +%s.%N)
    awk -v a="$start" -v b="$end" -v c="$removed" 'BEGIN { print b - a, c - b }'
}

keep=()
delete=()
floors=()
removals=()
for run in $(seq 1 "$runs"); do
    keep+=("$(timed)")
    delete+=("$(timed --delete-sources)")
    [ -z "$(ls "$work/src")" ] || { echo "delete-photos.sh: sources were left" >&2; exit 1; }
    read -r f r <<< "$(floor)"
    floors+=("$f")
    removals+=("$r")
    echo "run $run: without ${keep[-1]} s, with ${delete[-1]} s, floor $f s, removal of the sources $r s" >&2
done
k=$(median "${keep[@]}")
d=$(median "${delete[@]}")
f=$(median "${floors[@]}")
r=$(median "${removals[@]}")
printf '%d files of 12 megapixels: without --delete-sources %.2f s, with it %.2f s, ratio %.2f (target at most 2.0)\n' \
    "$count" "$k" "$d" "$(awk -v a="$d" -v b="$k" 'BEGIN { print a / b }')"
printf 'its floor (the run without it, sync, a direct read of the JPEGs) %.2f s: with it %.2f x the floor (target at most 1.10)\n' \
    "$f" "$(awk -v a="$d" -v b="$f" 'BEGIN { print a / b }')"
printf 'the removal of the sources alone (rm, after the floor) %.2f s: with it %.2f x the floor and the removal\n' \
    "$r" "$(awk -v a="$d" -v b="$f" -v c="$r" 'BEGIN { print a / (b + c) }')"
