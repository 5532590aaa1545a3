#!/usr/bin/env bash
# The README's first command: sets up the machine, builds the tools and the example, and runs
# `korvath demo`, a short narrated session against the bundled sample service on a free loopback
# port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target korvath-cli korvath-sample-service korvath-example-query
exec build/tools/cli/korvath demo
