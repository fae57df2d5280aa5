#!/usr/bin/env bash
# Starts the program on a virtual display with the simulated headset and saves a
# picture of the main window while it streams: scripts/screenshot.sh [file] [seconds] [view]
# (view: a window opened from its control: FFT, Accel, Validation, RTC, CommStats, Memory, Subject,
#  Calibrations, CalMemory, Information; or a tab or sheet: Guide for the head diagram, Record,
#  AdvancedTab, SettingsSheet and the other page names;
#  ERP for the ERP tab averaging the simulated evoked response)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-docs/screenshot.png}
AFTER=${2:-6}
VIEW=${3:-}
EXTRA=()
[ "$VIEW" = ERP ] && EXTRA=(--sim-evoked 1:40)
bash scripts/setup.sh
JOBS=${JOBS:-1} bash scripts/build.sh >/dev/null
mkdir -p "$(dirname "$OUT")"
DATA=$(mktemp -d)
trap 'rm -rf "$DATA"' EXIT
xvfb-run -a -s "-screen 0 1600x900x24" \
  build/qrx-streamer --simulate --data-dir "$DATA" --screenshot "$(realpath -m "$OUT")" --screenshot-after "$AFTER" ${VIEW:+--screenshot-view "$VIEW"} "${EXTRA[@]}"
echo "Saved $OUT"
