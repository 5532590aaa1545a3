#!/usr/bin/env bash
# Runs a test program (a Windows one through its Wine runner) inside a throwaway Kerberos realm:
# once with the user's ticket, once with an empty ticket cache. The service keytab holds
# HTTP/localhost and HTTP/elsewhere.test; the Kerberos settings reach the program through the
# environment, which Wine passes on to the system's Kerberos library.
#   [KORVATH_SSO_ACCEPTOR_HELPER=...] run-in-realm.sh COMMAND [ARG...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
exports=$(bash "$root/scripts/krbrealm.sh" start HTTP/localhost HTTP/elsewhere.test)
eval "$exports"
trap 'bash "$root/scripts/krbrealm.sh" stop "$KORVATH_REALM_DIR"' EXIT
status=0
"$@" || status=$?
# With the service's acceptor helper (a program of the Linux build): the token the program
# wrote is accepted on the service side as the user's.
helper=${KORVATH_SSO_ACCEPTOR_HELPER:-}
if [ -n "$helper" ] && [ -x "$helper" ]; then
    token="$KORVATH_REALM_DIR/sspi-token"
    KORVATH_SSPI_TOKEN_FILE="Z:$token" "$@" --gtest_filter='*WritesAFirstTokenForTheServicesAcceptor*' \
        || status=$?
    outcome=$("$helper" "$KORVATH_REALM_KEYTAB" <"$token" 2>&1 | head -1 || true)
    if [ "$outcome" = complete ]; then
        echo "the service's GSS acceptor took the SSPI token"
    else
        echo "the service's GSS acceptor refused the SSPI token: $outcome"
        status=1
    fi
elif [ -n "$helper" ]; then
    echo "no acceptor helper at $helper: the service-side check is skipped"
fi
KRB5CCNAME="FILE:$KORVATH_REALM_DIR/no-ticket" KORVATH_REALM_NO_TICKET=1 "$@" || status=$?
exit $status
