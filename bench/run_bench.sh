#!/usr/bin/env bash
# Builds the page benchmark in Release and prints its table.
#
# Usage: bench/run_bench.sh [google-benchmark flags...]
#   BUILD_DIR   build directory (default /tmp/build-bench)
#   REPS        repetitions of each case, interleaved at random (default 5)
# The cases run interleaved (--benchmark_enable_random_interleaving), and the
# table takes the median of the repetitions.
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-/tmp/build-bench}"
reps="${REPS:-5}"

cmake -G Ninja -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target page_bench -j8 >/dev/null

exec "$build/bench/page_bench" \
  --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  "$@"
