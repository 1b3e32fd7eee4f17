#!/usr/bin/env bash
# Runs every benchmark program of a build directory, one line per case.
# bench_odbc (the driver through the Driver Manager against the test
# server) takes the arguments given after the build directory, or those in
# $BENCH_ARGS, e.g. "--rows 200000", "--callgrind", "--smoke".
set -euo pipefail
build=${1:-build/bench}
shift || true
args=("$@")
if [ ${#args[@]} -eq 0 ] && [ -n "${BENCH_ARGS:-}" ]; then
  read -r -a args <<< "$BENCH_ARGS"
fi
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if [ "$(basename "$b")" = bench_odbc ]; then
    "$b" ${args[@]+"${args[@]}"}
  else
    "$b" --benchmark_format=console
  fi
done
