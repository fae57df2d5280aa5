#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one: scripts/fuzz.sh [target] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --fuzz
TARGET=${1:-fuzz_block_decoder}
SECONDS_TO_RUN=${2:-60}
BUILD_DIR=build-fuzz bash scripts/build.sh -DQRX_FUZZ=ON -DQRX_BUILD_GUI=OFF -DQRX_BUILD_TESTS=OFF -DQRX_BUILD_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p build-fuzz/corpus-"$TARGET"
build-fuzz/fuzz/"$TARGET" -max_total_time="$SECONDS_TO_RUN" build-fuzz/corpus-"$TARGET"
