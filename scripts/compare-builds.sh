#!/usr/bin/env bash
# Sets this checkout's program against an older build over every command line
# the program tests run: both outputs, the exit status and every file written,
# with only the figures that timing decides masked (scripts/compare_builds.py
# says which). Prints each difference and a count; the status is 1 when any
# command line differs.
#
#   scripts/compare-builds.sh OLD_STREVIK [BUILD_DIR]
#
# BUILD_DIR (default build-compare/) gets its own Release build, whose program
# is set aside for the replaying stand-in while the tests run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
old=${1:?usage: scripts/compare-builds.sh OLD_STREVIK [BUILD_DIR]}
build=${2:-$repo/build-compare}
[ -x "$old" ] || { echo "compare-builds.sh: '$old' is not an executable" >&2; exit 2; }
old=$(cd "$(dirname "$old")" && pwd)/$(basename "$old")

bash "$repo/scripts/setup.sh" python3
mkdir -p "$build"
log="$build/build.log"
# Linked afresh, so a stand-in left by an interrupted run is never taken for the program.
rm -f "$build/strevik" "$build/strevik.new"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 &&
    cmake --build "$build" --target strevik test_Program --parallel 4 >>"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }

scratch=$(mktemp -d)
program="$build/strevik"
mv "$program" "$program.new"
restore() { mv -f "$program.new" "$program"; chmod -R u+rwx "$scratch"; rm -rf "$scratch"; }
trap restore EXIT
printf '#!/bin/sh\nexec python3 %q replay "$@"\n' "$repo/scripts/compare_builds.py" >"$program"
chmod +x "$program"

export COMPARE_OLD="$old" COMPARE_NEW="$program.new" COMPARE_LOG="$scratch/log" COMPARE_SCRATCH="$scratch"
: >"$COMPARE_LOG"
# The tests' own verdicts matter less here than what the replays found.
"$build/tests/test_Program" --gtest_brief=1 >"$scratch/tests.log" 2>&1 || tail -n 20 "$scratch/tests.log"
python3 "$repo/scripts/compare_builds.py" summary "$COMPARE_LOG"
