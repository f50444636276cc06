#!/usr/bin/env bash
# Checks that our C++ sources follow .clang-format: a dry run of clang-format
# (the release named in scripts/llvm.sh) over every tracked .h and .cpp file;
# generated code lives in the build trees and is not tracked.
# Usage: scripts/check_format.sh      Exit code 1 when any file would change.
# Reformat with: clang-format-<release> -i <files>
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/llvm.sh

tool="clang-format-$TZ_LLVM_VERSION"
mapfile -t files < <(git ls-files '*.h' '*.cpp')
if ! "$tool" --dry-run --Werror "${files[@]}"; then
  echo "check_format: files differ from .clang-format (see above)" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
