#!/usr/bin/env bash
# Checks the names of the tests that ctest knows in a build directory: each
# made of letters, digits and "_./-" only, so that no printed parameter value
# (pointer bytes, which change from run to run) becomes part of a name, and
# every test's line of `ctest -N` narrower than 160 columns (the header lines,
# which hold the build directory's path, are not the tests' business).
# Usage: scripts/check_test_names.sh BUILD_DIR        Exit code 1 on a bad name.
set -euo pipefail

dir="${1:?usage: scripts/check_test_names.sh BUILD_DIR}"
max_width=160

listing="$(ctest --test-dir "$dir" -N | grep -E '^ *Test +#[0-9]+: ' || true)"
if [ -z "$listing" ]; then
  echo "check_test_names: ctest lists no test in $dir" >&2
  exit 1
fi
status=0

bad="$(sed -nE 's/^ *Test +#[0-9]+: //p' <<<"$listing" | grep -vE '^[A-Za-z0-9_./-]+$' || true)"
if [ -n "$bad" ]; then
  echo "check_test_names: test names with other characters than letters, digits and _./-:" >&2
  echo "$bad" >&2
  status=1
fi

wide="$(awk -v max="$max_width" 'length($0) >= max' <<<"$listing")"
if [ -n "$wide" ]; then
  echo "check_test_names: ctest -N lines of $max_width columns or more:" >&2
  echo "$wide" >&2
  status=1
fi

widest="$(awk '{ if (length($0) > m) m = length($0) } END { print m + 0 }' <<<"$listing")"
if [ "$status" -eq 0 ]; then
  echo "check_test_names: every test name in $dir plain, the widest ctest -N line $widest columns"
fi
exit "$status"
