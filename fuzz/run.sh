#!/usr/bin/env bash
# Builds the fuzzers, replays every input kept in fuzz/regressions/NAME/, then
# runs each fuzzer for SECONDS (default 60) from its seed corpus in
# fuzz/corpus/NAME/. New inputs go to a scratch directory, not into the repo;
# `fuzz/run.sh SECONDS --keep` merges them into the seed corpus afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
keep=${2:-}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The loaders print the root's diagnostic line for every map they load:
# stdout is closed (-close_fd_mask=1); findings and sanitizer reports go to
# stderr.
# ASan's quarantine of freed memory (256 MB by default) counts against the
# RSS limit; a smaller one keeps the limit about the library's own memory.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
limits=(-rss_limit_mb=512 -malloc_limit_mb=64 -timeout=10 -close_fd_mask=1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for bin in build/fuzz/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  mkdir -p "fuzz/corpus/$name" "$scratch/$name"
  if compgen -G "fuzz/regressions/$name/*" >/dev/null; then
    echo "== $name: replaying regressions"
    "$bin" "${limits[@]}" fuzz/regressions/"$name"/*
  fi
  echo "== $name: fuzzing for ${seconds}s"
  # The fuzzer's status is taken directly: a pipeline into grep would hide
  # it. A crash input is written to build/fuzz/artifacts/ for inspection;
  # once the fault is fixed, it belongs in fuzz/regressions/NAME/.
  mkdir -p build/fuzz/artifacts
  set +e
  "$bin" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" \
    "$scratch/$name" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1
  status=$?
  set -e
  grep -E '^(#[0-9]+[[:space:]]+DONE|Done|stat::|==|SUMMARY|finding)' \
    "$scratch/$name.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$name.log"
    echo "$name found a fault (exit $status)"; exit 1
  fi
  if [ "$keep" = "--keep" ]; then
    "$bin" -merge=1 "${limits[@]}" "fuzz/corpus/$name" "$scratch/$name" >/dev/null 2>&1
  fi
done
