#!/usr/bin/env bash
# Installs what is missing, builds everything (Release) and runs the test
# suite; then builds it again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the suite on that build, and runs each
# fuzz target for a bounded time. Each step prints a header; the first failing
# step ends the script with a non-zero status.
#
#   STREVIK_FUZZ_SECONDS   seconds per fuzz target (default 20, 0 skips fuzzing)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
asan_build="$repo/build-asan"
fuzz_seconds=${STREVIK_FUZZ_SECONDS:-20}

# ctest's summaries, added up for the closing line.
summaries=$(mktemp)
trap 'rm -f "$summaries"' EXIT

# One line per skipped test with the reason the test gave, read from ctest's
# JUnit file (the console output only says "Skipped").
skip_reasons() {
    awk '
        function unescape(text) {
            gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
            gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
            return text
        }
        /<testcase / { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
                       skipped = 0; reason = ""; inReason = 0 }
        /<skipped / { skipped = 1 }
        inReason && /^\[  SKIPPED \]/ { inReason = 0 }
        inReason { reason = reason (reason == "" ? "" : " ") $0 }
        /: Skipped$/ { inReason = 1 }
        /<\/testcase>/ && skipped { printf "skipped: %s: %s\n", unescape(name), unescape(reason) }
    ' "$1"
}

# Each header says how long the script has run, so a slow step shows.
step() {
    echo
    echo "=== $* (at ${SECONDS} s) ==="
}

step_setup() {
    step "Dependencies"
    bash "$repo/scripts/setup.sh" valgrind clang libclang-rt-14-dev librsvg2-bin
}

step_build() {
    step "Build (Release) in $build"
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" --parallel 2
}

step_unit_tests() {
    step "Unit tests"
    # --no-tests=error: a suite that discovered nothing must not pass.
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j2 --timeout 600 \
        --output-junit "$build/junit.xml" | tee -a "$summaries"
    skip_reasons "$build/junit.xml"
}

step_sanitizer_tests() {
    step "Build with AddressSanitizer + UndefinedBehaviorSanitizer in $asan_build, and its tests"
    # -g1 keeps the function names and line tables a sanitizer report needs and
    # compiles the suite about a third faster than full debug information; -O1
    # (the sanitizers' own advice) compiles the instrumented suite about a
    # quarter faster than -O2, and the Release build covers the optimiser.
    cmake -S "$repo" -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTREVIK_SANITIZE=ON \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
    cmake --build "$asan_build" --parallel 2
    # allocator_may_return_null: the program's answer to a failed allocation
    # (one error line, status 1) is under test, so a huge request must come
    # back as null instead of ASan aborting on it. Nothing else is relaxed.
    ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$asan_build" --output-on-failure --no-tests=error -j2 --timeout 900 \
        --output-junit "$asan_build/junit.xml" | tee -a "$summaries"
    skip_reasons "$asan_build/junit.xml"
}

step_fuzz() {
    if [ "$fuzz_seconds" = 0 ]; then
        step "Fuzzing skipped (STREVIK_FUZZ_SECONDS=0)"
        return
    fi
    step "Fuzzing, ${fuzz_seconds}s per target"
    bash "$repo/scripts/fuzz.sh" "$fuzz_seconds"
}

step_bench_parser() {
    step "Benchmark report parser"
    bash "$repo/bench/test_parse_report.sh"
}

# Short benchmark runs on small images: the program's reports must parse
# with both implementations, and the sweep must give a complete CSV and an
# SVG chart that renders.
step_bench_smoke() {
    step "Benchmark smoke run"
    local dir rows
    dir=$(mktemp -d)
    BENCH_SIZE=256 BENCH_ROUNDS=2 BENCH_DIR="$dir" bash "$repo/bench/run_bench.sh" 2
    SWEEP_SIDES="32 64" SWEEP_OUT="$dir/out" BENCH_DIR="$dir" bash "$repo/bench/sweep.sh" 2
    # A header, then 7 figures for each side and implementation this
    # processor supports (C and ASM at least).
    local impls
    impls=$(awk -F, 'NR > 1 { seen[$3] = 1 } END { n = 0; for (i in seen) n++; print n }' "$dir/out/sweep.csv")
    rows=$(wc -l <"$dir/out/sweep.csv")
    if [ "$impls" -lt 2 ] || [ "$rows" -ne $((1 + 2 * impls * 7)) ]; then
        echo "sweep.csv has $rows lines for $impls implementations, expected $((1 + 2 * impls * 7))" \
            "(header + 2 sides x $impls implementations x 7 figures)" >&2
        exit 1
    fi
    rsvg-convert "$dir/out/sweep.svg" -o "$dir/sweep.png"
    rm -rf "$dir"
}

step_setup
step_build
step_unit_tests
step_sanitizer_tests
step_fuzz
step_bench_parser
step_bench_smoke

step "All tests passed"
# "N% tests passed, F tests failed out of T" per suite; a failure has already
# stopped the script (pipefail), so this adds up what ran.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     /\(Skipped\)$/ { skipped++ }
     END { printf "tests: %d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped }' "$summaries"
