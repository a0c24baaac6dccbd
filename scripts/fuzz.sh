#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time, all at once, from its
# seed corpus (fuzz/corpus/<target>/). Prints every target's executions and fails when any target
# found a crash, a leak or a sanitizer report; the input and the log are kept in BUILD_DIR/runs.
# Usage: scripts/fuzz.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build-fuzz"}
seconds=${2:-20}

bash "$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVANE_WERROR=ON -DHALVANE_FUZZ=ON >/dev/null
cmake --build "$dir" --target fuzzers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/.ci/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
runs="$dir/runs"
rm -rf "$runs"
mkdir -p "$runs"

targets=()
for corpus in "$root"/fuzz/corpus/*/; do
  targets+=("$(basename "$corpus")")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz corpus found"; exit 1; }

pids=()
for t in "${targets[@]}"; do
  exe="$dir/fuzz/$t"
  [ -x "$exe" ] || { echo "$t: not built"; exit 1; }
  # A working copy of the seeds: what the run finds stays out of the source tree.
  mkdir -p "$runs/$t/corpus" "$runs/$t/artifacts"
  cp "$root/fuzz/corpus/$t/"* "$runs/$t/corpus/"
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$runs/$t/artifacts/" "$runs/$t/corpus" >"$runs/$t/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  executions=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$runs/$t/log" | tail -n 1)
  if [ "$rc" -ne 0 ] || [ -z "$executions" ]; then
    echo "$t: FAILED (exit status $rc); log $runs/$t/log, input in $runs/$t/artifacts/"
    grep -E "ERROR: |runtime error|fuzz check failed|SUMMARY" "$runs/$t/log" | head -n 5 || true
    status=1
  else
    echo "$t: $executions executions in ${seconds} s"
  fi
done
exit $status
