#!/usr/bin/env bash
# Wall time of a batch of 20 bitmaps of 12 megapixels: kelvor-convert -j 2 against cjpeg one file after
# another and cjpeg under xargs -P 2, in alternating runs; prints the medians and the ratios. Measure on
# an otherwise idle machine: on a busy one only the processor times compare.
#
#   bench/batch.sh [RUNS]      (default 5 runs; KELVOR_CONVERT=path picks the binary, default build/)
#
# The bitmaps (gradients with Gaussian noise, made once with ImageMagick) are kept in
# ${BENCH_DATA:-/tmp/kelvor-bench-12mp} for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${KELVOR_CONVERT:-build/kelvor-convert}
runs=${1:-5}
[ -x "$tool" ] || { echo "batch.sh: $tool is not built" >&2; exit 1; }
command -v cjpeg > /dev/null || { echo "batch.sh: cjpeg is missing (libjpeg-turbo-progs)" >&2; exit 1; }

. bench/photos-12mp.sh

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir "$out/k" "$out/s" "$out/x"

sequential() {
    local f name
    for f in "$data"/*.bmp; do
        name=${f##*/}
        cjpeg -dct float -quality 100 -baseline -outfile "$out/s/${name%.bmp}.jpg" "$f"
    done
}
parallel_cjpeg() {
    printf '%s\0' "$data"/*.bmp | xargs -0 -n 1 -P 2 sh -c \
        'n=${1##*/}; exec cjpeg -dct float -quality 100 -baseline -outfile "$0/${n%.bmp}.jpg" "$1"' "$out/x"
}

kw=() kc=() sw=() sc=() xw=() xc=()
for run in $(seq 1 "$runs"); do
    read -r w c < <(measure "$out/k" "$tool" -j 2 -o "$out/k" "$data"); kw+=("$w"); kc+=("$c")
    read -r w c < <(measure "$out/s" sequential); sw+=("$w"); sc+=("$c")
    read -r w c < <(measure "$out/x" parallel_cjpeg); xw+=("$w"); xc+=("$c")
    echo "run $run (wall s / processor s): kelvor-convert -j 2 ${kw[-1]} / ${kc[-1]}," \
        "cjpeg loop ${sw[-1]} / ${sc[-1]}, xargs -P 2 ${xw[-1]} / ${xc[-1]}" >&2
done

# The same bytes as cjpeg, or the comparison means nothing.
for f in "$out"/s/*.jpg; do
    cmp -s "$f" "$out/k/${f##*/}" || { echo "batch.sh: ${f##*/} differs from cjpeg's" >&2; exit 1; }
done

awk -v kw="$(median "${kw[@]}")" -v sw="$(median "${sw[@]}")" -v xw="$(median "${xw[@]}")" \
    -v kc="$(median "${kc[@]}")" -v sc="$(median "${sc[@]}")" -v xc="$(median "${xc[@]}")" \
    -v n="$count" -v r="$runs" 'BEGIN {
    printf "%d files of 12 megapixels, medians of %d alternating runs     wall    processor\n", n, r
    printf "  kelvor-convert -j 2                                 %7.3f s  %7.3f s\n", kw, kc
    printf "  cjpeg, one by one                                   %7.3f s  %7.3f s\n", sw, sc
    printf "  cjpeg, xargs -P 2                                   %7.3f s  %7.3f s\n", xw, xc
    printf "  wall ratio to the cjpeg loop  %.3f (target at most 0.45)\n", kw / sw
    printf "  wall ratio to xargs -P 2      %.3f (target at most 0.85)\n", kw / xw
    printf "  processor time ratio to cjpeg %.3f\n", kc / sc
}'
