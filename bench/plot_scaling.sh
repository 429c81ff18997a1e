#!/usr/bin/env bash
# Draws bench/results/scaling.png from the paired rounds of one run
# (bench/results/rounds.jsonl, written by run_all.sh): the median cost per
# element over the rounds against the number of elements, for loading and
# storing object graphs (both shapes, this library sized and with its fixed
# bookkeeping, the hand-written limit, the peers in their concrete modes)
# and for the pointer map (sized and at 17 buckets, beside the peers).
#   bench/plot_scaling.sh ROUNDS.jsonl [OUT.png]
# Needs jq and gnuplot.
set -euo pipefail
rounds=$1
out=${2:-$(dirname "$0")/results/scaling.png}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One data file per series: "n median_ns_per_element", sorted by n.
series() { # bench-regex variant file
  jq -r --arg re "$1" --arg v "$2" '
    select(.bench | test($re)) | . as $r
    | .variants[] | select(.name == $v)
    | (.times | sort) as $t
    | (if ($t | length) % 2 == 1 then $t[($t | length - 1) / 2]
       else ($t[($t | length) / 2 - 1] + $t[($t | length) / 2]) / 2 end)
    | "\($r.n) \(. / $r.n * 1e9)"' "$rounds" | sort -n > "$tmp/$3.dat"
}

for op in Load Store; do
  for shape in Near Random; do
    for v in MclSized MclDefault Hand BoostConcrete CerealConcrete; do
      series "^Graph_$op/$shape/" "$v" "g_${op}_${shape}_$v"
    done
  done
done
for op in Insert LookupHit; do
  for v in MclSized Mcl17 Std Absl; do
    series "^PtrMap_$op/" "$v" "m_${op}_$v"
  done
done

# A series left empty (a peer that was not built) is drawn as nothing.
plot() { # file title style
  if [ -s "$tmp/$1.dat" ]; then
    printf "'%s' using 1:2 with linespoints %s title '%s', " \
      "$tmp/$1.dat" "$3" "$2"
  fi
}
graph() { # op
  local s
  s="$(plot "g_$1_Near_MclSized" 'near, ReserveObjects' 'lw 2 lc rgb "#2ca02c" pt 7')"
  s+="$(plot "g_$1_Random_MclSized" 'random, ReserveObjects' 'lw 2 dt 2 lc rgb "#2ca02c" pt 6')"
  s+="$(plot "g_$1_Near_MclDefault" 'near, fixed bookkeeping' 'lw 2 lc rgb "#d62728" pt 7')"
  s+="$(plot "g_$1_Random_MclDefault" 'random, fixed bookkeeping' 'lw 2 dt 2 lc rgb "#d62728" pt 6')"
  s+="$(plot "g_$1_Near_Hand" 'near, hand-written' 'lc rgb "#000000" pt 5')"
  s+="$(plot "g_$1_Random_Hand" 'random, hand-written' 'dt 2 lc rgb "#000000" pt 4')"
  s+="$(plot "g_$1_Near_BoostConcrete" 'near, Boost concrete' 'lc rgb "#1f77b4" pt 5')"
  s+="$(plot "g_$1_Random_BoostConcrete" 'random, Boost concrete' 'dt 2 lc rgb "#1f77b4" pt 4')"
  s+="$(plot "g_$1_Near_CerealConcrete" 'near, cereal concrete' 'lc rgb "#9467bd" pt 9')"
  s+="$(plot "g_$1_Random_CerealConcrete" 'random, cereal concrete' 'dt 2 lc rgb "#9467bd" pt 8')"
  echo "${s:-1 lt -3 notitle, }"
}
maps() {
  local s
  s="$(plot m_Insert_MclSized 'insert, InitHashTable(prime >= n)' 'lw 2 lc rgb "#2ca02c" pt 7')"
  s+="$(plot m_Insert_Mcl17 'insert, 17 buckets' 'lw 2 lc rgb "#d62728" pt 7')"
  s+="$(plot m_LookupHit_MclSized 'lookup, sized' 'lw 2 dt 2 lc rgb "#2ca02c" pt 6')"
  s+="$(plot m_LookupHit_Mcl17 'lookup, 17 buckets' 'lw 2 dt 2 lc rgb "#d62728" pt 6')"
  s+="$(plot m_Insert_Std 'std::unordered_map insert' 'lc rgb "#1f77b4" pt 5')"
  s+="$(plot m_LookupHit_Std 'std::unordered_map lookup' 'dt 2 lc rgb "#1f77b4" pt 4')"
  s+="$(plot m_Insert_Absl 'absl::flat_hash_map insert' 'lc rgb "#ff7f0e" pt 9')"
  s+="$(plot m_LookupHit_Absl 'absl::flat_hash_map lookup' 'dt 2 lc rgb "#ff7f0e" pt 8')"
  echo "${s:-1 lt -3 notitle, }"
}

mkdir -p "$(dirname "$out")"
gnuplot <<GP
set terminal pngcairo noenhanced size 1500,760 font 'DejaVu Sans,9'
set output '$out'
set multiplot layout 1,3
set logscale xy
set format x '1e%T'
set xrange [700:1.4e6]
set grid
set key below font ',8'
set xlabel 'elements (objects in the graph, keys in the map)'
set ylabel 'median cost per element (ns, log scale)'
set title 'Object graph: ReadObject per object'
plot $(graph Load) 1/0 notitle
set title 'Object graph: WriteObject per object'
plot $(graph Store) 1/0 notitle
set title 'Pointer map: insert and hit lookup per key'
plot $(maps) 1/0 notitle
unset multiplot
GP
echo "wrote $out"
