#!/usr/bin/env bash
# Runs every benchmark of the bench preset with the peers and writes their
# JSON to bench/results/, then the scaling plot and the results tables:
#   cmake --preset bench && cmake --build build/bench && bench/run_all.sh
# Options go to every benchmark (default: 5 repetitions, medians kept).
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/results
mkdir -p "$out"
args=("$@")
[ ${#args[@]} -gt 0 ] ||
  args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true
        --benchmark_min_time=0.3)
for b in bench_cstring bench_ptrarray bench_ptrmap bench_strcoll \
         bench_archive bench_memfile bench_graph; do
  echo "== $b"
  build/bench/bench/$b "${args[@]}" --benchmark_out_format=json \
    --benchmark_out="$out/$b.json" --benchmark_color=false >/dev/null
done
bench/plot_scaling.sh "$out/bench_graph.json" "$out/bench_ptrmap.json" \
  "$out/scaling.png"
python3 bench/report.py "$out" > "$out/results.md"
echo "wrote $out/results.md"
