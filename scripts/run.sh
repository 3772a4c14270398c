#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and compares the
# scalar and the vectorised implementation on the sample image SRC-64.png:
# both reports, the speed-up of each stage and the pixels where they differ.
# Extra arguments are passed on, e.g.
#   scripts/run.sh -t 50 -svg /tmp/compare.svg
# Ten runs of each implementation unless the arguments give their own -t
# (the first occurrence of an option wins).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

bash "$repo/scripts/setup.sh"

# Build output goes to a log shown only on failure, so the report stays readable.
log="$build/run-build.log"
mkdir -p "$build"
echo "Building strevik (Release) in $build ..."
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" --target strevik --parallel 2; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: build FAILED (log: $log)" >&2
    exit 1
fi

# The program looks for SRC-64.png in the working directory by default.
cd "$repo"
echo
"$build/strevik" -cmp "$@" -t 10
