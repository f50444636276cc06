#!/usr/bin/env bash
# Builds the project and runs every test, then the same suite under the
# sanitizers and the fuzz targets for a bounded time. Usage: scripts/run_tests.sh
#
# Stages, in this order (each reports its time; a failing stage does not stop
# the later ones, and the exit code is non-zero when any stage failed):
#   checks  the tracked files: no fuzzer output (scripts/check_tree.sh) and
#           every C++ source formatted by .clang-format
#           (scripts/check_format.sh, a dry run of clang-format)
#   normal  build (BUILD_DIR) and ctest: every test
#           Every build stage (normal, asan, tsan, fuzz) fails on a warning:
#           our code is compiled with -Werror (TZ_WERROR), and the build log
#           (DIR/build.log) must hold no warning of another tool
#           (scripts/check_build_log.sh, which names the few it accepts and
#           why). Before its tests, each stage with tests checks their names
#           (scripts/check_test_names.sh): plain, without a printed parameter
#           value, each line of ctest -N under 160 columns.
#   asan    build with TZ_SANITIZER=address (ASAN_BUILD_DIR) and ctest: every
#           test under AddressSanitizer, leak checking on, and
#           UndefinedBehaviorSanitizer; any report fails its test. There the
#           data tree gives each block to operator new; then a second build
#           (ASAN_POOL_BUILD_DIR) with TZ_POOL_UNDER_ASAN=ON keeps the slabs,
#           poisoned where not live, and runs the data-tree (tests/platform),
#           model (tests/model) and pool-check tests in it
#   tsan    build with TZ_SANITIZER=thread (TSAN_BUILD_DIR) and ctest: every
#           test under ThreadSanitizer. The whole suite, not a selection: the
#           model, platform and host tests all run the request manager's
#           thread beside the main thread, and the rest costs seconds.
#           Suppressions, if any, are in scripts/tsan.supp, each with its
#           reason.
#   fuzz    fuzz/run_fuzz.sh FUZZ_SECONDS (FUZZ_BUILD_DIR, clang): each fuzz
#           target for FUZZ_SECONDS seconds; any finding fails the stage
#
# Environment: BUILD_DIR (default build), ASAN_BUILD_DIR (build-asan),
# ASAN_POOL_BUILD_DIR (build-asan-pool), TSAN_BUILD_DIR (build-tsan),
# FUZZ_BUILD_DIR (build-fuzz), JOBS (default:
# the core count), FUZZ_SECONDS (default 45), STAGES (default
# "checks normal asan tsan fuzz"; e.g. STAGES=normal for the plain suite
# alone).
set -euo pipefail
cd "$(dirname "$0")/.."

stages="${STAGES:-checks normal asan tsan fuzz}"
jobs="${JOBS:-$(nproc)}"

extra_packages=()
case " $stages " in *" checks "*) extra_packages+=(format) ;; esac
case " $stages " in *" fuzz "*) extra_packages+=(fuzz) ;; esac
bash scripts/install_deps.sh ${extra_packages[@]+"${extra_packages[@]}"}

# Configures and builds one build directory, then runs its tests; every step
# must succeed, so that a failed build never passes on an older binary. Our
# own code is compiled with -Werror (TZ_WERROR); the log of the configure and
# build run (DIR/build.log) must hold no warning of any tool either, and the
# test names must be plain and short (scripts/check_test_names.sh).
build_and_test() {
  local dir="$1"
  shift
  mkdir -p "$dir" &&
    { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ_BUILD_TESTS=ON \
        -DTZ_WERROR=ON "$@" &&
        cmake --build "$dir" -j "$jobs"; } 2>&1 | tee "$dir/build.log" &&
    bash scripts/check_build_log.sh "$dir/build.log" &&
    bash scripts/check_test_names.sh "$dir" &&
    JOBS="$jobs" ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage_checks() {
  local status=0
  bash scripts/check_tree.sh || status=1
  bash scripts/check_format.sh || status=1
  return "$status"
}

stage_normal() { build_and_test "${BUILD_DIR:-build}"; }

stage_asan() {
  local status=0
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  build_and_test "${ASAN_BUILD_DIR:-build-asan}" -DTZ_SANITIZER=address || status=1
  # The slabs under ASan: only the test binaries that use data trees.
  local dir="${ASAN_POOL_BUILD_DIR:-build-asan-pool}"
  mkdir -p "$dir"
  { { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ_BUILD_TESTS=ON \
        -DTZ_WERROR=ON -DTZ_SANITIZER=address -DTZ_POOL_UNDER_ASAN=ON &&
      cmake --build "$dir" -j "$jobs" --target platform_tests model_tests pool_check_tests; } \
      2>&1 | tee "$dir/build.log" &&
    bash scripts/check_build_log.sh "$dir/build.log" &&
    JOBS="$jobs" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
      -L '^(platform|model|pool_check)$' --no-tests=error; } || status=1
  unset ASAN_OPTIONS UBSAN_OPTIONS
  return "$status"
}

stage_tsan() {
  local options="halt_on_error=1:second_deadlock_stack=1"
  if [ -f scripts/tsan.supp ]; then options="$options:suppressions=$PWD/scripts/tsan.supp"; fi
  TSAN_OPTIONS="$options" build_and_test "${TSAN_BUILD_DIR:-build-tsan}" -DTZ_SANITIZER=thread
}

stage_fuzz() {
  FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}" JOBS="$jobs" \
    bash fuzz/run_fuzz.sh "${FUZZ_SECONDS:-45}"
}

for stage in $stages; do
  case "$stage" in
    checks | normal | asan | tsan | fuzz) ;;
    *) echo "run_tests: unknown stage '$stage'" >&2; exit 2 ;;
  esac
done

failed=()
summary=()
for stage in $stages; do
  echo "run_tests: === stage $stage ==="
  start=$SECONDS
  if "stage_$stage"; then result=passed; else result=FAILED; failed+=("$stage"); fi
  summary+=("$stage: $result in $((SECONDS - start)) s")
done

printf 'run_tests: %s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "run_tests: failed stages: ${failed[*]}" >&2
  exit 1
fi
