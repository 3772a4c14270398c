#!/usr/bin/env bash
# Installs what is missing, builds everything (Release) and runs the test
# suite. Each step prints a header; the first failing step ends the script
# with a non-zero status.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

step() {
    echo
    echo "=== $* ==="
}

step_setup() {
    step "Dependencies"
    bash "$repo/scripts/setup.sh"
}

step_build() {
    step "Build (Release) in $build"
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" --parallel 2
}

step_unit_tests() {
    step "Unit tests"
    # --no-tests=error: a suite that discovered nothing must not pass.
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j2 --timeout 600
}

step_bench_parser() {
    step "Benchmark report parser"
    bash "$repo/bench/test_parse_report.sh"
}

# A short benchmark on a small image: the program's report must parse, with
# both implementations.
step_bench_smoke() {
    step "Benchmark smoke run"
    local dir
    dir=$(mktemp -d)
    BENCH_SIZE=256 BENCH_DIR="$dir" bash "$repo/bench/run_bench.sh" 3
    rm -rf "$dir"
}

step_setup
step_build
step_unit_tests
step_bench_parser
step_bench_smoke

step "All tests passed"
