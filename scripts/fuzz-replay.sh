#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang and runs each one
# briefly, starting from its seed corpus in fuzz/corpus/<target>/ (read only; new
# inputs go to a scratch folder). A crash, a sanitizer report or a hang fails the
# run; the input that did it is kept in build-fuzz/findings/.
#   SECONDS_EACH  seconds per target (default 10)
#   JOBS          build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)
bash scripts/setup.sh --fuzz
SECONDS_EACH=${SECONDS_EACH:-10}
BUILD_DIR=build-fuzz
cmake -S . -B "$BUILD_DIR" -G Ninja -DQRX_FUZZ=ON -DQRX_BUILD_GUI=OFF -DQRX_BUILD_TESTS=OFF -DQRX_BUILD_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings="$REPO/$BUILD_DIR/findings"
mkdir -p "$findings"
status=0
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  seeds=()
  if [ -d "fuzz/corpus/$t" ]; then seeds+=("$REPO/fuzz/corpus/$t"); fi
  echo "== $t (${SECONDS_EACH}s)"
  # The targets write their scratch files to the temporary folder: this run's own.
  if ! (cd "$scratch" && TMPDIR="$scratch" "$REPO/$BUILD_DIR/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
          -artifact_prefix="$findings/$t-" -print_final_stats=1 "$scratch/$t" "${seeds[@]}" 2>"$scratch/$t.log"); then
    tail -n 40 "$scratch/$t.log"
    echo "== $t FAILED; the input is in $findings/"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$scratch/$t.log" | tail -n 2 || true
  fi
done
exit $status
