#!/usr/bin/env bash
# Installs what building and testing Tarnwell needs on Debian 12: the i386 multiarch
# toolchain for the host build, the bare-metal ARM toolchain, GoogleTest and the test peers
# (Debian packages, then the npm packages of tools/npm-install.sh).
# Safe to run again: it only installs what is missing.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "setup: need root or sudo to install packages" >&2; exit 1
  fi
fi

packages=(
  cmake ninja-build python3 g++ g++-multilib
  libgtest-dev:i386 libgmock-dev:i386 libmbedtls-dev:i386 libc6-dbg:i386
  gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib
  dosfstools mtools
  libnbd-bin nbdkit fuse3 fusefat
  qemu-system-arm
  dpkg-dev python3-cryptography python3-cryptography-vectors
  python3-msgpack
  libtomlplusplus-dev sigrok-cli
  libpng-dev:i386 python3-pil imagemagick python3-tk xvfb xauth
  giflib-tools gifsicle
  xfonts-base fonts-dejavu-core
)
# npm (for tools/npm-install.sh) from Debian unless the machine has one already.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "$0")/npm-install.sh"
