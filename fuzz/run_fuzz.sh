#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each of them for a
# bounded time, both at once.
# Usage: fuzz/run_fuzz.sh [SECONDS_PER_TARGET]        (default 60)
# Environment: FUZZ_BUILD_DIR (default build-fuzz), JOBS (default: the core
# count).
#
# Each target runs on its own scratch corpus directory in the build tree
# (FUZZ_BUILD_DIR/fuzz/corpus/<target>, kept between runs), into which the
# seed pages (the generated pages and the encoded sample page, written to
# FUZZ_BUILD_DIR/fuzz/seeds by the build) are copied first. libFuzzer writes
# new inputs into its corpus directory, so no folder of the source tree is
# ever handed to it as one. A finding (a crash,
# a sanitizer report, a leak, a broken invariant, an input that runs past the
# time or memory limit) fails the run: the input that caused it is kept in
# FUZZ_BUILD_DIR/fuzz/artifacts/, and the tail of the target's log is printed.
# Replay one with: FUZZ_BUILD_DIR/fuzz/<target> <artifact>
# A warning in the build fails it before any target runs
# (scripts/check_build_log.sh).
# Exit code: 0 when no target found anything, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: fuzz/run_fuzz.sh [SECONDS_PER_TARGET]" >&2
  exit 2
fi

bash scripts/install_deps.sh fuzz
source scripts/llvm.sh

build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"
targets=(fuzz_page_model fuzz_parse_convert)
# The corpora live in the build tree: a folder of the sources is refused.
fuzz_dir="$(realpath -m "$build_dir")/fuzz"
case "$fuzz_dir/" in
  "$PWD"/build*/*) ;;
  "$PWD"/*)
    echo "run_fuzz: FUZZ_BUILD_DIR must be a build tree, not a source folder: $build_dir" >&2
    exit 2 ;;
esac

# A warning fails the build: -Werror on our code, and a check of the log
# (FUZZ_BUILD_DIR/build.log) for the other tools' warnings.
mkdir -p "$build_dir"
{
  CC=clang-$TZ_LLVM_VERSION CXX=clang++-$TZ_LLVM_VERSION \
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ_WERROR=ON \
    -DTZ_FUZZ=ON -DTZ_SANITIZER=address -DTZ_BUILD_TESTS=OFF -DTZ_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}" tz_fuzz_corpus
} 2>&1 | tee "$build_dir/build.log"
bash scripts/check_build_log.sh "$build_dir/build.log"

mkdir -p "$fuzz_dir/artifacts"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

pids=()
for target in "${targets[@]}"; do
  corpus="$fuzz_dir/corpus/$target"
  mkdir -p "$corpus"
  cp -f "$fuzz_dir/seeds/"* "$corpus/"
  "$fuzz_dir/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -dict=fuzz/page_response.dict -print_final_stats=1 \
    -artifact_prefix="$fuzz_dir/artifacts/$target-" \
    "$corpus" >"$fuzz_dir/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs=$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$fuzz_dir/$target.log" |
           grep -Eo '[0-9]+$' || echo '?')
    echo "run_fuzz: $target: clean, $runs inputs in ${seconds}s"
  else
    failed=1
    echo "run_fuzz: $target: FINDING (log: $fuzz_dir/$target.log)" >&2
    tail -n 60 "$fuzz_dir/$target.log" >&2
    for artifact in "$fuzz_dir/artifacts/$target-"*; do
      if [ -e "$artifact" ]; then echo "run_fuzz:   reproducer: $artifact" >&2; fi
    done
  fi
done
exit "$failed"
