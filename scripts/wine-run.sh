#!/usr/bin/env bash
# Runs one Windows program under Wine without a display: wine-run.sh PROGRAM.exe [ARGS...]
# The prefix is $WINEPREFIX, created on first use (scripts/test-windows.sh gives a fresh one in
# a temporary folder). Debian 12's wine64 alone has no /usr/lib/wine/wine, and /usr/bin/wine
# then insists on wine32, so the 64-bit loader is called directly.
set -euo pipefail

loader=/usr/lib/wine/wine64
[ -x "$loader" ] || loader=$(command -v wine64 || command -v wine)
server=$(dirname "$loader")/wineserver
[ -x "$server" ] || server=$(command -v wineserver)

export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/korvath-wine-$(id -u)}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs .NET or the HTML engine, and their installers would ask.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINELOADER=$loader
export WINESERVER=$server
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.korvath-ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.korvath-ready" ]; then
            "$loader" wineboot -i >"$WINEPREFIX/wineboot.log" 2>&1
            touch "$WINEPREFIX/.korvath-ready"
        fi
    ) 9>"$WINEPREFIX/.korvath-lock"
fi
exec "$loader" "$@"
