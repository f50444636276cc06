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
  echo "run_main: the stand-in host was not built ($host is missing)" >&2
  exit 1
fi
exec "$host" --sample "$@"
