#!/usr/bin/env bash
# Runs every benchmark program of a build directory, one line per case.
set -euo pipefail
build=${1:-build/bench}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_format=console
done
