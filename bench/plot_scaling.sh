#!/usr/bin/env bash
# Draws bench/results/scaling.png from the JSON output of bench_graph and
# bench_ptrmap (--benchmark_out=FILE; with repetitions, the medians are
# used): the cost per element against the number of elements, for the
# object graph (store map at its fixed 137 buckets, and sized) and the
# pointer map (17 buckets, and sized), beside the peers.
#   bench/plot_scaling.sh GRAPH.json PTRMAP.json [OUT.png]
# Needs jq and gnuplot.
set -euo pipefail
graph=$1 map=$2
out=${3:-$(dirname "$0")/results/scaling.png}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One data file per series: "n cost_in_ns", sorted by n.
series() { # json name-regex label-file
  jq -r --arg re "$2" '
    .benchmarks as $b
    | ([$b[] | select(.aggregate_name == "median")] | length) as $nmed
    | $b[]
    | select(if $nmed > 0 then .aggregate_name == "median"
             else (.run_type // "iteration") == "iteration" end)
    | select(.run_name // .name | test($re))
    | "\((.run_name // .name) | capture("/(?<n>[0-9]+)").n) \(.per_elem * 1e9)"' \
    "$1" | sort -n > "$tmp/$3.dat"
}

series "$graph" '^Graph_Store<Mcl>/[0-9]+/0' g_store_default
series "$graph" '^Graph_Store<Mcl>/[0-9]+/1' g_store_sized
series "$graph" '^Graph_Load<Mcl>/[0-9]+/0' g_load_default
series "$graph" '^Graph_Load<Mcl>/[0-9]+/1' g_load_sized
series "$graph" '^Graph_Store<Boost>/' g_store_boost
series "$graph" '^Graph_Load<Boost>/' g_load_boost
series "$graph" '^Graph_Store<Cereal>/' g_store_cereal
series "$graph" '^Graph_Load<Cereal>/' g_load_cereal
series "$map" '^PtrMap_Insert<Mcl17>/' m_ins_17
series "$map" '^PtrMap_Insert<MclSized>/' m_ins_sized
series "$map" '^PtrMap_Insert<Std>/' m_ins_std
series "$map" '^PtrMap_Insert<Absl>/' m_ins_absl
series "$map" '^PtrMap_LookupHit<Mcl17>/' m_hit_17
series "$map" '^PtrMap_LookupHit<MclSized>/' m_hit_sized
series "$map" '^PtrMap_LookupHit<Std>/' m_hit_std
series "$map" '^PtrMap_LookupHit<Absl>/' m_hit_absl

# A series left empty (a peer that was not built) is drawn as nothing.
plot() { # file title style
  if [ -s "$tmp/$1.dat" ]; then
    printf "'%s' using 1:2 with linespoints %s title '%s', " \
      "$tmp/$1.dat" "$3" "$2"
  fi
}

mkdir -p "$(dirname "$out")"
gnuplot <<GP
set terminal pngcairo noenhanced size 1400,620 font 'DejaVu Sans,10'
set output '$out'
set multiplot layout 1,2
set logscale xy
set format x '1e%T'
set xrange [700:1.4e6]
set grid
set key top left
set xlabel 'elements (objects in the graph, keys in the map)'
set ylabel 'cost per element (ns, log scale)'
set title 'Object graph: WriteObject / ReadObject per object'
plot $(plot g_store_default 'store, store map at 137 buckets' 'lw 2 lc rgb "#d62728" pt 7') \
     $(plot g_store_sized 'store, ReserveObjects' 'lw 2 lc rgb "#2ca02c" pt 7') \
     $(plot g_load_default 'load, load array growing by 64' 'lw 2 dt 2 lc rgb "#d62728" pt 6') \
     $(plot g_load_sized 'load, ReserveObjects' 'lw 2 dt 2 lc rgb "#2ca02c" pt 6') \
     $(plot g_store_boost 'Boost store' 'lc rgb "#1f77b4" pt 5') \
     $(plot g_load_boost 'Boost load' 'dt 2 lc rgb "#1f77b4" pt 4') \
     $(plot g_store_cereal 'cereal store' 'lc rgb "#9467bd" pt 9') \
     $(plot g_load_cereal 'cereal load' 'dt 2 lc rgb "#9467bd" pt 8') 1/0 notitle
set title 'Pointer map: insert and hit lookup per key'
plot $(plot m_ins_17 'CTOV_CMapPtrToPtr insert, 17 buckets' 'lw 2 lc rgb "#d62728" pt 7') \
     $(plot m_ins_sized 'CTOV_CMapPtrToPtr insert, InitHashTable(prime >= n)' 'lw 2 lc rgb "#2ca02c" pt 7') \
     $(plot m_hit_17 'lookup, 17 buckets' 'lw 2 dt 2 lc rgb "#d62728" pt 6') \
     $(plot m_hit_sized 'lookup, sized' 'lw 2 dt 2 lc rgb "#2ca02c" pt 6') \
     $(plot m_ins_std 'std::unordered_map insert' 'lc rgb "#1f77b4" pt 5') \
     $(plot m_hit_std 'std::unordered_map lookup' 'dt 2 lc rgb "#1f77b4" pt 4') \
     $(plot m_ins_absl 'absl::flat_hash_map insert' 'lc rgb "#ff7f0e" pt 9') \
     $(plot m_hit_absl 'absl::flat_hash_map lookup' 'dt 2 lc rgb "#ff7f0e" pt 8') 1/0 notitle
unset multiplot
GP
echo "wrote $out"
