#!/usr/bin/env bash
# Extra suites that need a build of their own. Called by scripts/test.sh after the normal and
# the AddressSanitizer runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

# The sample service under ThreadSanitizer: the service process itself is instrumented, so a
# data race between its request threads ends it with a report and fails the tests that drive it.
echo "== ThreadSanitizer build of the sample service and its tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_WERROR=ON -DKORVATH_SANITIZE=thread \
    -DKORVATH_BUILD_BENCH=OFF -DKORVATH_BUILD_EXAMPLES=OFF
cmake --build build-tsan -j "$jobs" --target korvath-sample-service test_sample_service
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$root/tests/sample-service/tsan.supp"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 \
    -R '^(SampleService[A-Za-z]*|Behaviour|Paged|Malformed|Conformance)\.'

# The build most users make: -O3, where the optimiser sees further and GCC warns differently.
# Warnings are errors here too, so a new one is mended instead of reaching a user's build.
echo "== Release build and its suite"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVATH_WERROR=ON
cmake --build build-release -j "$jobs"
ctest --test-dir build-release --output-on-failure -j "$jobs" --timeout 600

# The Windows build, cross-compiled, and its suites under Wine.
bash scripts/test-windows.sh
