#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Works as root or through sudo.
set -euo pipefail

packages=(cmake ninja-build g++ protobuf-compiler libprotobuf-dev libfmt-dev
          libboost-dev libgtest-dev libgmock-dev nlohmann-json3-dev libbenchmark-dev)
packages+=("$@")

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
