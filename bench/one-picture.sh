#!/usr/bin/env bash
# Wall time of one picture encoded on one thread and on several (the band encoder), in alternating runs:
# a photo of 12 megapixels and one of 100 (10,000 x 10,000, tiled from the 12-megapixel photo with
# shifts, made once beside it). Prints the medians of each and the ratio of the medians to the one pass
# (targets with 8 threads on 8 cores: at most 0.40 at 12 MP and 0.22 at 100 MP, and never more than with
# fewer threads), and fails when the JPEGs differ. Measure on an otherwise idle machine; the load is
# printed beside the figures.
#
# OPTIMIZE=1 makes tables for each picture (--optimize; target with 8 threads on 8 cores for the
# 100-megapixel photo: at most 0.35).
#
# COMMAND=1 times kelvor-convert -j N itself instead of the bare encoder: the run's pool counts the
# machine's load and gives a picture fewer threads where other processes take the processors.
#
# BUSY=1 measures the run on a busy machine instead: as many processes as processors spin beside it while
# kelvor-convert converts the 12-megapixel photo with its default -j and with -j 1 (target: the default at
# most 1.15 times -j 1).
#
#   bench/one-picture.sh [RUNS] [QUALITY]     (default 5 runs at quality 100; BUILD picks the build folder,
#                                              THREADS the counts, default 2, 4 and the processors)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
runs=${1:-5}
quality=${2:-100}
processors=$(nproc)
read -r -a threads <<< "${THREADS:-$(printf '%s\n' 2 4 "$processors" | sort -nu | tr '\n' ' ')}"
ninja -C "$build" kelvor-encode-threads kelvor-convert > /dev/null
tool=$build/bench/kelvor-encode-threads
# The tool's band height (0: its own choice) and its switch for tables made for the picture.
coding=()
[ "${OPTIMIZE:-0}" = 1 ] && coding=(0 optimize)
. bench/photos-12mp.sh

large=$data/large-100mp.bmp
if [ ! -e "$large" ]; then
    echo "making a bitmap of 10000 x 10000 in $large (once)..." >&2
    python3 - "$data/p00.bmp" "$large.part" <<'PY'
import struct, sys
src = open(sys.argv[1], 'rb').read()
off, w, h = struct.unpack_from('<I', src, 10)[0], *struct.unpack_from('<ii', src, 18)
stride = (w * 3 + 3) & ~3
W = H = 10000
with open(sys.argv[2], 'wb') as out:
    size = W * 3 * H
    out.write(b'BM' + struct.pack('<IHHI', 54 + size, 0, 0, 54))
    out.write(struct.pack('<IiiHHIIiiII', 40, W, H, 1, 24, 0, size, 2835, 2835, 0, 0))
    for y in range(H):
        row = src[off + stride * (y % h): off + stride * (y % h) + w * 3]
        shift = (y // h) * 1237 % w * 3
        out.write((row * 4)[shift:shift + W * 3])
PY
    mv "$large.part" "$large"
fi

out=$(mktemp -d)
spinners=()
stop_spinners() { [ ${#spinners[@]} -eq 0 ] || kill "${spinners[@]}" 2> /dev/null || true; }
trap 'stop_spinners; rm -rf "$out"' EXIT
echo "load before: $(cut -d' ' -f1-4 /proc/loadavg) on $processors processors" >&2

if [ "${BUSY:-0}" = 1 ]; then
    for _ in $(seq 1 "$processors"); do
        sh -c 'while :; do :; done' &
        spinners+=($!)
    done
    sleep 1
    dw=() ow=()
    for run in $(seq 1 "$runs"); do
        read -r w c < <(measure "$out" "$build/kelvor-convert" -q "$quality" -o "$out" "$data/p00.bmp"); dw+=("$w")
        read -r w c < <(measure "$out" "$build/kelvor-convert" -j 1 -q "$quality" -o "$out" "$data/p00.bmp"); ow+=("$w")
        echo "busy run $run (wall s): default -j ${dw[-1]}, -j 1 ${ow[-1]}" >&2
    done
    awk -v d="$(median "${dw[@]}")" -v o="$(median "${ow[@]}")" -v r="$runs" -v n="$processors" 'BEGIN {
        printf "p00.bmp beside %d spinning processes, medians of %d alternating runs: default -j %.3f s, -j 1 %.3f s\n", n, r, d, o
        printf "  wall ratio %.3f (target at most 1.15)\n", d / o
    }'
    exit 0
fi

# One encoding of the picture on THREADS threads into the file DEST: by the bare encoder, or by the
# command, which names its JPEG after the picture.
encode() {
    local picture=$1 t=$2 dest=$3
    if [ "${COMMAND:-0}" = 1 ]; then
        local options=(-j "$t" -q "$quality" -o "$out/command")
        [ "${OPTIMIZE:-0}" = 1 ] && options+=(--optimize)
        mkdir -p "$out/command"
        "$build/kelvor-convert" "${options[@]}" "$picture" 2> /dev/null
        local name=${picture##*/}
        mv "$out/command/${name%.*}.jpg" "$dest"
    else
        "$tool" "$picture" "$quality" "$t" "$dest" "${coding[@]}"
    fi
}

for picture in "$data/p00.bmp" "$large"; do
    declare -A wall=() cpu=()
    for run in $(seq 1 "$runs"); do
        line="${picture##*/} run $run (wall s / processor s):"
        for t in 1 "${threads[@]}"; do
            read -r w c < <(measure "$out" encode "$picture" "$t" "$out/$t.jpg")
            wall[$t]+="$w " cpu[$t]+="$c "
            line+=" $t: $w / $c"
        done
        echo "$line" >&2
    done
    # measure empties the folder before each run: encode each once more to compare their bytes.
    encode "$picture" 1 "$out/one.jpg"
    printf '%s at quality %d, medians of %d alternating runs, load %s     wall    processor  ratio\n' \
        "${picture##*/}" "$quality" "$runs" "$(cut -d' ' -f1 /proc/loadavg)"
    # shellcheck disable=SC2086
    one=$(median ${wall[1]})
    for t in 1 "${threads[@]}"; do
        encode "$picture" "$t" "$out/all.jpg"
        cmp -s "$out/one.jpg" "$out/all.jpg" || { echo "one-picture.sh: the JPEGs of ${picture##*/} differ on $t threads" >&2; exit 1; }
        # shellcheck disable=SC2086
        awk -v t="$t" -v w="$(median ${wall[$t]})" -v c="$(median ${cpu[$t]})" -v o="$one" \
            'BEGIN { printf "  %2d thread(s)                                %7.3f s  %7.3f s  %.3f\n", t, w, c, w / o }'
    done
    unset wall cpu
done
echo "targets on $processors processors: at most 0.40 for the 12-megapixel photo and 0.22 for the 100-megapixel one on 8 threads"
