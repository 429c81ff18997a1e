#!/usr/bin/env bash
# Runs every comparison of the bench preset (Release) once, with the peers,
# in paired rounds (bench/paired.h), then the comparisons of the goals again
# in the bench-relwithdebinfo preset's build (RelWithDebInfo, -O2: the build
# that is installed), then bench/instructions.sh, and writes to
# bench/results/:
#   rounds.jsonl   every round's time of every variant, one line per
#                  comparison (the single source of the tables and the plot)
#   rounds-relwithdebinfo.jsonl  the same for the RelWithDebInfo build
#   instructions.jsonl  instructions per graph object in both builds
#   <program>.json Google Benchmark's own report of each program
#   scaling.png    the scaling plot (bench/plot_scaling.sh)
#   results.md     the tables (bench/report.py), also written into
#                  bench/README.md between its results markers
#   cmake --preset bench && cmake --build build/bench
#   cmake --preset bench-relwithdebinfo &&
#     cmake --build build/bench-relwithdebinfo
#   bench/run_all.sh
# ZORVAMCL_BENCH_ROUNDS sets the kept rounds per comparison (default 9).
# Options go to every program (a --benchmark_filter, say); without options
# the RelWithDebInfo build runs the comparisons of the goals only.
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/results
mkdir -p "$out"
rounds="$out/rounds.jsonl"
: > "$rounds"
export ZORVAMCL_BENCH_ROUNDS_OUT="$PWD/$rounds"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# run DIR PROGRAM JSON OPTIONS...: one program of one build.
run() {
  local dir=$1 b=$2 json=$3
  shift 3
  echo "== $dir $b ($(date -u +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg))"
  if ! "$dir/bench/$b" "$@" --benchmark_out_format=json \
      --benchmark_out="$json" --benchmark_color=false >/dev/null \
      2>"$log"; then
    cat "$log" >&2
    exit 1
  fi
}
for b in bench_archive bench_memfile bench_graph bench_ptrarray \
         bench_strcoll bench_ptrmap bench_cstring bench_hostile bench_transfer; do
  run build/bench "$b" "$out/$b.json" "$@"
done
rwdi="$out/rounds-relwithdebinfo.jsonl"
: > "$rwdi"
export ZORVAMCL_BENCH_ROUNDS_OUT="$PWD/$rwdi"
goals=('--benchmark_filter=^(Archive_ValuesLoad|MemFile_Values|Graph_(Load|Store)/(Near|Random)/(100000|1000000)/|StrMap_Lookup/1000000/)')
[ $# -gt 0 ] && goals=("$@")
for b in bench_archive bench_memfile bench_graph bench_strcoll; do
  run build/bench-relwithdebinfo "$b" "$out/$b.relwithdebinfo.json" \
    "${goals[@]}"
done
bench/instructions.sh "$out/instructions.jsonl"
if grep -q '"error_occurred": true' "$out"/bench_*.json; then
  grep -h -A1 '"error_occurred": true' "$out"/bench_*.json
  echo "a comparison reported an error" >&2
  exit 1
fi
bench/plot_scaling.sh "$rounds" "$out/scaling.png"
python3 bench/report.py "$rounds" > "$out/results.md"
python3 bench/report.py "$rounds" --readme bench/README.md
echo "wrote $out/results.md and the tables of bench/README.md"
