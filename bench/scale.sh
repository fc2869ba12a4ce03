#!/usr/bin/env bash
# Time and memory in proportion to the number of files: kelvor-convert -j 2 over SMALL and BIG bitmaps of
# 16 x 16 pixels handed over through `--files-from - -0`, and `--dry-run` of the same lists.
# Targets: the BIG run takes at most 1.2 times BIG/SMALL times the SMALL run, and so does the BIG dry run;
# peak memory grows by at most 400 bytes per listed source (the peaks' difference over the sources'
# difference, so that the program's constant part cancels out).
# The mode "jobs" times SMALL files with -j 1 and with -j ${JOBS:-nproc}, in ${RUNS:-11} pairs run one after
# the other, and gives the medians and the median of the pairs' ratios, with nproc and the load before and
# after (target with 8 jobs on 8 cores: at most 0.5 of -j 1).
# The mode "delete" measures a run with --delete-sources the same way, over hard links to the bitmaps made
# afresh for each run (the links go; the bitmaps stay for the next run).
#
#   bench/scale.sh [BUILD_FOLDER] [SMALL] [BIG] [MODE...]   (default build, 25000, 1000000, run dry;
#                                                    modes run, dry, delete; KELVOR_CONVERT=path picks the
#                                                    binary, default BUILD_FOLDER's)
#
# The bitmaps are made once and kept in ${KELVOR_SCALE_DATA:-/tmp/kelvor-scale} (about 4 GB on ext4 for a
# million); the JPEGs go to ${KELVOR_SCALE_OUT:-/dev/shm}, where a million of them are removed in seconds, and
# are removed after each run, before the next starts.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
small=${2:-25000}
big=${3:-1000000}
modes=("${@:4}")
[ ${#modes[@]} -gt 0 ] || modes=(run dry)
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
    /usr/bin/time -f '%e %M' -o "$data/time" "$tool" -o "$out" -j "${jobs_now:-2}" -0 --files-from - "$@" < "$list" \
        > /dev/null 2> "$data/err" || { cat "$data/err" >&2; exit 1; }
    cat "$data/time"
    rm -rf "$out"
}

# The same over hard links to COUNT's bitmaps, which the run deletes: the list is of the links.
measure_deleting() {
    local count=$1 links result
    links=$(mktemp -d "$data/links.XXXXXX")
    cp -al "$data/$count" "$links/"
    find "$links" -name '*.bmp' -print0 > "$data/list-links"
    result=$(measure "$data/list-links" --delete-sources)
    rm -rf "$links" "$data/list-links"
    echo "$result"
}

list_of "$small" > /dev/null
[ "${modes[*]}" = jobs ] || list_of "$big" > /dev/null
# The small runs take a few seconds, which the machine's other work easily stretches: the median of three.
median_of_three() {
    local a b c
    read -r a <<< "$("$@")"
    read -r b <<< "$("$@")"
    read -r c <<< "$("$@")"
    printf '%s\n%s\n%s\n' "$a" "$b" "$c" | sort -n -k1,1 | sed -n 2p
}

# One row of the table: time and peak of SMALL and BIG, their ratio against its limit, bytes per source.
row() {
    local name=$1 ss sk bs bk
    shift
    read -r ss sk <<< "$(median_of_three "$@" "$small")"
    read -r bs bk <<< "$("$@" "$big")"
    awk -v name="$name" -v small="$small" -v big="$big" -v ss="$ss" -v bs="$bs" -v sk="$sk" -v bk="$bk" 'BEGIN {
        scale = big / small
        perSource = (bk - sk) * 1024 / (big - small)
        printf "%-8s %10.2f %10.2f %8.2f %8.2f %10d %10d %14.0f %s\n", name, ss, bs, bs / ss, 1.2 * scale, sk, bk,
            perSource, (bs / ss <= 1.2 * scale ? "" : "time OVER ") (perSource <= 400 ? "met" : "NOT met")
    }'
}
measure_listed() { measure "$(list_of "$2")" ${1:+"$1"}; }
measure_run() { measure_listed "" "$1"; }
measure_dry() { measure_listed --dry-run "$1"; }

# SMALL files on -j 1 and on JOBS jobs, RUNS pairs.
jobs_row() {
    local many=${JOBS:-$(nproc)} runs=${RUNS:-11} one=() all=() ratios=() run a b before
    before=$(cut -d' ' -f1 /proc/loadavg)
    for ((run = 0; run < runs; run++)); do
        a=$(jobs_now=1 measure "$(list_of "$small")" | cut -d' ' -f1)
        b=$(jobs_now=$many measure "$(list_of "$small")" | cut -d' ' -f1)
        one+=("$a")
        all+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b / a }')")
    done
    awk -v o="$(median "${one[@]}")" -v a="$(median "${all[@]}")" -v r="$(median "${ratios[@]}")" -v n="$small" \
        -v j="$many" -v runs="$runs" -v cores="$(nproc)" -v before="$before" \
        -v after="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
        printf "%d files of 16 x 16, %d pairs, nproc %d, load %s to %s: -j 1 %.2f s, -j %d %.2f s (medians), ratio %.3f, median of the pairs %.3f (target 0.5)\n", n, runs, cores, before, after, o, j, a, a / o, r
    }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
if [ "${modes[*]}" = jobs ]; then
    jobs_row
    exit 0
fi

printf '%-8s %10s %10s %8s %8s %10s %10s %14s %s\n' "" "$small s" "$big s" ratio limit "$small KB" "$big KB" \
    bytes/source "(memory target 400 bytes/source)"
for mode in "${modes[@]}"; do
    case $mode in
    run) row run measure_run ;;
    dry) row "dry run" measure_dry ;;
    delete) row deleting measure_deleting ;;
    *) echo "scale.sh: unknown mode $mode (run, dry, delete)" >&2; exit 2 ;;
    esac
done
