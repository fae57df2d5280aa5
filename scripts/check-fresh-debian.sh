#!/usr/bin/env bash
# Checks the set-up on a fresh Debian 12 root: debootstraps a minimal bookworm into a
# folder, copies scripts/ into it, runs the set-up there as CI does (nothing installed by
# hand), then builds and runs a small libFuzzer program with the sanitizers the fuzz build
# uses. A missing libFuzzer or sanitizer runtime fails the link.
#   bash scripts/check-fresh-debian.sh [ROOT]     (as root; ROOT defaults to a new temporary folder)
#   FULL=1   also copy the whole tree and run `bash .ci/run` inside (takes long)
#   KEEP=1   leave ROOT in place afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)
if [ "$(id -u)" -ne 0 ]; then echo "check-fresh-debian: needs root (debootstrap and chroot)"; exit 2; fi
bash scripts/setup.sh debootstrap
GIVEN_ROOT=${1:-}
ROOT=${GIVEN_ROOT:-$(mktemp -d /var/tmp/qrx-fresh.XXXXXX)}
MIRROR=${MIRROR:-http://deb.debian.org/debian}

cleanup() {
  for m in dev/pts dev proc; do umount "$ROOT/$m" 2>/dev/null || true; done
  if [ -z "${KEEP:-}" ] && [ -z "$GIVEN_ROOT" ]; then rm -rf "$ROOT" "$ROOT.debootstrap.log"; fi
}
trap cleanup EXIT

if [ ! -x "$ROOT/bin/bash" ]; then
  echo "== debootstrap bookworm into $ROOT"
  debootstrap --variant=minbase bookworm "$ROOT" "$MIRROR" >"$ROOT.debootstrap.log" 2>&1 ||
    { tail -n 20 "$ROOT.debootstrap.log"; exit 1; }
fi
mount -t proc proc "$ROOT/proc"
mount --bind /dev "$ROOT/dev"
mount --bind /dev/pts "$ROOT/dev/pts"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"

mkdir -p "$ROOT/src/qrx"
if [ -n "${FULL:-}" ]; then
  git ls-files -z | (cd "$REPO" && xargs -0 cp --parents -t "$ROOT/src/qrx")
else
  cp -r scripts "$ROOT/src/qrx/"
fi

cat >"$ROOT/src/probe.cpp" <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return size > 0 && data[0] == 0xFF ? 0 : 0;
}
EOF

echo "== set-up inside the fresh root"
chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash -c '
  set -euo pipefail
  cd /src/qrx
  bash scripts/setup.sh --fuzz
  clang++ -fsanitize=fuzzer,address,undefined -o /src/probe /src/probe.cpp
  /src/probe -runs=1000 >/dev/null 2>&1
  echo "libFuzzer with address and undefined sanitizers: links and runs"
'
if [ -n "${FULL:-}" ]; then
  echo "== .ci/run inside the fresh root"
  chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash -c 'cd /src/qrx && bash .ci/run'
fi
echo "== fresh Debian 12 set-up: OK"
