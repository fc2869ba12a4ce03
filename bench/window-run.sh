#!/usr/bin/env bash
# Wall time of the window's run over 20 bitmaps of 12 megapixels with as many jobs as processors, against
# the same run with one job, in alternating runs; prints the medians and the ratio (target at most 0.6 on
# a 2-core machine). Measure on an otherwise idle machine.
#
#   bench/window-run.sh [RUNS]      (default 5 runs; KELVOR_WINDOW_RUN=path picks the binary)
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${KELVOR_WINDOW_RUN:-build/bench/kelvor-window-run}
runs=${1:-5}
jobs=$(nproc)
[ -x "$tool" ] || { echo "window-run.sh: $tool is not built" >&2; exit 1; }
. bench/photos-12mp.sh

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir "$out/one" "$out/all"

ow=() oc=() aw=() ac=()
for run in $(seq 1 "$runs"); do
    read -r w c < <(measure "$out/one" "$tool" 1 "$out/one" "$data"/*.bmp); ow+=("$w"); oc+=("$c")
    read -r w c < <(measure "$out/all" "$tool" "$jobs" "$out/all" "$data"/*.bmp); aw+=("$w"); ac+=("$c")
    echo "run $run (wall s / processor s): one job ${ow[-1]} / ${oc[-1]}, $jobs jobs ${aw[-1]} / ${ac[-1]}" >&2
done

# The same bytes either way, or the comparison means nothing.
for f in "$out"/one/*.jpg; do
    cmp -s "$f" "$out/all/${f##*/}" || { echo "window-run.sh: ${f##*/} differs between the runs" >&2; exit 1; }
done
[ "$(ls "$out/all" | wc -l)" -eq "$count" ] || { echo "window-run.sh: not every JPEG was written" >&2; exit 1; }

awk -v ow="$(median "${ow[@]}")" -v aw="$(median "${aw[@]}")" -v oc="$(median "${oc[@]}")" \
    -v ac="$(median "${ac[@]}")" -v n="$count" -v r="$runs" -v j="$jobs" 'BEGIN {
    printf "the window'"'"'s run of %d files of 12 megapixels, medians of %d alternating runs   wall    processor\n", n, r
    printf "  one job                                              %7.3f s  %7.3f s\n", ow, oc
    printf "  %d jobs                                               %7.3f s  %7.3f s\n", j, aw, ac
    printf "  wall ratio %.3f (target at most 0.6)\n", aw / ow
}'
