#!/usr/bin/env bash
# Runs the host detector's Wine test: HostDetectorWineTest.exe loads Ternick_NSIS.dll in a
# 32-bit Wine prefix kept in the build folder (made on the first run), without a display.
# Usage: run-wine-test.sh <prefix folder> <HostDetectorWineTest.exe> <Ternick_NSIS.dll> <IdleProcess.exe>
# HALVANE_WINE_LOADER names the 32-bit program the start-up check runs (default: Wine's loader).
set -euo pipefail
prefix="$1" test_program="$2" library="$3" idle_program="$4"

export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installers on the prefix's first start, no menu entries in the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# Wine here is a 32-bit x86 program. Some kernels can't run those at all (32-bit emulation
# switched off): ask the kernel with Wine's own loader before anything else, and report the test
# as skipped (exit 77) there. Any other failure to start stays a failure.
loader="${HALVANE_WINE_LOADER:-/usr/lib/wine/wine}"
if [ -x "$loader" ]; then
    probe_status=0
    probe=$("$loader" --version 2>&1) || probe_status=$?
    if [ $probe_status -eq 126 ] || grep -q "Exec format error" <<<"$probe"; then
        echo "this machine cannot run 32-bit x86 programs; the Wine test is skipped"
        exit 77
    fi
fi

# Wine's output goes to a log file: a wine server holding ctest's pipe would keep it waiting.
log="$prefix.log"
mkdir -p "$(dirname "$prefix")"

# No Wine process outlives the test.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

windows_path() {
    local path
    path="$(realpath "$1")"
    printf 'Z:%s' "${path//\//\\}"
}

if [ ! -f "$prefix/.made" ]; then
    rm -rf "$prefix"
    start=$(date +%s%N)
    wineboot --init >"$log" 2>&1 || { cat "$log"; exit 1; }
    wineserver --wait  # the registry is saved when the first start's server ends
    touch "$prefix/.made"
    echo "made the Wine prefix $prefix in $(( ($(date +%s%N) - start) / 1000000 )) ms"
fi

start=$(date +%s%N)
status=0
wine "$test_program" "$(windows_path "$library")" "$(windows_path "$idle_program")" >"$log" 2>&1 || status=$?
cat "$log"
echo "Wine test ran in $(( ($(date +%s%N) - start) / 1000000 )) ms"
exit "$status"
