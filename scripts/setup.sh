#!/usr/bin/env bash
# Installs what the project needs and is not there yet (Debian 12, as root or with sudo).
# Safe to run again: packages already installed are left alone.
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
PACKAGES+=("$@")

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
