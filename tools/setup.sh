#!/usr/bin/env bash
# Installs the Debian 12 packages the program, its tests and benchmarks need; does nothing when
# they are all there. Safe to run again.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6opengl6-dev libgl-dev
  qt6-qpa-plugins qcoro-qt6-dev nlohmann-json3-dev libqrencode-dev libzxcvbn-dev libvterm-dev
  libbenchmark-dev clang libclang-rt-14-dev libx11-dev libxi-dev xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core fonts-noto-color-emoji dbus
  zlib1g-dev
  zbar-tools
  vttest
  fonts-wqy-microhei
  time stress-ng
  lld valgrind
)
# Only real package names: a virtual one is never "installed", and would send every run to apt.
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
