#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Works as root or through sudo.
# Usage: scripts/install_deps.sh [GROUP|PACKAGE...]
#   fuzz    clang and its runtimes (sanitizers, libFuzzer)
#   format  clang-format
# of the LLVM release named in scripts/llvm.sh; other arguments are package
# names.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/llvm.sh"

packages=(cmake ninja-build g++ protobuf-compiler libprotobuf-dev libfmt-dev
          libboost-dev libgtest-dev libgmock-dev nlohmann-json3-dev libbenchmark-dev git)
for arg in "$@"; do
  case "$arg" in
    fuzz) packages+=("clang-$TZ_LLVM_VERSION" "libclang-rt-$TZ_LLVM_VERSION-dev") ;;
    format) packages+=("clang-format-$TZ_LLVM_VERSION") ;;
    *) packages+=("$arg") ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "install_deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "install_deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
