#!/usr/bin/env bash
# Sets up the machine and runs the whole test suite twice: a normal build, and a build with
# AddressSanitizer + UndefinedBehaviorSanitizer, where any sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

# The CAP OData V2 peer is installed once with npm and shared by the suites of both builds.
peer_src="$root/../shared/peers/cap-v2"
peer_dir="$root/.cache/cap-v2"
if [ -f "$peer_src/package.json" ] && command -v npm >/dev/null 2>&1; then
    if ! cmp -s "$peer_src/package-lock.json" "$peer_dir/package-lock.json" ||
        [ ! -f "$peer_dir/node_modules/@sap/cds/bin/serve.js" ]; then
        echo "== installing the CAP peer with npm (once)"
        rm -rf "$peer_dir" && mkdir -p "$peer_dir"
        (cd "$peer_src" && tar --exclude=node_modules -cf - .) | (cd "$peer_dir" && tar -xf -)
        (cd "$peer_dir" && npm ci --no-audit --no-fund >npm-install.log 2>&1) ||
            echo "CAP peer install failed (see $peer_dir/npm-install.log); its tests will say why"
    fi
    export KORVATH_CAP_PEER_DIR="$peer_dir"
fi

echo "== include graph"
bash scripts/check-layers.sh

jobs=$(nproc)
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== normal build"
run_suite build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_suite build-asan -DKORVATH_SANITIZE="address;undefined" -DKORVATH_BUILD_BENCH=OFF

echo "== bounded fuzzing (about 30 seconds a target)"
bash scripts/fuzz.sh "${KORVATH_FUZZ_SECONDS:-30}"

if [ -x scripts/test-extra.sh ]; then
    echo "== extra suites"
    bash scripts/test-extra.sh
fi
echo "== all suites passed"
