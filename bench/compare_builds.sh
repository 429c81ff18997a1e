#!/usr/bin/env bash
# Compares two builds of the library on the same comparisons: runs each
# build's benchmark programs in turn, RUNS times, the order of the two
# builds alternating from run to run, and appends every round of every
# variant to OUT/base.jsonl and OUT/new.jsonl (paired.h's rounds file).
# compare_builds.py then gives, for each comparison and build, the median
# per-round ratio of the library to the hand-written limit with its spread:
# the limit's code is the same in both builds, so it is the common yardstick,
# and a change that costs nothing keeps the new build's ratio within the
# spread of the old one's.
#   bench/compare_builds.sh BASE_BUILD NEW_BUILD OUT RUNS [filter]
# BASE_BUILD and NEW_BUILD are build directories of the bench preset (or
# any build with ZORVAMCL_BUILD_BENCH=ON); filter is a --benchmark_filter
# for bench_graph (default: the 1e5-object graphs).
set -euo pipefail
base=$1 new=$2 out=$3 runs=$4
filter=${5:-'/100000/'}
mkdir -p "$out"
: > "$out/base.jsonl"
: > "$out/new.jsonl"
run() { # build file
  ZORVAMCL_BENCH_ROUNDS_OUT="$2" "$1/bench/bench_archive" >/dev/null
  ZORVAMCL_BENCH_ROUNDS_OUT="$2" "$1/bench/bench_graph" \
    --benchmark_filter="$filter" >/dev/null
}
for ((i = 0; i < runs; ++i)); do
  if ((i % 2 == 0)); then
    run "$base" "$out/base.jsonl"
    run "$new" "$out/new.jsonl"
  else
    run "$new" "$out/new.jsonl"
    run "$base" "$out/base.jsonl"
  fi
done
python3 "$(dirname "$0")/compare_builds.py" "$out/base.jsonl" "$out/new.jsonl"
