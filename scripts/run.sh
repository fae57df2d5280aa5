#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the built-in simulated headset.
# Until the program window exists this runs the decoder benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
for b in build/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
