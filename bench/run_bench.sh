#!/usr/bin/env bash
# Builds the page benchmark in Release and prints its table.
#
# Usage: bench/run_bench.sh [google-benchmark flags...]
#   BUILD_DIR  build directory (default /tmp/build-bench)
#   JOBS       parallel build jobs (default: the core count)
#   REPS       repetitions of each case (default 10); the table takes the
#              median of them
#   MIN_TIME   seconds each repetition runs at least (default 0.3)
#   CPU        a CPU to pin the run to (default: the last one; "none" to
#              leave it to the scheduler)
# The cases and sizes run interleaved at random
# (--benchmark_enable_random_interleaving), so that a slow moment of the
# machine spreads over all of them instead of spoiling one ratio.
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-/tmp/build-bench}"
reps="${REPS:-10}"
min_time="${MIN_TIME:-0.3}"
cpu="${CPU:-$(($(nproc) - 1))}"

cmake -G Ninja -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target page_bench -j "${JOBS:-$(nproc)}" >/dev/null

pin=()
if [ "$cpu" != "none" ] && command -v taskset >/dev/null 2>&1; then
  pin=(taskset -c "$cpu")
fi

exec "${pin[@]}" "$build/bench/page_bench" \
  --benchmark_repetitions="$reps" \
  --benchmark_min_time="$min_time" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  "$@"
