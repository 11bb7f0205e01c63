#!/usr/bin/env bash
# Builds the host, host-asan, arm and qemu presets and runs every test suite.
# Usage: tools/test.sh [ctest arguments...]   (for example -R unit to run only the unit tests)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
for preset in host host-asan arm qemu; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
status=0
for preset in host host-asan; do
  echo "== test $preset"
  ctest --preset "$preset" -j "$jobs" "$@" || status=1
done
# The emulated Cortex-M33: each suite runs several QEMUs itself.
echo "== test qemu"
ctest --preset qemu -j 2 "$@" || status=1
exit $status
