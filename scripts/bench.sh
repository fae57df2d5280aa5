#!/usr/bin/env bash
# Installs what is missing, builds and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release
for b in build/bench/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
