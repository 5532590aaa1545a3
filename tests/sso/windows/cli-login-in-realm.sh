#!/usr/bin/env bash
# `korvath login` of the Windows client through Wine's SSPI, against the Linux sample service in a
# throwaway realm: with the user's ticket and without, the Windows client must answer exactly as
# the Linux client does (output bytes and exit status).
#   cli-login-in-realm.sh SAMPLE_SERVICE LINUX_CLI RUNNER... WINDOWS_CLI
# Exit 77 (a skip) when the Linux programs are absent.
set -euo pipefail
service=$1 linux=$2
shift 2
if [ ! -x "$service" ] || [ ! -x "$linux" ]; then
    echo "skip: no Linux sample service or client at $service, $linux (build the Linux tree first)"
    exit 77
fi
root=$(cd "$(dirname "$0")/../../.." && pwd)
exports=$(bash "$root/scripts/krbrealm.sh" start HTTP/localhost)
eval "$exports"
dir=$KORVATH_REALM_DIR
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    bash "$root/scripts/krbrealm.sh" stop "$dir"
}
trap cleanup EXIT

# The file exists before the wait reads it: the background job opens it only once it runs.
: >"$dir/service.out"
"$service" --port 0 --keytab "$KORVATH_REALM_KEYTAB" >"$dir/service.out" 2>"$dir/service.log" &
pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$dir/service.out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "the sample service did not start:"
    cat "$dir/service.log"
    exit 1
fi
url="http://localhost:$port/svc/"

status=0
# compare CASE EXPECTED_EXIT RUNNER... WINDOWS_CLI: both clients log in once; the same bytes,
# the same exit status, the one expected.
compare() {
    local what=$1 expected=$2
    shift 2
    local linuxExit=0 windowsExit=0
    "$linux" login "$url" --format json >"$dir/linux.out" 2>"$dir/linux.err" || linuxExit=$?
    "$@" login "$url" --format json >"$dir/windows.out" 2>"$dir/windows.err" || windowsExit=$?
    echo "$what: Linux exit $linuxExit, Windows exit $windowsExit: $(tr -d '\n' <"$dir/windows.out")"
    if [ "$linuxExit" != "$expected" ] || [ "$windowsExit" != "$expected" ] ||
        ! cmp -s "$dir/linux.out" "$dir/windows.out"; then
        echo "$what: the clients differ (expected exit $expected)"
        diff "$dir/linux.out" "$dir/windows.out" || true
        cat "$dir/windows.err"
        status=1
    fi
}
compare "with a ticket" 0 "$@"
kdestroy -q 2>/dev/null || kdestroy
compare "without a ticket" 1 "$@"
exit $status
