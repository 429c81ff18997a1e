#!/usr/bin/env bash
# What including the library's headers costs a translation unit: tiny units
# that only include (a baseline of <string> and <vector>, <mcl/zorvamcl.h>,
# and with --each every installed header alone) are compiled against an
# installed tree, in interleaved rounds: each round compiles every unit once,
# in an order shuffled anew, with each compiler (g++, clang++) at -O0 and
# -O2 in -std=c++17. A unit's ratio is taken within the round (its time over
# the baseline's of the same compiler and level), for the wall-clock time
# and for the compiler's CPU time (user + system), which a loaded machine
# disturbs less; the tables give the median ratio over the rounds and its
# spread (minimum to maximum), and each unit's median times.
#
#   bench/compile_time.sh [--rounds N] [--each] [--prefix DIR] [--build DIR]
#
# --prefix names an installed tree (DIR/include/zorvamcl); without it the
# build directory (default build/default, already built) is installed into
# a temporary directory first. ZORVAMCL_CXXS overrides the compilers.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=9
each=0
prefix=""
build=build/default
while [ $# -gt 0 ]; do
  case "$1" in
  --rounds) rounds="$2"; shift 2 ;;
  --each) each=1; shift ;;
  --prefix) prefix="$2"; shift 2 ;;
  --build) build="$2"; shift 2 ;;
  *) echo "usage: $0 [--rounds N] [--each] [--prefix DIR] [--build DIR]" >&2
     exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$prefix" ]; then
  prefix="$work/install"
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
include="$prefix/include/zorvamcl"
[ -f "$include/mcl/zorvamcl.h" ] || {
  echo "no installed headers in $include" >&2
  exit 1
}

# The units: name, then the file that holds it.
units=()
printf '#include <string>\n#include <vector>\n' >"$work/baseline.cpp"
units+=(baseline)
printf '#include <mcl/zorvamcl.h>\n' >"$work/zorvamcl.cpp"
units+=(zorvamcl)
if [ "$each" = 1 ]; then
  for h in "$include"/mcl/*.h "$include"/platform/*.h; do
    family=$(basename "$(dirname "$h")")
    name=$(basename "$h" .h)
    [ "$family/$name" = mcl/zorvamcl ] && continue
    printf '#include <%s/%s.h>\n' "$family" "$name" >"$work/$family-$name.cpp"
    units+=("$family-$name")
  done
fi

read -r -a cxxs <<<"${ZORVAMCL_CXXS:-g++ clang++}"
levels=(-O0 -O2)
TIMEFORMAT='%3R %3U %3S'

# One line per compile: compiler level round unit wall-ms cpu-ms.
log="$work/rounds.txt"
: >"$log"
for ((r = 0; r <= rounds; ++r)); do # round 0 warms the caches, not kept
  for cxx in "${cxxs[@]}"; do
    for level in "${levels[@]}"; do
      for unit in $(printf '%s\n' "${units[@]}" | shuf); do
        t=$({ time "$cxx" -std=c++17 "$level" -I"$include" -c \
          "$work/$unit.cpp" -o /dev/null; } 2>&1) || {
          echo "$cxx $level: $unit does not compile: $t" >&2
          exit 1
        }
        [ "$r" -gt 0 ] &&
          echo "$cxx $level $r $unit $t" |
          awk '{ printf "%s %s %s %s %d %d\n", $1, $2, $3, $4, $5 * 1000,
                 ($6 + $7) * 1000 }' >>"$log"
      done
    done
  done
done

echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$rounds rounds, $(nproc) cores"
for cxx in "${cxxs[@]}"; do
  for level in "${levels[@]}"; do
    echo
    echo "## $cxx -std=c++17 $level"
    awk -v cxx="$cxx" -v level="$level" '
      function median(a, n,   i, j, t) {
        for (i = 2; i <= n; ++i)
          for (j = i; j > 1 && a[j - 1] > a[j]; --j) {
            t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
          }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      # The median ratio of field f (5 wall, 6 cpu) over the rounds, and
      # its spread, for unit u.
      function ratio(u, f,   k, r, q, lo, hi) {
        k = 0; lo = 1e9; hi = 0
        for (r in rs) {
          q[++k] = (f == 5 ? w[r, u] / w[r, "baseline"] \
                           : c[r, u] / c[r, "baseline"])
          if (q[k] < lo) lo = q[k]
          if (q[k] > hi) hi = q[k]
        }
        return sprintf("%.2f | %.2f-%.2f", median(q, k), lo, hi)
      }
      function ms(u, f,   k, r, q) {
        k = 0
        for (r in rs) q[++k] = (f == 5 ? w[r, u] : c[r, u])
        return median(q, k)
      }
      $1 == cxx && $2 == level {
        w[$3, $4] = $5; c[$3, $4] = ($6 > 0 ? $6 : 1); seen[$4] = 1; rs[$3] = 1
      }
      END {
        printf "| unit | wall ratio | spread | CPU ratio | spread |"
        printf " wall ms | CPU ms |\n|---|---|---|---|---|---|---|\n"
        printf "| baseline <string>+<vector> | 1.00 | - | 1.00 | - |"
        printf " %d | %d |\n", ms("baseline", 5), ms("baseline", 6)
        for (u in seen)
          if (u != "baseline")
            printf "| %s | %s | %s | %d | %d |\n", u, ratio(u, 5),
                   ratio(u, 6), ms(u, 5), ms(u, 6)
      }' "$log" | { read -r h1; read -r h2; read -r b; echo "$h1"; echo "$h2";
                    echo "$b"; sort -t'|' -k5,5nr; }
  done
done
