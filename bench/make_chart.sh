#!/usr/bin/env bash
# Draws the chart shown in the README: compare mode on the shipped sample
# SRC-64.png, cycles per pixel of each stage for both implementations.
#
#   bench/make_chart.sh [RUNS]
#
# RUNS (default 30) timed runs of each implementation; the chart is written to
# docs/compare-SRC-64.svg, rendered to docs/compare-SRC-64.png with rsvg-convert
# (Debian's librsvg2-bin), and the text output is printed as usual.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
runs=${1:-30}

if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "make_chart.sh: RUNS must be a positive integer, got '$runs'" >&2
    exit 2
fi

bash "$repo/scripts/build.sh" strevik
mkdir -p "$repo/docs"

# Run from the repository root, so the chart's title names the image as
# "SRC-64.png" and not by a path of this machine.
cd "$repo"
"$build/strevik" -i SRC-64.png -cmp -t "$runs" -svg docs/compare-SRC-64.svg
rsvg-convert -o docs/compare-SRC-64.png docs/compare-SRC-64.svg
echo "Chart written to docs/compare-SRC-64.svg and docs/compare-SRC-64.png"
