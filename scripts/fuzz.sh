#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) and runs each for a
# bounded time, seeded from fuzz/seeds and, when present, ../shared/corpus. Any crash, leak or
# sanitizer report fails the run; the input that caused it is left in the work folder.
#   scripts/fuzz.sh [seconds per target] [target ...]
# KORVATH_FUZZ_MAX_LEN (bytes, default 1048576) bounds the inputs, KORVATH_FUZZ_TIMEOUT (seconds,
# default 10) the time one input may take before it counts as a hang; a run that looks for work
# growing faster than the input uses large inputs and a short timeout (4194304 and 2), with
# KORVATH_FUZZ_ARGS=-len_control=0 so that libFuzzer tries inputs of that size from the start.
# KORVATH_FUZZ_CORPUS names the shared corpus folder when it is not ../shared/corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
max_len=${KORVATH_FUZZ_MAX_LEN:-1048576}
timeout=${KORVATH_FUZZ_TIMEOUT:-10}
shift || true
build=${KORVATH_FUZZ_BUILD:-build-fuzz}
work=${KORVATH_FUZZ_WORK:-$(mktemp -d /tmp/korvath-fuzz.XXXXXX)}
shared=${KORVATH_FUZZ_CORPUS:-$root/../shared/corpus}
read -r -a extra <<<"${KORVATH_FUZZ_ARGS:-}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_WERROR=ON \
    -DKORVATH_BUILD_FUZZ=ON -DKORVATH_BUILD_TESTS=OFF -DKORVATH_BUILD_TOOLS=OFF \
    -DKORVATH_BUILD_BENCH=OFF -DKORVATH_BUILD_EXAMPLES=OFF \
    -DKORVATH_SANITIZE="address;undefined" >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# Seeds from the shared corpus: which folders feed which target.
corpus_dirs() {
    case "$1" in
        fuzz_metadata) echo metadata ;;
        fuzz_atom*|fuzz_error*) echo atom errors other ;;
        fuzz_batch_split) echo batch ;;
    esac
}

seed() {
    local target=$1 dir=$2
    mkdir -p "$dir"
    [ -d "fuzz/seeds/$target" ] && cp fuzz/seeds/"$target"/* "$dir"/ 2>/dev/null || true
    [ -d "$shared" ] || return 0
    for sub in $(corpus_dirs "$target"); do
        [ -d "$shared/$sub" ] || continue
        for f in "$shared/$sub"/*; do
            [ -f "$f" ] || continue
            if [ "$target" = fuzz_batch_split ]; then
                # The target reads the answer's Content-Type from the first line.
                b=$(grep -m1 -o -E '^--[^[:space:]]+' "$f" | sed 's/^--//; s/--$//' || true)
                { echo "multipart/mixed; boundary=$b"; cat "$f"; } >"$dir/$(basename "$f")"
            else
                cp "$f" "$dir/"
            fi
        done
    done
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
run_one() {
    local target=$1
    local dir="$work/$target"
    seed "$target" "$dir/corpus"
    mkdir -p "$dir/artifacts"
    if "$build/fuzz/$target" "$dir/corpus" -max_total_time="$seconds" -timeout="$timeout" \
        -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/" "${extra[@]}" >"$dir/log" 2>&1; then
        echo "fuzz: $target ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$') runs)"
    else
        echo "fuzz: $target FAILED; log and input in $dir"
        tail -40 "$dir/log"
        return 1
    fi
}

# Two targets at a time: the machines have two cores.
pids=()
for t in "${targets[@]}"; do
    run_one "$t" & pids+=($!)
    if [ "${#pids[@]}" -ge 2 ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
