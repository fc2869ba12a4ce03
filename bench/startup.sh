#!/usr/bin/env bash
# Start-up: the wall time of one process converting one bitmap of 16 x 16 pixels, as a script or GNU
# parallel starts one per file: kelvor-convert (at its default -j) against
# `cjpeg -dct float -quality 100 -baseline`, in alternating blocks of BATCH processes each, RUNS times;
# prints the medians per process and their ratio, with the machine's cores and load.
# Target: kelvor-convert takes at most 1.5 times cjpeg's time.
#
#   bench/startup.sh [RUNS] [BATCH]    (default 31 runs of 20 processes; KELVOR_CONVERT=path picks the
#                                       binary, default build/kelvor-convert; more binaries to compare may
#                                       follow as KELVOR_CONVERT_ALSO="path...")
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-31}
batch=${2:-20}
tools=("${KELVOR_CONVERT:-build/kelvor-convert}")
read -r -a also <<< "${KELVOR_CONVERT_ALSO:-}"
tools+=("${also[@]}")
for tool in "${tools[@]}"; do
    [ -x "$tool" ] || { echo "startup.sh: $tool is not built" >&2; exit 1; }
done
command -v cjpeg > /dev/null || { echo "startup.sh: cjpeg is missing (libjpeg-turbo-progs)" >&2; exit 1; }
command -v convert > /dev/null || { echo "startup.sh: convert is missing (imagemagick)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 16x16 gradient:red-blue -type TrueColor "BMP3:$work/small.bmp"
mkdir "$work/out"

# Microseconds that BATCH processes of the command "$@" take, one after the other.
block() {
    local start end i
    start=${EPOCHREALTIME/./}
    for ((i = 0; i < batch; ++i)); do
        "$@" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
    done
    end=${EPOCHREALTIME/./}
    echo $((end - start))
}

cjpeg_run() { cjpeg -dct float -quality 100 -baseline -outfile "$work/out/c.jpg" "$work/small.bmp"; }

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
for ((run = 0; run < runs; ++run)); do
    # The order alternates, so that neither side always runs on caches the other warmed.
    if ((run % 2 == 0)); then times[cjpeg]+="$(block cjpeg_run) "; fi
    for tool in "${tools[@]}"; do
        times[$tool]+="$(block "$tool" -o "$work/out" "$work/small.bmp") "
    done
    if ((run % 2 == 1)); then times[cjpeg]+="$(block cjpeg_run) "; fi
done

per_process() { tr ' ' '\n' <<< "${times[$1]}" | grep . | median | awk -v n="$batch" '{ printf "%.0f", $1 / n }'; }
reference=$(per_process cjpeg)
echo "nproc $(nproc); load $(cut -d ' ' -f 1-3 /proc/loadavg); $runs runs of $batch processes, medians per process"
echo "cjpeg: $reference us"
for tool in "${tools[@]}"; do
    mine=$(per_process "$tool")
    echo "$tool: $mine us, $(awk -v a="$mine" -v b="$reference" 'BEGIN { printf "%.2f", a / b }') x cjpeg"
done
