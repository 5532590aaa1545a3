#!/usr/bin/env bash
# A throwaway MIT Kerberos realm on 127.0.0.1 for trying single sign-on by hand (the tests use
# tests/support/KrbRealm.h, which follows the same recipe).
#
#   eval "$(scripts/krbrealm.sh start [SERVICE...])"   # default service HTTP/localhost
#   ... korvath login http://localhost:PORT/ ...        # the user already holds a ticket
#   scripts/krbrealm.sh stop "$KORVATH_REALM_DIR"
#
# start prints the exports (KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME, KRB5_KTNAME,
# KRB5RCACHEDIR, KORVATH_REALM_DIR, KORVATH_REALM_KEYTAB) for the calling shell. Keys are random
# and no password exists; nothing secret is printed. The KDC listens on TCP only, on a port the
# kernel picks; it is found through /proc and written into krb5.conf afterwards.
set -euo pipefail

realm=${KORVATH_REALM:-KORVATH.TEST}
user=${KORVATH_REALM_USER:-alice}

kdc_port() {  # the TCP port process $1 listens on
    local pid=$1 inode hex
    for inode in $(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n'); do
        hex=$(awk -v inode="$inode" '$4 == "0A" && $10 == inode { split($2, a, ":"); print a[2]; exit }' \
            /proc/net/tcp /proc/net/tcp6)
        if [ -n "$hex" ]; then echo $((16#$hex)); return; fi
    done
}

start() {
    local services=("$@") dir port pid i service
    [ ${#services[@]} -gt 0 ] || services=(HTTP/localhost)
    dir=$(mktemp -d "${TMPDIR:-/tmp}/korvath-realm.XXXXXX")
    mkdir -m 700 "$dir/rcache"
    export KRB5_CONFIG=$dir/krb5.conf KRB5_KDC_PROFILE=$dir/kdc.conf
    export KRB5CCNAME=FILE:$dir/ccache KRB5_KTNAME=FILE:$dir/http.keytab KRB5RCACHEDIR=$dir/rcache
    cat >"$KRB5_KDC_PROFILE" <<CONF
[kdcdefaults]
    kdc_listen = ""
    kdc_tcp_listen = 127.0.0.1:0
[realms]
    $realm = {
        database_name = $dir/principal
        key_stash_file = $dir/stash
        acl_file = $dir/kadm5.acl
        max_life = 10h
        supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal
    }
[logging]
    default = FILE:$dir/kdc.log
CONF
    local master
    master=$(head -c 24 /dev/urandom | base64)
    printf '%s\n%s\n' "$master" "$master" | kdb5_util create -s -r "$realm" >>"$dir/setup.log" 2>&1
    {
        echo "addprinc -randkey +requires_preauth $user"
        echo "ktadd -k $dir/$user.keytab $user"
        for service in "${services[@]}"; do
            echo "addprinc -randkey $service"
            echo "ktadd -k $dir/http.keytab $service"
        done
    } | kadmin.local -r "$realm" >>"$dir/setup.log" 2>&1
    krb5kdc -n -r "$realm" </dev/null >>"$dir/kdc.stdout" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/kdc.pid"
    port=
    for i in $(seq 200); do
        port=$(kdc_port "$pid")
        [ -n "$port" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$port" ]; then
        cat "$dir/setup.log" "$dir/kdc.stdout" >&2
        stop "$dir"
        echo "krbrealm: the KDC did not come up" >&2
        return 1
    fi
    cat >"$KRB5_CONFIG" <<CONF
[libdefaults]
    default_realm = $realm
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
    udp_preference_limit = 1
    clockskew = 300
[realms]
    $realm = {
        kdc = 127.0.0.1:$port
    }
[domain_realm]
    localhost = $realm
CONF
    kinit -k -t "$dir/$user.keytab" "$user@$realm" >>"$dir/setup.log" 2>&1
    for v in KRB5_CONFIG KRB5_KDC_PROFILE KRB5CCNAME KRB5_KTNAME KRB5RCACHEDIR; do
        printf 'export %s=%q\n' "$v" "${!v}"
    done
    printf 'export KORVATH_REALM_DIR=%q KORVATH_REALM_KEYTAB=%q\n' "$dir" "$dir/http.keytab"
    echo "# realm $realm: KDC pid $pid on tcp 127.0.0.1:$port; $user holds a ticket" >&2
}

stop() {
    local dir=${1:?usage: krbrealm.sh stop DIR}
    case $dir in */korvath-realm.*) ;; *) echo "krbrealm: not a realm folder: $dir" >&2; return 1 ;; esac
    if [ -f "$dir/kdc.pid" ]; then kill "$(cat "$dir/kdc.pid")" 2>/dev/null || true; fi
    rm -rf "$dir"
}

case ${1:-} in
    start) shift; start "$@" ;;
    stop) shift; stop "$@" ;;
    *) echo "usage: $0 start [SERVICE...] | stop DIR" >&2; exit 2 ;;
esac
