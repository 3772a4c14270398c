#!/usr/bin/env bash
# Compares the scalar implementation with every vectorised one this machine
# supports (ASM, and ASM_Y and ASM_Z where the processor has AVX2 and
# AVX-512), stage by stage, on the shipped sample image and on a large image
# drawn by make_sample.
#
#   bench/run_bench.sh [RUNS]
#
# Settings (environment):
#   RUNS / BENCH_RUNS  pipeline runs per process (default 10)
#   BENCH_ROUNDS       processes per implementation, run in turn with the other
#                      implementations' (default 3); each figure is the median
#                      of the rounds, so a disturbance hits all alike
#   BENCH_SIZE         side of the drawn square image (default 4096)
#   BENCH_DIR          work directory for the image and the raw reports
#                      (default /tmp/strevik-bench)
#   STREVIK_BIN        the program to measure (default build/strevik, built here)
#   BASELINE_BIN       another build of the program (e.g. from an earlier
#                      commit): it joins the same rotation and gets a table of
#                      its own, so before and after come from one session
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
runs=${1:-${BENCH_RUNS:-10}}
rounds=${BENCH_ROUNDS:-3}
size=${BENCH_SIZE:-4096}
dir=${BENCH_DIR:-/tmp/strevik-bench}
baseline=${BASELINE_BIN:-}

positive() { [[ $2 =~ ^[1-9][0-9]*$ ]] || { echo "run_bench.sh: $1 must be a positive integer, got '$2'" >&2; exit 2; }; }
positive RUNS "$runs"
positive BENCH_ROUNDS "$rounds"
positive BENCH_SIZE "$size"
if [ "$size" -gt 16384 ]; then
    echo "run_bench.sh: BENCH_SIZE must be at most 16384, got '$size'" >&2
    exit 2
fi
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
    echo "run_bench.sh: BASELINE_BIN '$baseline' is not an executable" >&2
    exit 2
fi

bash "$repo/scripts/build.sh" strevik make_sample
mkdir -p "$dir"
program=${STREVIK_BIN:-$build/strevik}

large="$dir/sample-${size}x${size}.png"
if [ ! -s "$large" ] || [ "$build/make_sample" -nt "$large" ]; then
    echo "Drawing $large ..."
    "$build/make_sample" "$large" "$size" "$size"
fi

# One process: RUNS runs of one implementation; the whole output is kept for the parser.
bench_process() {
    local bin=$1 impl=$2 image=$3 report=$4
    if ! (cd "$dir" && "$bin" -i "$image" -t "$runs" -be -impl "$impl") >"$report" 2>&1; then
        cat "$report" >&2
        echo "run_bench.sh: $bin -impl $impl FAILED" >&2
        exit 1
    fi
}

# The implementations a build runs here: those its -impl accepts on this
# processor (an older build may not know the wider ones).
supported_impls() {
    local bin=$1 impl
    for impl in C ASM ASM_Y ASM_Z; do
        if (cd "$dir" && "$bin" -i "$repo/SRC-64.png" -t 0 -impl "$impl") >/dev/null 2>&1; then echo "$impl"; fi
    done
}
read -r -a impls <<<"$(supported_impls "$program" | tr '\n' ' ')"
base_impls=()
if [ -n "$baseline" ]; then read -r -a base_impls <<<"$(supported_impls "$baseline" | tr '\n' ' ')"; fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
compiler=$("${cxx:-c++}" --version | head -n 1)
echo "CPU:      ${cpu:-unknown}"
echo "Compiler: $compiler, -O3 -ffp-contract=off -fno-fast-math"
echo "Kernels:  ASM -msse4.1; ASM_Y -mavx2 -mbmi2; ASM_Z -mavx512f -mavx512bw -mavx512vl -mbmi2"
echo "Measured: ${impls[*]}"
echo "Cycles are time-stamp-counter ticks: per stage the mean over the runs a process kept"
echo "(outlier runs dropped), then the median over $rounds rounds of $runs runs per implementation."

for image in "$repo/SRC-64.png" "$large"; do
    name=$(basename "$image" .png)
    read -r width height < <(od -An -tu1 -j16 -N8 "$image" |
        awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    echo
    echo "== $name: $width x $height ($((width * height)) pixels) =="
    for ((r = 1; r <= rounds; r++)); do
        for impl in "${impls[@]}"; do
            if [[ " ${base_impls[*]} " == *" $impl "* ]]; then
                bench_process "$baseline" "$impl" "$image" "$dir/$name-base-$impl-$r.txt"
            fi
            bench_process "$program" "$impl" "$image" "$dir/$name-$impl-$r.txt"
        done
    done
    # The parser's arguments: impl=NAME and the reports of NAME, for each implementation.
    parser_args() {
        local prefix=$1 impl i
        shift
        for impl in "$@"; do
            echo "impl=$impl"
            for ((i = 1; i <= rounds; i++)); do echo "$dir/$name-$prefix$impl-$i.txt"; done
        done
    }
    if [ -n "$baseline" ]; then
        echo "-- baseline $baseline"
        # shellcheck disable=SC2046
        awk -v pixels=$((width * height)) -f "$repo/bench/parse_report.awk" $(parser_args base- "${base_impls[@]}")
        echo "-- $program"
    fi
    # shellcheck disable=SC2046
    awk -v pixels=$((width * height)) -f "$repo/bench/parse_report.awk" $(parser_args "" "${impls[@]}")
done
