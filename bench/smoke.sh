#!/usr/bin/env bash
# Smoke run of the benchmarks for CI: configures the bench preset without any
# peer library, builds every benchmark and runs each one for a few
# iterations on tiny workloads (ZORVAMCL_BENCH_SMOKE=1). It checks that the
# suite builds and runs, never how fast: no timing is compared.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh bench

build=build/bench-smoke
cmake --preset bench -B "$build" -DZORVAMCL_BENCH_PEERS=OFF -DZORVAMCL_WERROR=ON
cmake --build "$build"

export ZORVAMCL_BENCH_SMOKE=1
status=0
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "-- $b"
  if ! "$b" --benchmark_min_time=0.0001 --benchmark_color=false >"$build/$(basename "$b").log" 2>&1; then
    cat "$build/$(basename "$b").log"
    echo "benchmark failed: $b"
    status=1
  elif grep -q "ERROR OCCURRED" "$build/$(basename "$b").log"; then
    grep "ERROR OCCURRED" "$build/$(basename "$b").log"
    echo "benchmark reported an error: $b"
    status=1
  fi
done
exit $status
