#!/usr/bin/env bash
# How the cost of each stage grows with the image: runs every implementation
# this machine supports on square images drawn by make_sample, from small to large,
# and writes the cycles per pixel of every stage as CSV and as an SVG chart.
#
#   bench/sweep.sh [RUNS]
#
# Settings (environment):
#   RUNS / BENCH_RUNS  pipeline runs per process (default 5)
#   SWEEP_SIDES        image sides (default "256 362 512 724 1024 1448 2048 2896 4096")
#   BENCH_DIR          work directory for the images and raw reports
#                      (default /tmp/strevik-sweep)
#   SWEEP_OUT          where sweep.csv and sweep.svg go (default bench/results)
#   STREVIK_BIN        the program to measure (default build/strevik, built here)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
runs=${1:-${BENCH_RUNS:-5}}
sides=${SWEEP_SIDES:-256 362 512 724 1024 1448 2048 2896 4096}
dir=${BENCH_DIR:-/tmp/strevik-sweep}
out=${SWEEP_OUT:-$repo/bench/results}

if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "sweep.sh: RUNS must be a positive integer, got '$runs'" >&2
    exit 2
fi
for side in $sides; do
    if ! [[ $side =~ ^[1-9][0-9]*$ ]] || [ "$side" -gt 16384 ]; then
        echo "sweep.sh: every side in SWEEP_SIDES must be an integer from 1 to 16384, got '$side'" >&2
        exit 2
    fi
done

bash "$repo/scripts/build.sh" strevik make_sample
mkdir -p "$dir" "$out"
program=${STREVIK_BIN:-$build/strevik}

# The implementations -impl accepts on this processor.
impls=()
for impl in C ASM ASM_Y ASM_Z; do
    if (cd "$dir" && "$program" -i "$repo/SRC-64.png" -t 0 -impl "$impl") >/dev/null 2>&1; then impls+=("$impl"); fi
done

csv="$out/sweep.csv"
echo "side,pixels,impl,stage,cycles,cycles_per_pixel" >"$csv.new"
for side in $sides; do
    image="$dir/sample-${side}x${side}.png"
    if [ ! -s "$image" ] || [ "$build/make_sample" -nt "$image" ]; then
        "$build/make_sample" "$image" "$side" "$side"
    fi
    for impl in "${impls[@]}"; do
        report="$dir/report-$side-$impl.txt"
        echo "side $side, -impl $impl, $runs runs ..."
        if ! (cd "$dir" && "$program" -i "$image" -t "$runs" -be -impl "$impl") >"$report" 2>&1; then
            cat "$report" >&2
            echo "sweep.sh: $program -impl $impl on $image FAILED" >&2
            exit 1
        fi
        # The report's stage lines and total, one CSV row each.
        awk -v side="$side" -v impl="$impl" '
            BEGIN { split("Grayscale|Gauss Blur|Sobel|NonMax|LowHigh|Hysteresis", names, "|")
                    split("grayscale|gauss|sobel|nonmax|lowhigh|hysteresis", keys, "|")
                    for (i = 1; i <= 6; i++) key[names[i]] = keys[i]
                    pixels = side * side }
            /\tTime -?[0-9]+ *$/ { name = $0; sub(/\t.*/, "", name)
                    if (name in key) { v = $0; sub(/.*Time /, "", v); row(key[name], v + 0) } }
            /^Total: \t+-?[0-9]+ *$/ { v = $0; sub(/^Total: \t+/, "", v); row("total", v + 0) }
            function row(k, v) { printf "%d,%d,%s,%s,%.0f,%.4f\n", side, pixels, impl, k, v, v / pixels; n++ }
            END { if (n != 7) { print "sweep.sh: incomplete report" > "/dev/stderr"; exit 1 } }
        ' "$report" >>"$csv.new"
    done
done
mv "$csv.new" "$csv"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
compiler=$("${cxx:-c++}" --version | head -n 1)
vectorised=$(printf "%s, " "${impls[@]:1}")
awk -F, -v title="Strevik: cycles per pixel by image side, scalar (C) and vectorised (${vectorised%, })" \
    -v subtitle="${cpu:-unknown CPU}; $compiler; $runs runs per point, make_sample images; $(date -u +%Y-%m-%d)" \
    -f "$repo/bench/sweep_svg.awk" "$csv" >"$out/sweep.svg"
echo "Wrote $csv and $out/sweep.svg"
