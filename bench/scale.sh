#!/usr/bin/env bash
# Time and memory in proportion to the number of files: kelvor-convert -j 2 over SMALL and BIG bitmaps of
# 16 x 16 pixels handed over through `--files-from - -0`, and `--dry-run` of the same lists.
# Targets: the BIG run takes at most 1.2 times BIG/SMALL times the SMALL run, and so does the BIG dry run;
# peak memory grows by at most 400 bytes per listed source (the peaks' difference over the sources'
# difference, so that the program's constant part cancels out).
#
#   bench/scale.sh [BUILD_FOLDER] [SMALL] [BIG]     (default build, 25000, 1000000; KELVOR_CONVERT=path
#                                                    picks the binary, default BUILD_FOLDER's)
#
# The bitmaps are made once and kept in ${KELVOR_SCALE_DATA:-/tmp/kelvor-scale} (about 4 GB on ext4 for a
# million); the JPEGs go to ${KELVOR_SCALE_OUT:-/dev/shm}, where a million of them are removed in seconds, and
# are removed after each run, before the next starts.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
small=${2:-25000}
big=${3:-1000000}
ninja -C "$build" kelvor-convert kelvor-small-files > /dev/null
tool=${KELVOR_CONVERT:-$build/kelvor-convert}
data=${KELVOR_SCALE_DATA:-${TMPDIR:-/tmp}/kelvor-scale}
mkdir -p "$data"

# The list of COUNT bitmaps, NUL-separated, made once.
list_of() {
    local count=$1
    if [ ! -s "$data/list-$count" ]; then
        "$build/bench/kelvor-small-files" "$data/$count" "$count"
        find "$data/$count" -name '*.bmp' -print0 > "$data/list-$count"
    fi
    echo "$data/list-$count"
}

# Wall seconds and peak resident kilobytes of one run over a list.
measure() {
    local list=$1
    shift
    local out
    out=$(mktemp -d "${KELVOR_SCALE_OUT:-/dev/shm}/kelvor-scale-out.XXXXXX")
    /usr/bin/time -f '%e %M' -o "$data/time" "$tool" -o "$out" -j 2 -0 --files-from - "$@" < "$list" \
        > /dev/null 2> "$data/err" || { cat "$data/err" >&2; exit 1; }
    cat "$data/time"
    rm -rf "$out"
}

small_list=$(list_of "$small")
big_list=$(list_of "$big")
# The small runs take a few seconds, which the machine's other work easily stretches: the median of three.
median_of_three() {
    local a b c
    read -r a <<< "$("$@")"
    read -r b <<< "$("$@")"
    read -r c <<< "$("$@")"
    printf '%s\n%s\n%s\n' "$a" "$b" "$c" | sort -n -k1,1 | sed -n 2p
}

read -r run_small_s run_small_kb <<< "$(median_of_three measure "$small_list")"
read -r run_big_s run_big_kb <<< "$(measure "$big_list")"
read -r dry_small_s dry_small_kb <<< "$(median_of_three measure "$small_list" --dry-run)"
read -r dry_big_s dry_big_kb <<< "$(measure "$big_list" --dry-run)"

awk -v small="$small" -v big="$big" \
    -v rs="$run_small_s" -v rb="$run_big_s" -v rks="$run_small_kb" -v rkb="$run_big_kb" \
    -v ds="$dry_small_s" -v db="$dry_big_s" -v dks="$dry_small_kb" -v dkb="$dry_big_kb" 'BEGIN {
    scale = big / small
    printf "%-8s %10s %10s %8s %8s %10s %10s %14s\n", "", small " s", big " s", "ratio", "limit", small " KB", big " KB", "bytes/source"
    printf "%-8s %10.2f %10.2f %8.2f %8.2f %10d %10d %14.0f\n", "run", rs, rb, rb / rs, 1.2 * scale, rks, rkb, (rkb - rks) * 1024 / (big - small)
    printf "%-8s %10.2f %10.2f %8.2f %8.2f %10d %10d %14.0f\n", "dry run", ds, db, db / ds, 1.2 * scale, dks, dkb, (dkb - dks) * 1024 / (big - small)
    ok = rb / rs <= 1.2 * scale && db / ds <= 1.2 * scale
    printf "time %s; memory target 400 bytes/source: run %s, dry run %s\n", ok ? "within the targets" : "OVER a target",
        (rkb - rks) * 1024 / (big - small) <= 400 ? "met" : "NOT met", (dkb - dks) * 1024 / (big - small) <= 400 ? "met" : "NOT met"
}'
