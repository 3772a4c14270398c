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

echo "Building strevik (Release) in $build ..."
bash "$repo/scripts/build.sh" strevik

# Ten runs unless the arguments give their own -t; put first, so that a
# value-taking option standing last in the arguments cannot swallow them.
runs=(-t 10)
for word in "$@"; do
    if [ "$word" = -t ]; then runs=(); fi
done

# The program looks for SRC-64.png in the working directory by default.
cd "$repo"
echo
"$build/strevik" -cmp "${runs[@]}" "$@"
