#!/usr/bin/env bash
# Installs what the build needs, builds the plug-ins and the tests, and installs the VST3
# bundles for the current user (~/.vst3). Safe to run again: it only does what is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HALVANE_BUILD_DIR:-$root/build}"

packages=(build-essential cmake ninja-build pkg-config ccache npm
          juce-modules-source libflac-dev libvorbis-dev libogg-dev zlib1g-dev
          libpng-dev libjpeg-dev libfreetype-dev libfontconfig1-dev
          libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
          libgtest-dev libgmock-dev libbenchmark-dev fonts-inter python3
          python3-cairo python3-gi python3-gi-cairo gir1.2-pango-1.0 python3-numpy
          xvfb libasound2 rev-plugins ladspa-sdk libzita-convolver-dev libhwy-dev)
# The installer plug-in: cross-built for 32-bit Windows and tested under 32-bit Wine.
packages+=(gcc-mingw-w64-i686-win32 wine wine32:i386)
missing=()
for p in "${packages[@]}"; do
    # npm may come with Node.js rather than as a Debian package
    if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$root/scripts/fetch-pffft.sh"

jobs="$(nproc)"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --parallel "$jobs"

echo "Installed VST3 bundles:"
find "$HOME/.vst3" -maxdepth 1 -name 'Halvane*.vst3' -printf '  %p\n' 2>/dev/null || true
if [ -f "$build/installer/Ternick_NSIS.dll" ]; then
    echo "Installer plug-in: $build/installer/Ternick_NSIS.dll"
fi
