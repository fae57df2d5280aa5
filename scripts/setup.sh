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
# Node.js and npm run the BIDS validator that the tests check exported datasets with.
# A Node.js that is there already (with its own npm) is used as it is.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The BIDS validator for the tests only, at the version its lock file names, inside tools/bids.
bids_tools="$(dirname "$0")/../tools/bids"
if [ ! -x "$bids_tools/node_modules/.bin/bids-validator" ] ||
   [ "$bids_tools/package-lock.json" -nt "$bids_tools/node_modules/.package-lock.json" ]; then
  echo "Installing the BIDS validator (tools/bids, tests only)"
  (cd "$bids_tools" && npm ci --no-audit --no-fund --loglevel=error)
fi
