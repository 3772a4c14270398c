#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time; any crash,
# sanitizer report or leak ends the script with a non-zero status.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     default 60
#
# The corpora grow in build-fuzz/corpus/ and are reused by the next run, so
# repeated or longer runs (e.g. scripts/fuzz.sh 3600) keep what was found.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build="$repo/build-fuzz"
pngsuite="$repo/tests/data/pngsuite"

bash "$repo/scripts/setup.sh" clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DSTREVIK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The fuzz targets, and the program that writes the baseline seeds below.
cmake --build "$build" --parallel 2 --target fuzz_options fuzz_png fuzz_baseline strevik >/dev/null

corpus="$build/corpus"
mkdir -p "$corpus/options" "$corpus/png" "$corpus/baseline"

# Seeds for the command line: a few realistic argument lists, words split by NUL.
printf -- '-t\0003\0-gr\0007\0-gs\0001.25' >"$corpus/options/seed-numbers"
printf -- '-mint\000255\0-maxt\00030\0-bpp\0003\0-impl\0asm' >"$corpus/options/seed-thresholds"
printf -- '-impl\0ASM_Y\0-i\0-oe\0-be' >"$corpus/options/seed-switches"

# Seeds for the input path: every conformance image, behind the six
# parameter bytes the target expects (bpp switch, radius, low, high, and sigma
# in thousandths as two bytes: 1400, the default 1.4), and one image with
# radius 7, sigma 0.5 and thresholds 10 and 50.
if [ -d "$pngsuite" ]; then
    for f in "$pngsuite"/*.png; do
        { printf '\001\002\036\170\005\170'; cat "$f"; } >"$corpus/png/seed-$(basename "$f")"
    done
    { printf '\001\007\012\062\001\364'; cat "$pngsuite/basn2c08.png"; } >"$corpus/png/seed-radius7-sigma0.5"
else
    echo "fuzz.sh: $pngsuite not found; the PNG target starts from the sample image only" >&2
fi
{ printf '\000\002\036\170\005\170'; cat "$repo/SRC-64.png"; } >"$corpus/png/seed-SRC-64.png"

# Seeds for the baseline reader: a result file the program writes on the
# sample image with the default settings (the run the target compares with),
# a truncated copy and a file of another program.
if ! "$build/strevik" -i "$repo/SRC-64.png" -cmp -t 3 -json "$corpus/baseline/seed-compare.json" >/dev/null 2>&1; then
    "$build/strevik" -i "$repo/SRC-64.png" -be -t 3 -json "$corpus/baseline/seed-compare.json" >/dev/null
fi
head -c 700 "$corpus/baseline/seed-compare.json" >"$corpus/baseline/seed-truncated.json"
printf '{"context": {"program": "other", "schema_version": 3}, "implementations": {}}' >"$corpus/baseline/seed-foreign.json"

run_target() {
    local target=$1 dir=$2 maxlen=$3
    echo "fuzz.sh: $target for ${seconds}s"
    (cd "$build" && "./tests/fuzz/$target" -max_total_time="$seconds" -max_len="$maxlen" \
        -print_final_stats=1 -artifact_prefix="$build/crash-$target-" "$dir" 2>&1 |
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)|ERROR|SUMMARY|==[0-9]+==' || true)
    # libFuzzer's exit status is lost in the pipe above; a crash leaves an artifact.
    if ls "$build"/crash-"$target"-* >/dev/null 2>&1; then
        echo "fuzz.sh: $target FAILED; reproducer(s):" "$build"/crash-"$target"-* >&2
        return 1
    fi
}

rm -f "$build"/crash-*
run_target fuzz_options "$corpus/options" 256
run_target fuzz_png "$corpus/png" 262144
run_target fuzz_baseline "$corpus/baseline" 65536
echo "fuzz.sh: no crash"
