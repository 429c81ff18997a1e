#!/usr/bin/env bash
# Counts, under callgrind, the instructions per object that storing and
# loading a graph of 1e5 objects costs (bench/graph_instructions.cpp, both
# shapes), in the Release build of the benchmarks (build/bench) and in the
# RelWithDebInfo build, the one that is installed
# (build/bench-relwithdebinfo): the whole call, and the part outside the C
# and C++ runtime (the allocator, memset). Writes one JSON line per build,
# shape and direction to the file given (default
# bench/results/instructions.jsonl), which bench/report.py reads.
#   cmake --preset bench && cmake --build build/bench
#   cmake --preset bench-relwithdebinfo && cmake --build build/bench-relwithdebinfo
#   bench/instructions.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-bench/results/instructions.jsonl}
mkdir -p "$(dirname "$out")"
: > "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for build in Release RelWithDebInfo; do
  dir=build/bench
  [ "$build" = RelWithDebInfo ] && dir=build/bench-relwithdebinfo
  prog=$dir/bench/graph_instructions
  [ -x "$prog" ] || { echo "$prog is not built" >&2; exit 1; }
  for shape in near random; do
    for fn in storeGraph loadGraph; do
      cg=$tmp/cg.$build.$shape.$fn
      # The last line is the object count (the library prints before it).
      n=$(valgrind --tool=callgrind --callgrind-out-file="$cg" \
        --toggle-collect="*$fn*" "$prog" "$shape" 2>/dev/null | tail -n 1)
      callgrind_annotate --inclusive=no --threshold=100 "$cg" >"$cg.txt"
      total=$(awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}' "$cg.txt")
      runtime=$(awk '/\[.*(libc\.so|libstdc\+\+|ld-linux)/ {
        gsub(",", "", $1); s += $1 } END { print s + 0 }' "$cg.txt")
      printf '{"build":"%s","shape":"%s","op":"%s","objects":%s,"total":%s,"runtime":%s}\n' \
        "$build" "$shape" "${fn%Graph}" "$n" "$total" "$runtime" >>"$out"
    done
  done
done
echo "wrote $out"
