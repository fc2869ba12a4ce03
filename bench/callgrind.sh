#!/usr/bin/env bash
# Instructions of one whole conversion process (valgrind --tool=callgrind) and its peak memory
# (/usr/bin/time -v), for the 12-megapixel photos at quality 100 and 85, beside cjpeg on the same file and
# libjpeg alone on the same pixels in memory. Usage: bench/callgrind.sh [BUILD_FOLDER]
set -euo pipefail

build=${1:-build}
ninja -C "$build" kelvor-convert-one kelvor-encode-reference kelvor-bench-data >/dev/null
# The batch command is what a user runs; the one-file program stands in where it is not built.
batch=no
if ninja -C "$build" kelvor-convert >/dev/null 2>&1 && [[ -x $build/kelvor-convert ]]; then
    batch=yes
fi
data=${KELVOR_BENCH_DATA:-$build/bench-data}
mapfile -t photos < <("$build/bench/kelvor-bench-data" "$data")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sets `ours` to the command that converts photo $1 into folder $2 at quality $3.
ours_for() {
    if [[ $batch == yes ]]; then
        ours=("$build/kelvor-convert" -q "$3" -o "$2" "$1")
    else
        ours=("$build/bench/kelvor-convert-one" "$1" "$2" "$3")
    fi
}

# Total instructions of a command, every thread and the loader included.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" >/dev/null 2>"$work/valgrind.log"
    awk '/^(summary|totals):/ { print $2; exit }' "$work/callgrind.out"
}

# Peak resident memory of a command, in bytes.
peak_bytes() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 * 1024 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

ours_for PHOTO OUT Q
echo "ours: ${ours[*]}"
printf '%-8s %4s %12s %12s %7s %12s %7s %10s %10s %4s\n' file q ours cjpeg ours/cj libjpeg ours/lj peak limit ok
for photo in "${photos[@]}"; do
    name=$(basename "$photo" .bmp)
    for quality in 100 85; do
        mkdir -p "$work/out"
        ours_for "$photo" "$work/out" "$quality"
        mine=$(instructions "${ours[@]}")
        cjpeg=$(instructions cjpeg -dct float -quality "$quality" -baseline -outfile "$work/cjpeg.jpg" "$photo")
        reference=- ratio_reference=-
        if [[ $name == photo24 ]]; then
            reference=$(instructions "$build/bench/kelvor-encode-reference" "$photo" "$quality" "$work/ref.jpg")
            ratio_reference=$(ratio "$mine" "$reference")
            cmp -s "$work/ref.jpg" "$work/out/$name.jpg" || { echo "$name $quality: streams differ" >&2; exit 1; }
        fi
        peak=$(peak_bytes "${ours[@]}")
        jpeg_size=$(stat -c %s "$work/out/$name.jpg")
        limit=$(($(stat -c %s "$photo") + jpeg_size + 16 * 1024 * 1024))
        ok=yes
        ((peak <= limit)) || ok=NO
        printf '%-8s %4s %12s %12s %7s %12s %7s %10s %10s %4s\n' "$name" "$quality" "$mine" "$cjpeg" \
            "$(ratio "$mine" "$cjpeg")" "$reference" "$ratio_reference" "$peak" "$limit" "$ok"
    done
done
