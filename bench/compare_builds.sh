#!/usr/bin/env bash
# Compares two builds of the library on the same comparisons. Each
# comparison of bench_archive and bench_graph (filtered) runs in one build
# and then in the other, the order alternating, RUNS times, so that the two
# builds' runs of one comparison lie seconds apart; every round of every
# variant goes to OUT/base.jsonl and OUT/new.jsonl (paired.h's rounds file).
# compare_builds.py then gives, for each comparison and build, the median
# per-round ratio of the library to the hand-written limit with its spread:
# the limit's code is the same in both builds, so it is the common yardstick,
# and a change that costs nothing keeps the new build's ratio within the
# spread of the old one's.
#   bench/compare_builds.sh BASE_BUILD NEW_BUILD OUT RUNS [graph filter]
# BASE_BUILD and NEW_BUILD are build directories with ZORVAMCL_BUILD_BENCH=ON
# (the bench preset, or one in RelWithDebInfo); the filter picks
# bench_graph's comparisons (default: those of 1e5 objects).
# ZORVAMCL_BENCH_ROUNDS sets the kept rounds of each run (default 9).
set -euo pipefail
base=$1 new=$2 out=$3 runs=$4
filter=${5:-'/100000/'}
mkdir -p "$out"
: > "$out/base.jsonl"
: > "$out/new.jsonl"
run() { # build program name file
  ZORVAMCL_BENCH_ROUNDS_OUT="$4" "$1/bench/$2" \
    --benchmark_filter="^$3\$" >/dev/null
}
i=0
for prog in bench_archive bench_graph; do
  f=.
  [ "$prog" = bench_graph ] && f=$filter
  for name in $("$base/bench/$prog" --benchmark_list_tests \
                --benchmark_filter="$f"); do
    for ((r = 0; r < runs; ++r, ++i)); do
      if ((i % 2 == 0)); then
        run "$base" $prog "$name" "$out/base.jsonl"
        run "$new" $prog "$name" "$out/new.jsonl"
      else
        run "$new" $prog "$name" "$out/new.jsonl"
        run "$base" $prog "$name" "$out/base.jsonl"
      fi
    done
  done
done
python3 "$(dirname "$0")/compare_builds.py" "$out/base.jsonl" "$out/new.jsonl"
