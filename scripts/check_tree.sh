#!/usr/bin/env bash
# Checks the tracked files of the repository for what must not be committed:
# files a fuzzer writes (corpus entries named by their 40-digit SHA-1, and the
# crash-, leak-, timeout-, oom- and slow-unit- reproducers).
# Usage: scripts/check_tree.sh        Exit code 1 when any is found.
set -euo pipefail
cd "$(dirname "$0")/.."

found="$(git ls-files | awk -F/ '{print $0 "\t" $NF}' |
         grep -E $'\t''([0-9a-f]{40}|(crash|leak|timeout|oom|slow-unit)-.*)$' | cut -f1 || true)"
if [ -n "$found" ]; then
  echo "check_tree: tracked files that look like fuzzer output:" >&2
  echo "$found" >&2
  exit 1
fi
echo "check_tree: no fuzzer output tracked"
