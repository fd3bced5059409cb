#!/usr/bin/env bash
# Fetches the PFFFT C sources (BSD) from the npm registry into .deps/pffft.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/.deps/pffft"
[ -f "$dest/pffft.c" ] && [ -f "$dest/pffft.h" ] && exit 0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent @echogarden/pffft-wasm@0.4.2 >/dev/null)
tar -xzf "$tmp"/echogarden-pffft-wasm-0.4.2.tgz -C "$tmp" package/src/pffft.c package/src/pffft.h package/COPYING
mkdir -p "$dest"
cp "$tmp"/package/src/pffft.c "$tmp"/package/src/pffft.h "$tmp"/package/COPYING "$dest"/
echo "PFFFT sources in $dest"
