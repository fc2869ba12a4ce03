#!/usr/bin/env bash
# Wall time of one picture encoded on one thread and on every core (the band encoder), in alternating
# runs: a photo of 12 megapixels and one of 100 (10,000 x 10,000, tiled from the 12-megapixel photo with
# shifts, made once beside it). Prints the medians of each and the ratio of the medians (targets at most
# 0.70 at 12 MP and 0.62 at 100 MP on a 2-core machine), and fails when the two JPEGs differ. Measure on an
# otherwise idle machine.
#
#   bench/one-picture.sh [RUNS] [QUALITY]     (default 5 runs at quality 100; BUILD picks the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
runs=${1:-5}
quality=${2:-100}
threads=${THREADS:-2}
ninja -C "$build" kelvor-encode-threads > /dev/null
tool=$build/bench/kelvor-encode-threads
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
trap 'rm -rf "$out"' EXIT

for picture in "$data/p00.bmp" "$large"; do
    ow=() oc=() aw=() ac=()
    for run in $(seq 1 "$runs"); do
        read -r w c < <(measure "$out" "$tool" "$picture" "$quality" 1 "$out/one.jpg"); ow+=("$w"); oc+=("$c")
        read -r w c < <(measure "$out" "$tool" "$picture" "$quality" "$threads" "$out/all.jpg"); aw+=("$w"); ac+=("$c")
        echo "${picture##*/} run $run (wall s / processor s): one thread ${ow[-1]} / ${oc[-1]}, $threads threads ${aw[-1]} / ${ac[-1]}" >&2
    done
    # measure empties the folder before each run: encode both once more to compare their bytes.
    "$tool" "$picture" "$quality" 1 "$out/one.jpg"
    "$tool" "$picture" "$quality" "$threads" "$out/all.jpg"
    cmp -s "$out/one.jpg" "$out/all.jpg" || { echo "one-picture.sh: the JPEGs of ${picture##*/} differ" >&2; exit 1; }
    awk -v ow="$(median "${ow[@]}")" -v aw="$(median "${aw[@]}")" -v oc="$(median "${oc[@]}")" \
        -v ac="$(median "${ac[@]}")" -v p="${picture##*/}" -v r="$runs" -v t="$threads" -v q="$quality" 'BEGIN {
        printf "%s at quality %d, medians of %d alternating runs     wall    processor\n", p, q, r
        printf "  one thread                                   %7.3f s  %7.3f s\n", ow, oc
        printf "  %d threads                                    %7.3f s  %7.3f s\n", t, aw, ac
        printf "  wall ratio %.3f\n", aw / ow
    }'
done
echo "targets: at most 0.70 for the 12-megapixel photo, at most 0.62 for the 100-megapixel one"
