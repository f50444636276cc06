#!/usr/bin/env bash
# Builds the project and runs every test. Usage: scripts/run_tests.sh
# Environment: BUILD_DIR (default build), JOBS (default: the core count).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
