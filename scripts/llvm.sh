# The LLVM release whose tools the scripts use: clang and its sanitizer and
# libFuzzer runtimes for the fuzz stage, clang-format for the format check.
# Sourced by the scripts that need them; the one place that names it.
TZ_LLVM_VERSION=14
