#!/usr/bin/env bash
# Installs the udev rule for the headset's receiver (data/udev/60-qrx-receiver.rules), so that
# its port is open to the group dialout and is also reachable as /dev/qrx-receiver0.
#   sudo bash scripts/install-udev.sh            install the rule and apply it
#   sudo bash scripts/install-udev.sh --remove   remove it again
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rule="60-qrx-receiver.rules"
source_file="$here/data/udev/$rule"
rules_dir="${QRX_UDEV_RULES_DIR:-/etc/udev/rules.d}"

case "${1:-}" in
  ""|--remove) ;;
  -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "install-udev.sh: unknown option $1 (use --remove or --help)" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ] && [ -z "${QRX_UDEV_RULES_DIR:-}" ]; then
  echo "install-udev.sh: installing a udev rule needs root. Run: sudo bash scripts/install-udev.sh ${1:-}" >&2
  exit 1
fi

reload() {
  if command -v udevadm >/dev/null 2>&1 && [ -z "${QRX_UDEV_RULES_DIR:-}" ]; then
    udevadm control --reload-rules && udevadm trigger --subsystem-match=tty
    echo "udev rules reloaded; a receiver plugged in now gets the new settings (replug it if it does not)."
  else
    echo "udevadm not found (or a test folder given): the rule applies from the next start of udev or of the computer."
  fi
}

if [ "${1:-}" = "--remove" ]; then
  if [ -e "$rules_dir/$rule" ]; then
    rm -f "$rules_dir/$rule"
    echo "Removed $rules_dir/$rule."
    reload
  else
    echo "Nothing to remove: $rules_dir/$rule is not installed."
  fi
  exit 0
fi

[ -f "$source_file" ] || { echo "install-udev.sh: $source_file is missing" >&2; exit 1; }
mkdir -p "$rules_dir"
install -m 0644 "$source_file" "$rules_dir/$rule"
echo "Installed $rules_dir/$rule: the receiver's port (Silicon Labs CP210x, USB 10c4:ea60) is open to"
echo "the group dialout, with the extra name /dev/qrx-receiver0."
reload
if [ -n "${SUDO_USER:-}" ] && ! id -nG "$SUDO_USER" | tr ' ' '\n' | grep -qx dialout; then
  echo "The user $SUDO_USER is not in the group dialout yet: sudo usermod -aG dialout $SUDO_USER, then log in again."
fi
