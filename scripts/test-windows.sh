#!/usr/bin/env bash
# The Windows build and its suites under Wine: the library, the CLI and the test programs
# cross-compiled with mingw-w64 (cmake/mingw-w64.cmake), then every suite of that build run by
# ctest under Wine, in a fresh prefix in a temporary folder that is removed at the end.
# Usage: test-windows.sh [BUILD_DIR]   (default build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-windows}
jobs=$(nproc)

started=$(date +%s)
echo "== Windows cross build (mingw-w64)"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_WERROR=ON
cmake --build "$build" -j "$jobs"
built=$(date +%s)

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvath-wine.XXXXXX")
export WINEPREFIX
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
cleanup() {
    # Ends this prefix's wineserver (and with it any program left in the prefix), then the prefix.
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

echo "== the Windows suites under Wine (prefix $WINEPREFIX)"
bash scripts/wine-run.sh cmd /c exit 0 # creates the prefix once, before the suites share it
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
finished=$(date +%s)
echo "== Windows: build $((built - started)) s, Wine suites $((finished - built)) s"
