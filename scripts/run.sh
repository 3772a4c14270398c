#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and runs it on the
# sample image with the benchmark report: first the scalar implementation,
# then the vectorised one. Extra arguments are passed to both runs, e.g.
#   scripts/run.sh -t 50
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
echo "=== Scalar implementation (-impl C) ==="
"$build/strevik" -impl C -be "$@"

echo "=== Vectorised implementation, SSE2..SSE4.1 (-impl ASM) ==="
"$build/strevik" -impl ASM -be "$@"
