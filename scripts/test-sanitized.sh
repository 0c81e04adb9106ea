#!/usr/bin/env bash
# Builds the test programs with AddressSanitizer and UndefinedBehaviorSanitizer (undefined behaviour fatal,
# float-to-int overflow included) in build-asan/ and runs the whole test suite there, the VST3 host tests with
# their sanitized bundle included. Arguments go to ctest (e.g. -R Vst3Host).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
source "$root/scripts/build-env.sh"

quillmere_configure_and_build "$root" "$root/build-asan" -DQUILLMERE_SANITIZE=address,undefined \
    -DQUILLMERE_BUILD_BENCHMARKS=OFF -- quillmere_tests
# The host tests load the bundle into a process that already carries the sanitizer runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan-suppressions.txt}"
ctest --test-dir "$root/build-asan" --output-on-failure --timeout 1800 -j "$(quillmere_jobs)" "$@"
