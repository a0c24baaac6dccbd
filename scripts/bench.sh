#!/usr/bin/env bash
# Runs every benchmark of a build. Usage: scripts/bench.sh [BUILD_DIR] [min time in seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
min=${2:-0.5}
found=0
for b in "$dir"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time="$min"
done
[ "$found" = 1 ] || echo "no benchmarks built"
