# Sourced by the benchmarks of a batch: the 20 bitmaps of 12 megapixels in $data (made once with
# ImageMagick: gradients with Gaussian noise, kept in ${BENCH_DATA:-/tmp/kelvor-bench-12mp} for later
# runs), and the helpers that time a command and take a median.
data=${BENCH_DATA:-${TMPDIR:-/tmp}/kelvor-bench-12mp}
count=20

if [ ! -e "$data/.complete" ]; then
    command -v convert > /dev/null || { echo "${0##*/}: ImageMagick's convert is missing" >&2; exit 1; }
    echo "making $count bitmaps of 4000 x 3000 in $data (once)..." >&2
    rm -rf "$data"
    mkdir -p "$data"
    # Two pictures of their own; the others are shifted copies, so no two files are alike.
    convert -size 4000x3000 gradient:'#203080-#f0c060' -attenuate 0.4 +noise Gaussian \
        -type TrueColor "BMP3:$data/base0.bmp"
    convert -size 3000x4000 gradient:'#e0f0ff-#402010' -rotate 90 -attenuate 0.6 +noise Gaussian \
        -type TrueColor "BMP3:$data/base1.bmp"
    for i in $(seq 0 $((count - 1))); do
        convert "$data/base$((i % 2)).bmp" -roll "+$((i * 97))+$((i * 61))" -type TrueColor \
            "BMP3:$(printf '%s/p%02d.bmp' "$data" "$i")"
    done
    rm "$data"/base*.bmp
    touch "$data/.complete"
fi

# Wall seconds and processor seconds (user + system, children included) of one command, its output
# folder emptied before. The processor time tells a busy machine's noise from the program's own cost.
measure() {
    local folder=$1
    shift
    rm -f "$folder"/*.jpg
    local TIMEFORMAT='%3R %3U %3S'
    local times
    times=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$times"
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
