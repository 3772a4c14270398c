#!/usr/bin/env bash
# Checks parse_report.awk on hand-written reports in the program's exact
# format, progress line included, and on broken ones it must reject.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# write_report FILE GREY GAUSS SOBEL NONMAX LOWHIGH HYST TOTAL
write_report() {
    local esc=$'\033'
    {
        printf 'Starting...\nImage loaded successfully\nStarting Processing %d times\n' 30
        printf ' %s%s [ %.02f %% ]                   \r%s' "${esc}[32m" "Working..." 0 "${esc}[0m"
        printf ' %s%s [ %.02f %% ]                   \r%s' "${esc}[32m" "Working..." 100 "${esc}[0m"
        printf '\n'
        printf 'Grayscale\tTime %lld \n' "$2"
        printf 'Gauss Blur\tTime %lld \n' "$3"
        printf 'Sobel\t\tTime %lld \n' "$4"
        printf 'NonMax\t\tTime %lld \n' "$5"
        printf 'LowHigh\t\tTime %lld \n' "$6"
        printf 'Hysteresis\tTime %lld \n' "$7"
        printf '\nTotal: \t\t%lld \n' "$8"
        printf '\nDeviation:\t%f (%.02f%%)\n' 1234.5 0.01
        printf '\nOutliers:\t%d (%.02f%%)\n' 2 6.67
        printf 'COMPLTED\n\n'
    } >"$1"
}

expect_line() {
    local output=$1 pattern=$2
    if ! grep -Eq -- "$pattern" <<<"$output"; then
        echo "FAIL: no line matching /$pattern/ in:" >&2
        echo "$output" >&2
        failures=$((failures + 1))
    fi
}

expect_rejected() {
    local what=$1 file=$2 message=$3 output
    if output=$(awk -v pixels=16 -f "$here/parse_report.awk" impl=C "$file" impl=ASM "$tmp/asm.txt" 2>&1); then
        echo "FAIL: $what was accepted" >&2
        failures=$((failures + 1))
    elif ! grep -Fq -- "$message" <<<"$output"; then
        echo "FAIL: $what: expected '$message', got: $output" >&2
        failures=$((failures + 1))
    fi
}

# 4 x 4 image; the hysteresis count needs more than 32 bits.
write_report "$tmp/c.txt" 1600 6400 4800 800 320 12884901888 12884915808
write_report "$tmp/asm.txt" 400 1600 2400 800 80 12884901888 12884907168
out=$(awk -v pixels=16 -f "$here/parse_report.awk" impl=C "$tmp/c.txt" impl=ASM "$tmp/asm.txt")

expect_line "$out" '^Stage +C cycles +ASM cycles +C/ASM +C cyc/px +ASM cyc/px$'
expect_line "$out" '^Grayscale +1600 +400 +4\.00x +100\.000 +25\.000$'
expect_line "$out" '^Gauss Blur +6400 +1600 +4\.00x +400\.000 +100\.000$'
expect_line "$out" '^Sobel +4800 +2400 +2\.00x +300\.000 +150\.000$'
expect_line "$out" '^NonMax +800 +800 +1\.00x +50\.000 +50\.000$'
expect_line "$out" '^LowHigh +320 +80 +4\.00x +20\.000 +5\.000$'
expect_line "$out" '^Hysteresis +12884901888 +12884901888 +1\.00x +805306368\.000 +805306368\.000$'
expect_line "$out" '^Total +12884915808 +12884907168 +1\.00x +805307238\.000 +805306698\.000$'
expect_line "$out" '^C +deviation of run totals: 1234\.500000 \(0\.01%\) +outliers dropped: 2 \(6\.67%\)$'

# More implementations: each one's cycles, each speed-up over the first, each one's cycles per pixel.
write_report "$tmp/z.txt" 200 400 600 400 40 12884901888 12884903528
out=$(awk -v pixels=16 -f "$here/parse_report.awk" impl=C "$tmp/c.txt" impl=ASM "$tmp/asm.txt" impl=ASM_Z "$tmp/z.txt")
expect_line "$out" '^Stage +C cycles +ASM cycles +ASM_Z cycles +C/ASM +C/ASM_Z +C cyc/px +ASM cyc/px +ASM_Z cyc/px$'
expect_line "$out" '^Grayscale +1600 +400 +200 +4\.00x +8\.00x +100\.000 +25\.000 +12\.500$'
expect_line "$out" '^Sobel +4800 +2400 +600 +2\.00x +8\.00x +300\.000 +150\.000 +37\.500$'
expect_line "$out" '^ASM_Z +deviation of run totals: '

# A stage that took no time on one side gives no speed-up instead of a division by zero.
write_report "$tmp/zero.txt" 0 1 1 1 0 1 4
out=$(awk -v pixels=16 -f "$here/parse_report.awk" impl=C "$tmp/c.txt" impl=ASM "$tmp/zero.txt")
expect_line "$out" '^Grayscale +1600 +0 +n/a '

# Several rounds per implementation: each figure is the median of the rounds.
write_report "$tmp/c2.txt" 1700 6000 4800 800 320 12884901888 12884915508
write_report "$tmp/c3.txt" 99999 6200 4800 800 320 12884901888 12884915008
write_report "$tmp/asm2.txt" 500 1600 2400 800 80 12884901888 12884907268
out=$(awk -v pixels=16 -f "$here/parse_report.awk" impl=C "$tmp/c.txt" "$tmp/c2.txt" "$tmp/c3.txt" \
    impl=ASM "$tmp/asm.txt" "$tmp/asm2.txt")
expect_line "$out" '^Grayscale +1700 +450 +3\.78x +106\.250 +28\.125$'
expect_line "$out" '^Gauss Blur +6200 +1600 +3\.88x '
expect_line "$out" '^Total +12884915508 +12884907218 +1\.00x '
expect_line "$out" '^C #3 +deviation of run totals: '
expect_line "$out" '^ASM #2 +deviation of run totals: '
grep -v '^COMPLTED' "$tmp/c.txt" >"$tmp/unfinished.txt"
if awk -v pixels=16 -f "$here/parse_report.awk" impl=C "$tmp/unfinished.txt" "$tmp/c2.txt" impl=ASM "$tmp/asm.txt" >/dev/null 2>&1; then
    echo "FAIL: an unfinished first round was accepted" >&2
    failures=$((failures + 1))
fi

expect_rejected "a report without COMPLTED" "$tmp/unfinished.txt" 'no "COMPLTED" line'
grep -v '^Sobel' "$tmp/c.txt" >"$tmp/nosobel.txt"
expect_rejected "a report without the Sobel line" "$tmp/nosobel.txt" 'no "Sobel" line'
grep -v '^Total' "$tmp/c.txt" >"$tmp/nototal.txt"
expect_rejected "a report without the total" "$tmp/nototal.txt" 'no "Total:" line'
printf 'Starting...\nImage loaded successfully\nStarting Processing 1 times\n\nCOMPLTED\n\n' >"$tmp/nobench.txt"
expect_rejected "the output of a run without -be" "$tmp/nobench.txt" 'was -be given?'
: >"$tmp/empty.txt"
expect_rejected "an empty report" "$tmp/empty.txt" 'expected non-empty reports of two or more implementations'

if [ "$failures" -ne 0 ]; then
    echo "test_parse_report.sh: $failures check(s) FAILED" >&2
    exit 1
fi
echo "test_parse_report.sh: all checks passed"
