#!/usr/bin/env bash
# Runs the tests that draw or drive a real window again and again on two cores under full load, to find the
# ones that fail only now and then, before a change to them lands:
#   scripts/stress-ui.sh [PASSES] [CTEST ARGUMENTS...]
# It builds the UI test programs as CI builds them (CI=true) in build-stress/, then runs every test of them
# PASSES times (default 20) through ctest, two at once, pinned to the cores QUILLMERE_STRESS_CORES (default
# 0,1) with one busy loop per core beside them for the length of the pass. The arguments after PASSES go to
# each ctest run (-R Vst3Window, say). It prints each test that failed at least once with how often, keeps each
# pass's output in build-stress/stress/pass-N.log, and ends with status 1 when any test failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
passes="${1:-20}"
[ $# -gt 0 ] && shift
cores="${QUILLMERE_STRESS_CORES:-0,1}"

# The headless UI tests, the ones that draw under a private Xvfb (snapshots and the canvas) and the VST3
# editor window clicked through the X server.
programs=(ui_tests ui_stress_tests ui_snapshot_tests ui_canvas_tests ui_canvas_stress_tests ui_vst3_window_tests)

"$root/scripts/setup-deps.sh"
source "$root/scripts/build-env.sh"
build="$root/build-stress"
CI=true quillmere_configure_and_build "$root" "$build" -DQUILLMERE_BUILD_BENCHMARKS=OFF -- "${programs[@]}"

# The numbers ctest gives the tests of those programs.
numbers=$(ctest --test-dir "$build" -N -V | awk -v wanted=" ${programs[*]} " '
    /^[0-9]+: Test command: / { n = $1; sub(":", "", n); program = $4; sub(".*/", "", program)
                                if (index(wanted, " " program " ") > 0) printf ",%s", n }')
[ -n "$numbers" ] || { echo "no tests found in ${programs[*]}" >&2; exit 2; }

logs="$build/stress"
mkdir -p "$logs"
declare -A failures=()
load=() tests=""
# ctest and the test programs it started run in a process group of their own, so that stopping the script
# stops them too.
stop_tests() {
    [ -n "$tests" ] && kill -- "-$tests" 2>/dev/null
    tests=""
}
stop_load() {
    [ ${#load[@]} -gt 0 ] && kill "${load[@]}" 2>/dev/null && wait "${load[@]}" 2>/dev/null
    load=()
}
done_passes=0 started=$SECONDS
report() {
    stop_tests || true
    stop_load || true
    local took=$((SECONDS - started))
    printf '== %d passes in %d min %02d s on cores %s under load\n' "$done_passes" $((took / 60)) $((took % 60)) "$cores"
    if [ ${#failures[@]} -eq 0 ]; then
        echo "no test failed"
    else
        for name in "${!failures[@]}"; do printf '%4d of %d  %s\n' "${failures[$name]}" "$done_passes" "$name"; done | sort -rn
    fi
}
trap report EXIT
trap 'exit 130' INT TERM

for ((pass = 1; pass <= passes; ++pass)); do
    # The load lasts the pass, and an hour at most should the script itself be killed.
    for core in ${cores//,/ }; do
        timeout 3600 taskset -c "$core" bash -c 'while :; do :; done' &
        load+=($!)
    done
    pass_started=$SECONDS
    log="$logs/pass-$pass.log"
    setsid taskset -c "$cores" ctest --test-dir "$build" -I "0,0,0$numbers" -j 2 --timeout 900 --output-on-failure "$@" \
        >"$log" 2>&1 &
    tests=$!
    wait "$tests" || true
    tests=""
    stop_load || true
    done_passes=$pass
    failed=0
    # ctest lists each failed test as "  NUMBER - NAME (REASON)".
    while IFS= read -r name; do
        failures[$name]=$((${failures[$name]:-0} + 1))
        failed=$((failed + 1))
    done < <(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) ([^)]*)$/\1/p')
    took=$((SECONDS - pass_started))
    printf 'pass %d of %d: %d failed, %d min %02d s (%s)\n' "$pass" "$passes" "$failed" $((took / 60)) $((took % 60)) \
        "$(grep -o '[0-9]*% tests passed.*' "$log" || echo "no summary, see $log")"
done

[ ${#failures[@]} -eq 0 ]
