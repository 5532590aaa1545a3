#!/usr/bin/env bash
# Drives the sample service with datajs under node. Arguments: the service binary, a work folder
# for the npm packages. Exits 77 (skipped) when npm or the registry is not available.
set -u
bin=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
    echo "SKIP: node/npm not available; the datajs check needs them"
    exit 77
fi
mkdir -p "$work"
if [ ! -f "$work/node_modules/datajs/package.json" ] || [ ! -f "$work/node_modules/@xmldom/xmldom/package.json" ]; then
    if ! timeout 240 npm install --prefix "$work" --no-audit --no-fund --silent datajs@1.0.3 @xmldom/xmldom@0.8.10 \
        >"$work/npm.log" 2>&1; then
        echo "SKIP: npm install of datajs failed (registry unreachable?):"
        tail -n 5 "$work/npm.log"
        exit 77
    fi
fi

out="$work/service.out"
: >"$out"
"$bin" --port 0 >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
for _ in $(seq 200); do
    grep -q '^listening on ' "$out" && break
    sleep 0.05
done
url=$(sed -n 's/^listening on //p' "$out")
if [ -z "$url" ]; then
    echo "the sample service did not start"
    exit 1
fi
NODE_PATH="$work/node_modules" node "$here/read.js" "$url"
