#!/usr/bin/env bash
# Checks the log of a configure and build run for warnings: of the compilers,
# the linker, protoc and CMake. Any warning fails, except those listed below
# with their reason.
# Usage: scripts/check_build_log.sh LOG        Exit code 1 when one is found.
#
# The project's own targets are also built with -Werror in CI (TZ_WERROR),
# so that a warning in our code cannot be skipped by an incremental build;
# this check covers the tools that flag does not reach. Warnings inside the
# system headers of dependencies are not reported by the compilers, so they
# do not show up here; one that a compiler reports in a system header while
# compiling our code (an inlined template, say) does, as our code decides it.
set -euo pipefail

log="${1:?usage: scripts/check_build_log.sh LOG}"

# pemu_movement_card.proto imports any.proto and resource.proto without using
# a type of either: the imports decide which files register before it (see
# the comment at the imports), so protoc's note about them stays.
allowed='pemu_movement_card\.proto:[0-9]+:[0-9]+: warning: Import (google/protobuf/any\.proto|resource\.proto) is unused\.$'

found="$(grep -nE '(^|[^[:alnum:]_-])([Ww]arning:|CMake Warning)' "$log" | grep -vE "^[0-9]+:$allowed" || true)"
if [ -n "$found" ]; then
  echo "check_build_log: warnings in $log:" >&2
  echo "$found" >&2
  exit 1
fi
echo "check_build_log: no warnings in $log"
