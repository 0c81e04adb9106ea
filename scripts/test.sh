#!/usr/bin/env bash
# Checks the layering of the source folders, installs what is missing, runs the concurrency stress test in
# a thread-sanitizer build, builds everything and runs the whole test suite, then runs each fuzz harness in a
# sanitizer build of the harnesses: its seeds, the kept inputs and a fixed number of inputs mutated from them with
# a fixed seed (or, with QUILLMERE_FUZZ_SECONDS, a random search of that many seconds).
# Each step ends with a line "== step NAME: M min SS s", so that a log shows where the time went.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

step_name="" step_started=0 run_started=$SECONDS
step_done() {
    [ -n "$step_name" ] || return 0
    local took=$((SECONDS - step_started))
    printf '== step %s: %d min %02d s%s\n' "$step_name" $((took / 60)) $((took % 60)) "${1:-}"
    step_name=""
}
step() { step_done; step_name="$1" step_started=$SECONDS; }
finish() {
    local status=$?
    if [ "$status" -ne 0 ]; then step_done " (failed, status $status)"; else step_done; fi
    local took=$((SECONDS - run_started))
    printf '== all steps: %d min %02d s\n' $((took / 60)) $((took % 60))
}
trap finish EXIT

step check-layers
"$root/scripts/check-layers.sh"
step setup-deps
"$root/scripts/setup-deps.sh"
source "$root/scripts/build-env.sh"

step tsan-build
quillmere_configure_and_build "$root" "$root/build-tsan" -DQUILLMERE_SANITIZE=thread \
    -DQUILLMERE_BUILD_BENCHMARKS=OFF -- plugin_stress_tests pdhost_stress_tests presets_stress_tests ui_stress_tests ui_canvas_stress_tests
step tsan-tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan-suppressions.txt" \
    ctest --test-dir "$root/build-tsan" --output-on-failure --timeout 900 -R '^(ProcessorStress|ProjectStateStress|PdHostStress|PresetIndexStress|GraphViewStress|CanvasStress)\.'

step build
quillmere_configure_and_build "$root" "$root/build"
step tests
ctest --test-dir "$root/build" --output-on-failure --timeout 900 -j "$(quillmere_jobs)"

# One harness per core at once.
step fuzz
QUILLMERE_FUZZ_JOBS="${QUILLMERE_FUZZ_JOBS:-$(quillmere_jobs)}" "$root/scripts/fuzz.sh" ${QUILLMERE_FUZZ_SECONDS:+"$QUILLMERE_FUZZ_SECONDS"}
