#!/usr/bin/env bash
# What --delete-sources costs on many small files: kelvor-convert over 10,000 bitmaps of 16 x 16 with and
# without it, in alternating runs on the same disk; prints the medians, their ratio (target at most 2),
# and the deletion's own cost (the difference) beside its floor, the time `sync; find SRC -delete` takes
# for the same sources (target at most 1.5 times the floor).
#
#   bench/delete-sources.sh [RUNS] [FILES]   (defaults 5 and 10000; KELVOR_CONVERT=path picks the binary)
#
# The folders go below ${BENCH_DIR:-/var/tmp}, which should be a real disk: on tmpfs a flush costs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${KELVOR_CONVERT:-build/kelvor-convert}
runs=${1:-5}
files=${2:-10000}
[ -x "$tool" ] || { echo "delete-sources.sh: $tool is not built" >&2; exit 1; }
command -v convert > /dev/null || { echo "delete-sources.sh: ImageMagick's convert is missing" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/kelvor-delete-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
convert -size 16x16 gradient:'#203080-#f0c060' -type TrueColor "BMP3:$work/one.bmp"
mkdir "$work/master"
for i in $(seq 1 "$files"); do cp "$work/one.bmp" "$work/master/f$i.bmp"; done
sync

# Seconds of one run over a fresh copy of the sources; the copy and its flush are not timed.
timed() {
    rm -rf "$work/src" "$work/out"
    cp -r "$work/master" "$work/src"
    mkdir "$work/out"
    sync
    local start end
    start=$(date +%s.%N)
    "$tool" -o "$work/out" "$@" "$work/src" 2> /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# Seconds that flushing and removing a fresh copy of the sources takes by itself: the floor of any safe
# deletion (a file system mounted with "discard" trims each removed file's blocks at once).
removal() {
    rm -rf "$work/src"
    cp -r "$work/master" "$work/src"
    sync
    local start end
    start=$(date +%s.%N)
    sync
    find "$work/src" -type f -delete
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

keep=()
delete=()
remove=()
for _ in $(seq 1 "$runs"); do
    keep+=("$(timed)")
    delete+=("$(timed --delete-sources)")
    [ -z "$(ls -A "$work/src")" ] || { echo "delete-sources.sh: sources were left" >&2; exit 1; }
    remove+=("$(removal)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
k=$(median "${keep[@]}")
d=$(median "${delete[@]}")
r=$(median "${remove[@]}")
printf '%d files: without --delete-sources %.2f s, with it %.2f s, ratio %.2f (target at most 2)\n' \
    "$files" "$k" "$d" "$(awk -v a="$d" -v b="$k" 'BEGIN { print a / b }')"
printf '  the deletion costs %.2f s; sync; find -delete of the same sources alone takes %.2f s: %.2f times its floor (target at most 1.5)\n' \
    "$(awk -v a="$d" -v b="$k" 'BEGIN { print a - b }')" "$r" "$(awk -v a="$d" -v b="$k" -v f="$r" 'BEGIN { print (a - b) / f }')"
