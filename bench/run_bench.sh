#!/usr/bin/env bash
# Compares the scalar and the vectorised implementation stage by stage.
#
#   bench/run_bench.sh [RUNS]
#
# RUNS (default 30, or $BENCH_RUNS) pipeline runs per implementation on a
# BENCH_SIZE x BENCH_SIZE sample image (default 4096), kept in BENCH_DIR
# (default /tmp/strevik-bench) and redrawn whenever make_sample is rebuilt.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
runs=${1:-${BENCH_RUNS:-30}}
size=${BENCH_SIZE:-4096}
dir=${BENCH_DIR:-/tmp/strevik-bench}

if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "run_bench.sh: RUNS must be a positive integer, got '$runs'" >&2
    exit 2
fi
if ! [[ $size =~ ^[1-9][0-9]*$ ]] || [ "$size" -gt 16384 ]; then
    echo "run_bench.sh: BENCH_SIZE must be an integer from 1 to 16384, got '$size'" >&2
    exit 2
fi

bash "$repo/scripts/setup.sh"

mkdir -p "$build" "$dir"
log="$dir/build.log"
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" --target strevik make_sample --parallel 2; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run_bench.sh: build FAILED (log: $log)" >&2
    exit 1
fi

image="$dir/sample-${size}x${size}.png"
if [ ! -s "$image" ] || [ "$build/make_sample" -nt "$image" ]; then
    echo "Drawing $image ..."
    "$build/make_sample" "$image" "$size" "$size"
fi

# Runs one implementation; its whole output is kept for the parser.
bench_impl() {
    local impl=$1 report="$dir/report-$1.txt"
    echo "Running -impl $impl, $runs runs ..."
    if ! (cd "$dir" && "$build/strevik" -i "$image" -t "$runs" -be -impl "$impl") >"$report" 2>&1; then
        cat "$report" >&2
        echo "run_bench.sh: strevik -impl $impl FAILED" >&2
        exit 1
    fi
}

bench_impl C
bench_impl ASM

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
compiler=$("${cxx:-c++}" --version | head -n 1)

echo
echo "Image:    $size x $size ($((size * size)) pixels), $runs runs per implementation"
echo "CPU:      ${cpu:-unknown}"
echo "Compiler: $compiler ($cxx)"
echo "Cycles are time-stamp-counter ticks, mean per run after dropping outlier runs."
echo
awk -v pixels=$((size * size)) -f "$repo/bench/parse_report.awk" \
    impl=C "$dir/report-C.txt" impl=ASM "$dir/report-ASM.txt"
