#!/usr/bin/env bash
# Installs what is missing and builds the given targets (Release) in build/.
# The build output goes to build/build.log and is shown only on failure, so
# the callers' own output stays readable.
#
#   scripts/build.sh TARGET...
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

bash "$repo/scripts/setup.sh"
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" --target "$@" --parallel 2; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "build.sh: build of $* FAILED (log: $log)" >&2
    exit 1
fi
