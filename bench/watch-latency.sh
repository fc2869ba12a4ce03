#!/usr/bin/env bash
# How soon kelvor-convert --watch has a bitmap's JPEG at its name: from the close that ends the file's
# writing to the JPEG's appearance, for FILES bitmaps of 12 megapixels dropped one after another into a
# watched folder; prints each latency, the median and the worst beside the target, the settle time plus the
# conversion's own time (a run without --watch over the same file, its start included) plus 0.5 s.
#
#   bench/watch-latency.sh [FILES] [SETTLE]   (defaults 5 and 2; KELVOR_CONVERT=path picks the binary)
#
# The bitmaps are those of bench/photos-12mp.sh, kept in ${BENCH_DATA:-/tmp/kelvor-bench-12mp}.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${KELVOR_CONVERT:-build/kelvor-convert}
files=${1:-5}
settle=${2:-2}
[ -x "$tool" ] || { echo "watch-latency.sh: $tool is not built" >&2; exit 1; }

. bench/photos-12mp.sh

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/kelvor-watch-bench.XXXXXX")
watcher=
trap '[ -n "$watcher" ] && kill "$watcher" 2> /dev/null; wait; rm -rf "$work"' EXIT
mkdir "$work/src" "$work/out" "$work/one"

# The conversion's own time: the median of three runs without --watch over the first bitmap.
conversion=$(for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$tool" -o "$work/one" "$data/p00.bmp" 2> /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
done | sort -g | sed -n 2p)

"$tool" --watch --settle "$settle" -o "$work/out" "$work/src" 2> "$work/err" &
watcher=$!
for _ in $(seq 1 500); do grep -q 'watching' "$work/err" && break; sleep 0.01; done
grep -q 'watching' "$work/err" || { cat "$work/err" >&2; exit 1; }

python3 - "$data" "$work/src" "$work/out" "$files" "$settle" "$conversion" <<'PY'
import os, statistics, sys, time
data, src, out, files, settle, conversion = sys.argv[1:7]
files, settle, conversion = int(files), float(settle), float(conversion)
# Only the set of photos-12mp.sh (p00.bmp ...), the size the conversion was timed on.
names = sorted(n for n in os.listdir(data) if len(n) == 7 and n.startswith("p") and n.endswith(".bmp"))
latencies = []
for i in range(files):
    name = names[i % len(names)]
    with open(os.path.join(data, name), "rb") as f:
        payload = f.read()
    stem = "w%03d" % i
    # Written in one go and closed; the clock starts at the close.
    with open(os.path.join(src, stem + ".bmp"), "wb") as f:
        f.write(payload)
    closed = time.monotonic()
    jpeg = os.path.join(out, stem + ".jpg")
    while not os.path.exists(jpeg):
        if time.monotonic() - closed > 60:
            sys.exit("watch-latency.sh: no JPEG for %s after 60 s" % stem)
        time.sleep(0.002)
    latencies.append(time.monotonic() - closed)
    print("%s: %.3f s" % (stem, latencies[-1]))
    time.sleep(0.5)
target = settle + conversion + 0.5
median, worst = statistics.median(latencies), max(latencies)
print("conversion without --watch: %.3f s; settle: %.3f s" % (conversion, settle))
print("latency median %.3f s, worst %.3f s; target %.3f s: %s"
      % (median, worst, target, "met" if worst <= target else "MISSED"))
sys.exit(0 if worst <= target else 1)
PY
