#!/usr/bin/env bash
# Runs the tests that draw or drive a real window again and again on two cores under full load, to find the
# ones that fail only now and then, before a change to them lands:
#   scripts/stress-ui.sh [PASSES] [CTEST ARGUMENTS...]
# It builds the UI test programs as CI builds them (CI=true) in build-stress/, then runs every test of them
# PASSES times (default 20) through ctest, two at once, pinned to a pair of cores with one busy loop per core
# beside them for the length of the pass. QUILLMERE_STRESS_CORES names the pairs (default "0,1"); with several
# ("0,1 2,3 4,5") each pair runs its share of the passes at the same time as the others. The arguments after
# PASSES select tests as they would for ctest (-R Vst3Window, say). It prints each test that failed at least once with how
# often, keeps each pass's output in build-stress/stress/pass-N.log, and ends with status 1 when any test
# failed or a pass did not finish.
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

# The numbers ctest gives the tests of those programs that the arguments select (ctest ignores -R beside the
# list of numbers that -I takes, so the selection is made here).
selected=" $(ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p' | tr '\n' ' ')"
numbers=$(ctest --test-dir "$build" -N -V | awk -v wanted=" ${programs[*]} " -v selected="$selected" '
    /^[0-9]+: Test command: / { n = $1; sub(":", "", n); program = $4; sub(".*/", "", program)
                                if (index(wanted, " " program " ") > 0 && index(selected, " " n " ") > 0) printf ",%s", n }')
[ -n "$numbers" ] || { echo "no tests of ${programs[*]} selected" >&2; exit 2; }

logs="$build/stress"
mkdir -p "$logs"
rm -f "$logs"/pass-*.log
# Each pair of cores runs its share of the passes, one pass after another; the workers run in process groups of
# their own, so that stopping the script stops them, their ctest runs and the test programs with them.
read -r -a pairs <<<"$cores"
workers=()
stop_workers() {
    for worker in "${workers[@]}"; do kill -- "-$worker" 2>/dev/null || true; done
    workers=()
}
started=$SECONDS
report() {
    stop_workers
    local took=$((SECONDS - started)) done_passes=0
    declare -A failures=()
    for log in "$logs"/pass-*.log; do
        [ -e "$log" ] && grep -q '^Total Test time' "$log" || continue
        done_passes=$((done_passes + 1))
        # ctest lists each failed test as "  NUMBER - NAME (REASON)".
        while IFS= read -r name; do
            failures[$name]=$((${failures[$name]:-0} + 1))
        done < <(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) ([^)]*)$/\1/p')
    done
    printf '== %d passes in %d min %02d s on cores %s under load\n' "$done_passes" $((took / 60)) $((took % 60)) \
        "${pairs[*]}"
    if [ ${#failures[@]} -eq 0 ]; then
        echo "no test failed"
    else
        for name in "${!failures[@]}"; do printf '%4d of %d  %s\n' "${failures[$name]}" "$done_passes" "$name"; done | sort -rn
    fi
    [ "$done_passes" -eq "$passes" ] && [ ${#failures[@]} -eq 0 ]
}
trap 'report' EXIT
trap 'exit 130' INT TERM

# Runs passes FIRST, FIRST + STEP, ... on the cores PAIR, each under a busy loop per core that lasts the pass
# (and ends with this worker, should it be killed).
run_passes() {
    local pair=$1 pass=$2 step=$3
    for (( ; pass <= passes; pass += step)); do
        local load=() core
        for core in ${pair//,/ }; do
            taskset -c "$core" bash -c "while kill -0 $$ 2>/dev/null; do :; done" &
            load+=($!)
        done
        local pass_started=$SECONDS log="$logs/pass-$pass.log"
        taskset -c "$pair" ctest --test-dir "$build" -I "0,0,0$numbers" -j 2 --timeout 900 --output-on-failure \
            >"$log.running" 2>&1 || true
        kill "${load[@]}" 2>/dev/null
        wait "${load[@]}" 2>/dev/null
        mv "$log.running" "$log"
        local took=$((SECONDS - pass_started))
        printf 'pass %d of %d on cores %s: %d min %02d s (%s)\n' "$pass" "$passes" "$pair" $((took / 60)) $((took % 60)) \
            "$(grep -o '[0-9]*% tests passed.*' "$log" || echo "no summary, see $log")"
    done
}

for ((i = 0; i < ${#pairs[@]} && i < passes; ++i)); do
    setsid bash -c "$(declare -f run_passes); passes=$passes logs='$logs' build='$build' numbers='$numbers'; run_passes \"\$@\"" \
        run_passes "${pairs[$i]}" $((i + 1)) "${#pairs[@]}" &
    workers+=($!)
done
for worker in "${workers[@]}"; do wait "$worker" || true; done
workers=()
trap - EXIT
report
