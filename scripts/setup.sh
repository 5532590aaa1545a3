#!/usr/bin/env bash
# Installs, on Debian 12, everything the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    libcurl4-openssl-dev libxml2-dev libxml2-utils libkrb5-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev nlohmann-json3-dev
    libpugixml-dev time
    curl ca-certificates openssl
    tinyproxy-bin nginx-light
    krb5-kdc krb5-admin-server krb5-user faketime
    apache2 libapache2-mod-auth-gssapi
    nodejs npm
    g++-mingw-w64-x86-64-posix googletest wine64 wine
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# nodejs may come from another repository that already provides npm.
if command -v npm >/dev/null 2>&1; then
    missing=("${missing[@]/npm}")
fi
if command -v node >/dev/null 2>&1; then
    missing=("${missing[@]/nodejs}")
fi
read -r -a missing <<<"${missing[*]}"
if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The packaged services must not run on their own; the tests start private instances.
for svc in nginx tinyproxy krb5-kdc krb5-admin-server apache2; do
    "${sudo_cmd[@]}" service "$svc" stop >/dev/null 2>&1 || true
done
echo "setup: all packages present"
