#!/usr/bin/env bash
# The test command.
#
#   scripts/test.sh          installs what is missing, builds everything
#                            (Release) and runs the whole test suite on it
#   scripts/test.sh --all    then builds the suite again with AddressSanitizer
#                            and UndefinedBehaviorSanitizer and runs it, runs
#                            each fuzz target for a bounded time, checks the
#                            benchmark parser, makes short benchmark runs, and,
#                            where the processor lacks AVX-512F, BW or VL, runs
#                            the ASM_Z tests under an emulator
#                            (scripts/test-avx512-emulated.sh)
#
# Each step prints a header; the first failing step ends the script with a
# non-zero status. The last line adds up every suite:
# "tests: N passed, N failed, N skipped".
#
#   STREVIK_FUZZ_SECONDS     seconds per fuzz target (default 20, 0 skips fuzzing)
#   STREVIK_EMULATE_AVX512   1: run the emulated ASM_Z tests with --all even
#                            where the processor has AVX-512 (to try them)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
asan_build="$repo/build-asan"
fuzz_seconds=${STREVIK_FUZZ_SECONDS:-20}

all=0
case "${1:-}" in
    "") ;;
    --all) all=1 ;;
    *)
        echo "usage: scripts/test.sh [--all]" >&2
        exit 2
        ;;
esac

# ctest's summaries, the skipped tests and the emulated run's results, added
# up for the closing line.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summaries="$work/summaries"
skipped="$work/skipped"
emulated="$work/emulated"
: >"$summaries"
: >"$skipped"
: >"$emulated"

# Whether this processor (and its operating system, which drops the flags it
# does not enable) has the features of row ASM_Z.
has_avx512() {
    local flags
    flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
    [[ " $flags " == *" avx512f "* && " $flags " == *" avx512bw "* && " $flags " == *" avx512vl "* ]]
}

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
    if [ "$all" = 1 ]; then
        bash "$repo/scripts/setup.sh" valgrind clang libclang-rt-14-dev librsvg2-bin
    else
        bash "$repo/scripts/setup.sh" valgrind librsvg2-bin
    fi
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
    skip_reasons "$build/junit.xml" | tee -a "$skipped"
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
    skip_reasons "$asan_build/junit.xml" | tee -a "$skipped"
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

# The ASM_Z tests where the suite skipped them for lack of AVX-512: under the
# emulator with --all, otherwise named with the command that runs them.
asm_z_skips() {
    grep -c '^skipped: .*ASM_Z' "$skipped" || true
}

step_emulated() {
    if has_avx512 && [ "${STREVIK_EMULATE_AVX512:-0}" != 1 ]; then
        step "Emulated AVX-512 run left out: this processor has AVX-512F, BW and VL, so the native run covered ASM_Z"
        return
    fi
    step "ASM_Z tests under the emulator"
    # The Release build above holds the test programs it needs.
    STREVIK_EMULATED_RESULTS="$emulated" bash "$repo/scripts/test-avx512-emulated.sh" --build "$build"
}

step_setup
step_build
step_unit_tests
if [ "$all" = 1 ]; then
    step_sanitizer_tests
    step_fuzz
    step_bench_parser
    step_bench_smoke
    step_emulated
elif [ "$(asm_z_skips)" -gt 0 ]; then
    echo
    echo "The $(asm_z_skips) ASM_Z tests above were skipped: this processor lacks AVX-512F, BW or VL." \
        "bash scripts/test-avx512-emulated.sh runs them under an emulator (scripts/test.sh --all includes it)."
fi

step "All tests passed"
# "N% tests passed, F tests failed out of T" per suite; a failure has already
# stopped the script (pipefail), so this adds up what ran. A test the suites
# skipped and the emulated run ran counts as that run's result instead.
awk -v skippedFile="$skipped" -v emulatedFile="$emulated" '
    BEGIN {
        while ((getline line < emulatedFile) > 0) {
            split(line, f, " "); ran[f[2]] = f[1]; emulated[f[1]]++
        }
        while ((getline line < skippedFile) > 0) {
            name = substr(line, 10); sub(/: .*/, "", name)
            if (name in ran) covered++
        }
    }
    /tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
    /\(Skipped\)$/ { skipped++ }
    END {
        passed = total - failed - skipped + emulated["passed"]
        printf "tests: %d passed, %d failed, %d skipped\n", passed, failed + emulated["failed"],
               skipped - covered + emulated["skipped"]
    }' "$summaries"
