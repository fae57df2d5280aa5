#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the built-in simulated headset.
# Without a display it says how to run headless instead. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat <<'TEXT'
No display found, so the window cannot be shown. Either run without a window:
  build/qrx-streamer --headless --simulate --duration 10
or give the program a virtual display and save a picture of it:
  bash scripts/screenshot.sh
TEXT
  exit 0
fi
exec build/qrx-streamer --simulate "$@"
