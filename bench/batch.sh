#!/usr/bin/env bash
# Wall time of a batch of 20 bitmaps of 12 megapixels: kelvor-convert -j 2 against cjpeg one file after
# another and cjpeg under xargs -P 2, in alternating runs; prints the medians and the ratios.
#
#   bench/batch.sh [RUNS]      (default 5 runs; KELVOR_CONVERT=path picks the binary, default build/)
#
# The bitmaps (gradients with Gaussian noise, made once with ImageMagick) are kept in
# ${BENCH_DATA:-/tmp/kelvor-bench-12mp} for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${KELVOR_CONVERT:-build/kelvor-convert}
runs=${1:-5}
data=${BENCH_DATA:-${TMPDIR:-/tmp}/kelvor-bench-12mp}
count=20
[ -x "$tool" ] || { echo "batch.sh: $tool is not built" >&2; exit 1; }
command -v cjpeg > /dev/null || { echo "batch.sh: cjpeg is missing (libjpeg-turbo-progs)" >&2; exit 1; }

if [ ! -e "$data/.complete" ]; then
    command -v convert > /dev/null || { echo "batch.sh: ImageMagick's convert is missing" >&2; exit 1; }
    echo "making $count bitmaps of 4000 x 3000 in $data (once)..." >&2
    rm -rf "$data"
    mkdir -p "$data"
    # Two pictures of their own; the others are shifted copies, so no two files are alike.
    convert -size 4000x3000 gradient:'#203080-#f0c060' -seed 1 -attenuate 0.4 +noise Gaussian \
        -type TrueColor "BMP3:$data/base0.bmp"
    convert -size 3000x4000 gradient:'#e0f0ff-#402010' -rotate 90 -seed 2 -attenuate 0.6 +noise Gaussian \
        -type TrueColor "BMP3:$data/base1.bmp"
    for i in $(seq 0 $((count - 1))); do
        convert "$data/base$((i % 2)).bmp" -roll "+$((i * 97))+$((i * 61))" -type TrueColor \
            "BMP3:$(printf '%s/p%02d.bmp' "$data" "$i")"
    done
    rm "$data"/base*.bmp
    touch "$data/.complete"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir "$out/k" "$out/s" "$out/x"

# Microseconds of wall time of one command; its output folder is emptied before.
elapsed() {
    local folder=$1
    shift
    rm -f "$folder"/*.jpg
    local start=$EPOCHREALTIME
    "$@"
    local end=$EPOCHREALTIME
    echo $(( ${end/./} - ${start/./} ))
}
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

k=() s=() x=()
for run in $(seq 1 "$runs"); do
    k+=("$(elapsed "$out/k" "$tool" -j 2 -o "$out/k" "$data")")
    s+=("$(elapsed "$out/s" sequential)")
    x+=("$(elapsed "$out/x" parallel_cjpeg)")
    echo "run $run: kelvor-convert -j 2 ${k[-1]} us, cjpeg loop ${s[-1]} us, xargs -P 2 ${x[-1]} us" >&2
done

# The same bytes as cjpeg, or the comparison means nothing.
for f in "$out"/s/*.jpg; do
    cmp -s "$f" "$out/k/${f##*/}" || { echo "batch.sh: ${f##*/} differs from cjpeg's" >&2; exit 1; }
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mk=$(median "${k[@]}")
ms=$(median "${s[@]}")
mx=$(median "${x[@]}")
awk -v k="$mk" -v s="$ms" -v x="$mx" -v n="$count" -v r="$runs" 'BEGIN {
    printf "%d files of 12 megapixels, medians of %d alternating runs\n", n, r
    printf "  kelvor-convert -j 2     %6.3f s\n", k / 1e6
    printf "  cjpeg, one by one       %6.3f s\n", s / 1e6
    printf "  cjpeg, xargs -P 2       %6.3f s\n", x / 1e6
    printf "  ratio to the cjpeg loop %6.3f (target at most 0.45)\n", k / s
    printf "  ratio to xargs -P 2     %6.3f (target at most 0.85)\n", k / x
}'
