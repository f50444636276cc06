#!/usr/bin/env bash
# Builds the project and runs the stand-in host on the bundled sample page.
# Usage: scripts/run_main.sh [host options...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$jobs"

host="$build_dir/examples/tz_host"
if [ ! -x "$host" ]; then
  echo "run_main: the libraries are built (in $build_dir); the stand-in host is not there yet." >&2
  exit 0
fi
exec "$host" --sample "$@"
