//===- bench_strcoll.cpp - String array and string-keyed map beside std ---===//
//
// CTOV_CStringArray beside std::vector<std::string> (Add, Find, Sort into a
// second array with std::sort as the peer) and CTOV_CMap<fxStr, const char*,
// int, int> beside std::unordered_map<std::string, int> (SetAt, Lookup). The
// map runs at its 17 default buckets and sized with InitHashTable; the
// appending and inserting benchmarks report heap bytes per element (B/elem).
//
// The string array grows by a fixed 16 slots on Add and each enlargement
// copies every string into a fresh set, so Add costs O(n) per element: it
// runs up to 1e4 strings. The 17-bucket map's chains grow as n / 17.
//
//===----------------------------------------------------------------------===//
#include <algorithm>
#include <unordered_map>

#include <mcl/mcl_cmap.h>
#include <mcl/mcl_coll.h>

#include "bench_common.h"

namespace {

void add(CTOV_CStringArray &a, std::string const &s) { a.Add(s.c_str()); }
void add(std::vector<std::string> &v, std::string const &s) { v.push_back(s); }

template <class A> void StrArray_Add(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const texts = bench::textKeys(n, 1);
  { // the heap per element, measured once outside the timed loop
    std::size_t const before = bench::heapInUse();
    A a;
    for (auto const &s : texts)
      add(a, s);
    st.counters["B/elem"] = bench::perElement(before, bench::heapInUse(), n);
  }
  for (auto _ : st) {
    A a;
    for (auto const &s : texts)
      add(a, s);
    benchmark::DoNotOptimize(a);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

int find(CTOV_CStringArray const &a, char const *s) { return a.Find(s); }
int find(std::vector<std::string> const &v, char const *s) {
  auto it = std::find(v.begin(), v.end(), s);
  return it == v.end() ? -1 : int(it - v.begin());
}

// Finding a text that is absent: a scan of every element.
template <class A> void StrArray_FindMiss(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const texts = bench::textKeys(n, 1);
  A a;
  for (auto const &s : texts)
    add(a, s);
  for (auto _ : st)
    benchmark::DoNotOptimize(find(a, "k-absent"));
  st.counters["per_elem"] = bench::perElementTime(n);
}

// Sorted copies of n strings into an empty array.
void sortInto(CTOV_CStringArray const &a, CTOV_CStringArray &dest) {
  a.Sort(dest);
}
void sortInto(std::vector<std::string> const &v,
              std::vector<std::string> &dest) {
  dest = v;
  std::sort(dest.begin(), dest.end());
}

template <class A> void StrArray_Sort(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const texts = bench::textKeys(n, 1);
  A a;
  for (auto const &s : texts)
    add(a, s);
  for (auto _ : st) {
    A dest;
    sortInto(a, dest);
    benchmark::DoNotOptimize(dest);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

using Vec = std::vector<std::string>;
BENCHMARK_TEMPLATE(StrArray_Add, CTOV_CStringArray)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(StrArray_Add, Vec)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(StrArray_FindMiss, CTOV_CStringArray)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(StrArray_FindMiss, Vec)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(StrArray_Sort, CTOV_CStringArray)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(StrArray_Sort, Vec)->Arg(1000)->Arg(10000);

// ---- string-keyed map ----

using StrMap = CTOV_CMap<fxStr, const char *, int, int>;

struct Mcl17 {
  explicit Mcl17(std::int64_t) {}
  StrMap m;
};
struct MclSized {
  explicit MclSized(std::int64_t n) {
    m.InitHashTable(bench::primeAtLeast(std::uint64_t(n)), 1);
  }
  StrMap m;
};
struct Std {
  explicit Std(std::int64_t) {}
  std::unordered_map<std::string, int> m;
};

void setAt(StrMap &m, char const *k, int v) { m.SetAt(k, v); }
void setAt(std::unordered_map<std::string, int> &m, char const *k, int v) {
  m[k] = v;
}
bool lookup(StrMap const &m, char const *k, int &v) {
  return m.Lookup(k, v) != 0;
}
bool lookup(std::unordered_map<std::string, int> const &m, char const *k,
            int &v) {
  auto it = m.find(k);
  if (it == m.end())
    return false;
  v = it->second;
  return true;
}

template <class W> void StrMap_SetAt(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const keys = bench::textKeys(n, 1);
  { // the heap per entry, measured once outside the timed loop
    std::size_t const before = bench::heapInUse();
    W w(n);
    int i = 0;
    for (auto const &k : keys)
      setAt(w.m, k.c_str(), i++);
    st.counters["B/elem"] = bench::perElement(before, bench::heapInUse(), n);
  }
  for (auto _ : st) {
    W w(n);
    int i = 0;
    for (auto const &k : keys)
      setAt(w.m, k.c_str(), i++);
    benchmark::DoNotOptimize(w.m);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

// Hits from texts in other buffers than the stored keys.
template <class W> void StrMap_Lookup(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const keys = bench::textKeys(n, 1);
  auto probes = keys;
  std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
  W w(n);
  int i = 0;
  for (auto const &k : keys)
    setAt(w.m, k.c_str(), i++);
  for (auto _ : st) {
    int v = 0;
    std::size_t found = 0;
    for (auto const &k : probes)
      found += lookup(w.m, k.c_str(), v);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(v);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

BENCHMARK_TEMPLATE(StrMap_SetAt, Mcl17)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(StrMap_SetAt, MclSized)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_TEMPLATE(StrMap_SetAt, Std)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_TEMPLATE(StrMap_Lookup, Mcl17)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(StrMap_Lookup, MclSized)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_TEMPLATE(StrMap_Lookup, Std)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace
