#!/usr/bin/env bash
# Wall time of a batch of 20 bitmaps of 12 megapixels: kelvor-convert -j 2 against cjpeg one file after
# another and cjpeg under xargs -P 2, in alternating runs; prints the medians and the ratios. Measure on
# an otherwise idle machine: on a busy one only the processor times compare.
#
# JOBS=N (default 2) sets the jobs of kelvor-convert and of xargs; kelvor-convert -j 1 is timed beside
# them (target with 8 jobs on 8 cores: -j 8 at most 0.18 of -j 1).
#
#   bench/batch.sh [RUNS]      (default 5 runs; KELVOR_CONVERT=path picks the binary, default build/)
#
# The bitmaps (gradients with Gaussian noise, made once with ImageMagick) are kept in
# ${BENCH_DATA:-/tmp/kelvor-bench-12mp} for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${KELVOR_CONVERT:-build/kelvor-convert}
runs=${1:-5}
jobs=${JOBS:-2}
[ -x "$tool" ] || { echo "batch.sh: $tool is not built" >&2; exit 1; }
command -v cjpeg > /dev/null || { echo "batch.sh: cjpeg is missing (libjpeg-turbo-progs)" >&2; exit 1; }

. bench/photos-12mp.sh

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir "$out/k" "$out/s" "$out/x" "$out/1"

sequential() {
    local f name
    for f in "$data"/p[0-9][0-9].bmp; do
        name=${f##*/}
        cjpeg -dct float -quality 100 -baseline -outfile "$out/s/${name%.bmp}.jpg" "$f"
    done
}
parallel_cjpeg() {
    printf '%s\0' "$data"/p[0-9][0-9].bmp | xargs -0 -n 1 -P "$jobs" sh -c \
        'n=${1##*/}; exec cjpeg -dct float -quality 100 -baseline -outfile "$0/${n%.bmp}.jpg" "$1"' "$out/x"
}

kw=() kc=() sw=() sc=() xw=() xc=() ow=() oc=()
echo "load before: $(cut -d' ' -f1-4 /proc/loadavg) on $(nproc) processors" >&2
for run in $(seq 1 "$runs"); do
    read -r w c < <(measure "$out/k" "$tool" -j "$jobs" -o "$out/k" "$data"/p[0-9][0-9].bmp); kw+=("$w"); kc+=("$c")
    read -r w c < <(measure "$out/1" "$tool" -j 1 -o "$out/1" "$data"/p[0-9][0-9].bmp); ow+=("$w"); oc+=("$c")
    read -r w c < <(measure "$out/s" sequential); sw+=("$w"); sc+=("$c")
    read -r w c < <(measure "$out/x" parallel_cjpeg); xw+=("$w"); xc+=("$c")
    echo "run $run (wall s / processor s): kelvor-convert -j $jobs ${kw[-1]} / ${kc[-1]}," \
        "-j 1 ${ow[-1]} / ${oc[-1]}, cjpeg loop ${sw[-1]} / ${sc[-1]}, xargs -P 2 ${xw[-1]} / ${xc[-1]}" >&2
done

# The same bytes as cjpeg, or the comparison means nothing.
for f in "$out"/s/*.jpg; do
    cmp -s "$f" "$out/k/${f##*/}" || { echo "batch.sh: ${f##*/} differs from cjpeg's" >&2; exit 1; }
done

awk -v kw="$(median "${kw[@]}")" -v sw="$(median "${sw[@]}")" -v xw="$(median "${xw[@]}")" \
    -v kc="$(median "${kc[@]}")" -v sc="$(median "${sc[@]}")" -v xc="$(median "${xc[@]}")" \
    -v ow="$(median "${ow[@]}")" -v oc="$(median "${oc[@]}")" -v j="$jobs" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    -v n="$count" -v r="$runs" 'BEGIN {
    printf "%d files of 12 megapixels, medians of %d alternating runs, load %s     wall    processor\n", n, r, load
    printf "  kelvor-convert -j %-3d                               %7.3f s  %7.3f s\n", j, kw, kc
    printf "  kelvor-convert -j 1                                 %7.3f s  %7.3f s\n", ow, oc
    printf "  cjpeg, one by one                                   %7.3f s  %7.3f s\n", sw, sc
    printf "  cjpeg, xargs -P %-3d                                 %7.3f s  %7.3f s\n", j, xw, xc
    printf "  wall ratio to -j 1            %.3f (target at most 0.18 with 8 jobs)\n", kw / ow
    printf "  wall ratio to the cjpeg loop  %.3f (target at most 0.45)\n", kw / sw
    printf "  wall ratio to xargs -P %-3d    %.3f (target at most 0.85)\n", j, kw / xw
    printf "  processor time ratio to cjpeg %.3f\n", kc / sc
}'
