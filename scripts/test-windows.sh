#!/usr/bin/env bash
# The Windows build and its suites under Wine: the library, the CLI and the test programs
# cross-compiled with mingw-w64 (cmake/mingw-w64.cmake), then
#   - every suite of that build, run by ctest under Wine;
#   - the transport suites of the Linux build (LINUX_BUILD_DIR, built here when missing) against
#     the WinHTTP connection: their servers run on Linux, the connection in the Windows
#     connection host under Wine (tests/transport/RemoteConnection.h);
#   - korvath.exe under Wine against the Linux sample service (the README tour), the CAP peer
#     and the sample service behind an Apache front that asks for Negotiate in a throwaway
#     realm, each command's output compared with the Linux korvath's;
# all in one fresh Wine prefix in a temporary folder, removed at the end.
# Usage: test-windows.sh [BUILD_DIR [LINUX_BUILD_DIR]]   (default build-windows, build)
# KORVATH_JOBS bounds the parallel jobs (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-windows}
linux=${2:-build}
jobs=${KORVATH_JOBS:-$(nproc)}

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

echo "== the transport suites against the WinHTTP connection under Wine"
if [ ! -f "$linux/CMakeCache.txt" ]; then
    cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_WERROR=ON
fi
cmake --build "$linux" -j "$jobs" --target test_transport test_cli test_auth korvath-cli \
    korvath-sample-service
export KORVATH_TEST_CONNECTION_HOST="$root/$build/tests/transport/korvath-connection-host.exe"
export KORVATH_TEST_CONNECTION_RUNNER="$root/scripts/wine-run.sh"
ctest --test-dir "$linux" --output-on-failure -j "$jobs" --timeout 600 \
    -R '^(CurlDelegateTest|RedirectRulesTest|WireTraceTest|ProxyTest|TlsTest|HttpRequestManagerTest|CredentialOriginTest|CsrfTokenTest)\.'

echo "== korvath.exe under Wine against the Linux sample service, the CAP peer and a Negotiate front"
export KORVATH_WINDOWS_CLI="$root/$build/tools/cli/korvath.exe"
export KORVATH_WINDOWS_RUNNER="$root/scripts/wine-run.sh"
ctest --test-dir "$linux" --output-on-failure -j "$jobs" --timeout 600 -R '\.TheWindowsClient'
finished=$(date +%s)
echo "== Windows: build $((built - started)) s, Wine suites $((finished - built)) s"
