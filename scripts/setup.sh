#!/usr/bin/env bash
# Installs what the project needs and is not there yet (Debian 12, as root or with sudo).
# Safe to run again: packages already installed are left alone.
#   bash scripts/setup.sh [--fuzz] [PACKAGE...]
#   --fuzz   also what the libFuzzer build needs: clang and its compiler runtime
#            (libFuzzer and the sanitizer runtimes), which clang only recommends
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config   # toolchain
  qt6-base-dev libgl-dev                    # Qt 6 Core, Gui, Widgets, Network, Test
  libgtest-dev libgmock-dev googletest      # tests
  libbenchmark-dev                          # benchmarks
  xvfb xauth                                # a virtual display when there is no screen
  python3                                   # the example TCP client
  libedf-dev                                # EDFlib: independent EDF+ reader the tests check exports with
)
for arg in "$@"; do
  if [ "$arg" = "--fuzz" ]; then
    # Debian 12's clang is clang 14; libclang_rt.fuzzer and the asan/ubsan runtimes are in
    # libclang-rt-14-dev, a recommendation only, and recommendations are not installed below.
    PACKAGES+=(clang libclang-rt-14-dev)
  else
    PACKAGES+=("$arg")
  fi
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
