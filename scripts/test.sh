#!/usr/bin/env bash
# Checks the layering of the source folders, installs what is missing, runs the concurrency stress test in
# a thread-sanitizer build, builds everything and runs the whole test suite, then runs each fuzz harness over
# its corpus and for a short budget (QUILLMERE_FUZZ_SECONDS, default 20) in a sanitizer build of the harnesses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/check-layers.sh"
"$root/scripts/setup-deps.sh"
source "$root/scripts/build-env.sh"

quillmere_configure_and_build "$root" "$root/build-tsan" -DQUILLMERE_SANITIZE=thread \
    -DQUILLMERE_BUILD_BENCHMARKS=OFF -- plugin_stress_tests pdhost_stress_tests presets_stress_tests ui_stress_tests ui_canvas_stress_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan-suppressions.txt" \
    ctest --test-dir "$root/build-tsan" --output-on-failure --timeout 900 -R '^(ProcessorStress|ProjectStateStress|PdHostStress|PresetIndexStress|GraphViewStress|CanvasStress)\.'

quillmere_configure_and_build "$root" "$root/build"
ctest --test-dir "$root/build" --output-on-failure --timeout 900 -j "$(quillmere_jobs)"

# One harness per core at once.
QUILLMERE_FUZZ_JOBS="${QUILLMERE_FUZZ_JOBS:-$(quillmere_jobs)}" "$root/scripts/fuzz.sh" "${QUILLMERE_FUZZ_SECONDS:-20}"
