#!/usr/bin/env bash
# Runs the tests on a busy machine: starts twice as many busy processes as
# the machine has cores, runs `make test` (or, with a build folder, ctest in
# it with the environment `make test` sets) and stops the busy processes,
# however the run ends. The tests must pass so; see TESTING.md.
#
#   scripts/busy-test.sh                  make test under load
#   scripts/busy-test.sh build/asan [ARGS] ctest in an existing build, ARGS
#                                         passed on (e.g. -R Syb)
# BUSY=N sets the number of busy processes; RUNS=N runs the tests N times in
# a row under the same load, stopping at the first failed run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cores=$(nproc)
busy=${BUSY:-$((2 * cores))}
runs=${RUNS:-1}
pids=()

stop_busy() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < busy; i++)); do
    bash -c 'while :; do :; done' &
    pids+=("$!")
done
echo "busy-test: $busy busy processes on $cores cores; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

run_once() {
    if [ $# -eq 0 ]; then
        make test
    else
        local build=$1
        shift
        (cd "$build" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
            LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            ctest --output-on-failure -j "${JOBS:-$cores}" --timeout 300 "$@")
    fi
}

for ((run = 1; run <= runs; run++)); do
    started=$(date +%s)
    if ! run_once "$@"; then
        echo "busy-test: run $run of $runs failed after $(($(date +%s) - started)) s" \
             "(load $(cut -d' ' -f1-3 /proc/loadavg))"
        exit 1
    fi
    echo "busy-test: run $run of $runs passed in $(($(date +%s) - started)) s" \
         "(load $(cut -d' ' -f1-3 /proc/loadavg))"
done
