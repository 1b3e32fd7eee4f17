#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for SECONDS each, all at once:
#   scripts/fuzz.sh BUILD_DIR SECONDS [TARGET...]
# Each target starts from its checked-in seeds (tests/fuzz/corpus/NAME) and
# keeps what it learns in BUILD_DIR/corpus/NAME; a crash, leak or hang leaves
# its input in BUILD_DIR/artifacts/NAME/ and fails the run. Add an input
# that found a fault to the checked-in corpus: the test build replays it.
set -uo pipefail
build=${1:?build dir}
seconds=${2:?seconds}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  seeds=$root/tests/fuzz/corpus/$t
  work=$build/corpus/$t
  art=$build/artifacts/$t
  mkdir -p "$work" "$art"
  opts=()
  [ -f "$seeds/../$t.options" ] && read -r -a opts < "$seeds/../$t.options"
  "$build/fuzz/fuzz_$t" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$art/" "${opts[@]}" > "$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
fail=0
passed=0
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$build/fuzz_$t.log" | awk '{print $2}')
    echo "fuzz $t: ${seconds}s, ${runs:-?} inputs, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz $t: FAILED (log $build/fuzz_$t.log, inputs in $build/artifacts/$t/)"
    grep -m3 -E 'ERROR|SUMMARY|property' "$build/fuzz_$t.log"
    fail=1
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $fail
