#!/usr/bin/env bash
# Runs a test program (a Windows one through its Wine runner) inside a throwaway Kerberos realm:
# once with the user's ticket, once with an empty ticket cache. The service keytab holds
# HTTP/localhost and HTTP/elsewhere.test; the Kerberos settings reach the program through the
# environment, which Wine passes on to the system's Kerberos library.
#   run-in-realm.sh COMMAND [ARG...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
exports=$(bash "$root/scripts/krbrealm.sh" start HTTP/localhost HTTP/elsewhere.test)
eval "$exports"
trap 'bash "$root/scripts/krbrealm.sh" stop "$KORVATH_REALM_DIR"' EXIT
status=0
"$@" || status=$?
KRB5CCNAME="FILE:$KORVATH_REALM_DIR/no-ticket" KORVATH_REALM_NO_TICKET=1 "$@" || status=$?
exit $status
