#!/usr/bin/env bash
# Builds the simulator and boots the simulated board. Arguments go to `tarnwell board`
# (try --help). Leave the board with Ctrl-].
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/setup.sh"
(cd "$root" && cmake --preset host >/dev/null && cmake --build --preset host -j "$(nproc)" >/dev/null)
exec "$root/build/host/tarnwell" board "$@"
