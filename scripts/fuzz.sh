#!/usr/bin/env bash
# Builds the fuzz harnesses (clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, undefined
# behaviour fatal) in build-fuzz/ and runs each one:
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
# The harnesses are fuzz_graph_state, fuzz_patch_file, fuzz_project_state, fuzz_project_state_tree and
# fuzz_panel_variants (default all, one after the other, or QUILLMERE_FUZZ_JOBS at once).
#
# Without SECONDS (the test command's step, in CI and elsewhere), each harness replays the seeds the project
# writes itself (build-fuzz/seeds/HARNESS, written afresh by quillmere_fuzz_seeds) and the hostile inputs the
# tests keep, in a fixed order, then mutates them with a fixed seed for a fixed number of inputs, into a corpus
# made empty for the run (build-fuzz/ci-corpus/HARNESS), without address space randomisation, so that what a
# commit is fuzzed with does not hang on the machine's speed or on luck.
#
# With SECONDS, each harness runs a random search for that long, over the same seeds and kept inputs and
# build-fuzz/corpus/HARNESS, where what earlier searches found is kept.
#
# An input that breaks a check is saved as build-fuzz/findings/HARNESS-crash-...; the script then stops with the
# harness's status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=""
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    seconds="$1"
    shift
fi
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(fuzz_graph_state fuzz_patch_file fuzz_project_state
                                         fuzz_project_state_tree fuzz_panel_variants)

"$root/scripts/setup-deps.sh"
source "$root/scripts/build-env.sh"
build="$root/build-fuzz"
build_started=$SECONDS
CC=clang-14 CXX=clang++-14 quillmere_configure_and_build "$root" "$build" -DQUILLMERE_FUZZ=ON \
    -DQUILLMERE_SANITIZE=address,undefined -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCHMARKS=OFF \
    -- quillmere_fuzz
took=$((SECONDS - build_started))
printf '== step fuzz-build: %d min %02d s\n' $((took / 60)) $((took % 60))

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
# Relative to build-fuzz/, where every program of the fuzz build runs.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=../tests/lsan-suppressions.txt}"

rm -rf "$build/seeds"
(cd "$build" && fuzz/quillmere_fuzz_seeds seeds)

# The hostile inputs the tests keep, by the harness that reads their form.
kept() {
    case "$1" in
        fuzz_graph_state) echo "$root"/tests/serialization/data/*.json ;;
        fuzz_patch_file) echo "$root"/tests/plugin/data/*.p00tch ;;
        fuzz_project_state | fuzz_project_state_tree) echo "$root"/tests/plugin/data/*.bin ;;
        fuzz_panel_variants) echo "$root"/tests/serialization/data/*.bin ;;
    esac
}

# The inputs each harness mutates after its replay without SECONDS: a little below what a random search of 20 s
# reaches from the seeds and kept inputs in CI's build, on one core beside a busy one.
declare -A mutations=([fuzz_graph_state]=5000 [fuzz_patch_file]=900 [fuzz_project_state]=700
                      [fuzz_project_state_tree]=350 [fuzz_panel_variants]=15000)
fixed_seed=1
# Addresses order the pointer-keyed maps the code walks, so they reach the coverage that steers the mutations.
no_aslr=()
if [ -z "$seconds" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    no_aslr=(setarch "$(uname -m)" -R)
elif [ -z "$seconds" ]; then
    echo "fuzz: address space randomisation cannot be turned off here; the mutations may differ from run to run" >&2
fi

options=(-max_len=65536 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1)

# Starts one harness in the background (the process is the harness itself, so that it can be stopped).
start_harness() {
    local harness="$1"
    if [ -n "$seconds" ]; then
        local corpus="$build/corpus/$harness" kept_inputs="$build/kept/$harness"
        rm -rf "$kept_inputs"
        mkdir -p "$corpus" "$kept_inputs" "$build/seeds/$harness"
        # shellcheck disable=SC2046
        cp $(kept "$harness") "$kept_inputs/"
        (cd "$build" && exec "$build/fuzz/$harness" "$corpus" "$build/seeds/$harness" "$kept_inputs" \
            -max_total_time="$seconds" "${options[@]}" -artifact_prefix="$build/findings/$harness-") \
            > "$build/$harness.log" 2>&1 &
        return
    fi
    # libFuzzer takes a folder's files in the order the file system lists them; a list keeps the order fixed.
    # Every path it is given is relative to build-fuzz/, so that where the checkout lies does not change the
    # lengths of the strings it allocates, and with them where the harness's own objects land.
    local corpus="ci-corpus/$harness" list="ci-corpus/$harness.inputs" inputs
    rm -rf "${build:?}/$corpus"
    mkdir -p "$build/$corpus"
    # shellcheck disable=SC2046
    inputs=$(cd "$build" && ls -d "seeds/$harness"/* $(kept "$harness" | sed "s|$root/|../|g") | LC_ALL=C sort)
    paste -sd, <<< "$inputs" | tr -d '\n' > "$build/$list"
    local runs=$(($(wc -l <<< "$inputs") + mutations[$harness]))
    # The environment's strings lie on the stack: a fixed set of them starts the stack at the same address
    # whoever runs the step and from wherever, and the addresses the harness compares steer the mutations.
    local fixed_environment=(env -i "PATH=/usr/bin:/bin" "HOME=${HOME:-/}" "ASAN_OPTIONS=$ASAN_OPTIONS"
                             "UBSAN_OPTIONS=$UBSAN_OPTIONS" "LSAN_OPTIONS=$LSAN_OPTIONS")
    (cd "$build" && exec "${fixed_environment[@]}" "${no_aslr[@]}" "fuzz/$harness" "$corpus" -seed_inputs=@"$list" \
        -seed="$fixed_seed" -runs="$runs" -reload=0 "${options[@]}" -artifact_prefix="findings/$harness-") \
        > "$build/$harness.log" 2>&1 &
}

# Prints what a finished harness did.
report_harness() {
    local harness="$1" status="$2"
    if [ -n "$seconds" ]; then
        echo "== $harness: ${seconds} s"
    else
        echo "== $harness: the replay and ${mutations[$harness]} mutated inputs, seed $fixed_seed"
    fi
    grep -E "^(stat::|Done|INFO: (seed corpus|[0-9]+ files found))" "$build/$harness.log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$build/$harness.log" >&2
        echo "$harness found a fault (status $status): see $build/$harness.log and $build/findings/" >&2
    fi
}

mkdir -p "$build/findings"
# QUILLMERE_FUZZ_JOBS harnesses run at once (default 1), each on one core. A fault stops the script, and the
# harnesses still running with the one that found it.
at_once="${QUILLMERE_FUZZ_JOBS:-1}"
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
for ((first = 0; first < ${#harnesses[@]}; first += at_once)); do
    batch=("${harnesses[@]:first:at_once}")
    pids=()
    for harness in "${batch[@]}"; do
        start_harness "$harness"
        pids+=("$!")
    done
    for i in "${!batch[@]}"; do
        status=0
        wait "${pids[$i]}" || status=$?
        report_harness "${batch[$i]}" "$status"
        [ "$status" -eq 0 ] || exit "$status"
    done
done
