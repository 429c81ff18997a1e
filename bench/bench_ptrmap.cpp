//===- bench_ptrmap.cpp - CTOV_CMapPtrToPtr beside the hash maps of others -===//
//
// Insert, hit and miss lookups, removal and iteration over n pointer keys,
// for the pointer map left at its 17 buckets, the pointer map sized with
// InitHashTable (the smallest prime >= n buckets), std::unordered_map and,
// when found, absl::flat_hash_map. per_elem is the cost of one element; the
// insert benchmarks also report the heap each map holds per entry (B/elem).
//
// The 17-bucket map never rehashes, so its chains grow as n / 17 and every
// operation costs O(n): it runs up to 3e4 keys only (1e5 keys take seconds
// per pass, 1e6 would take minutes). The scaling plot (bench/plot_scaling.sh)
// shows the curve.
//
//===----------------------------------------------------------------------===//
#include <chrono>
#include <unordered_map>

#include <mcl/mcl_cmap.h>

#ifdef ZORVAMCL_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

#include "bench_common.h"

namespace {

struct Mcl17 {
  explicit Mcl17(std::int64_t) {}
  CTOV_CMapPtrToPtr m;
};
struct MclSized {
  explicit MclSized(std::int64_t n) {
    m.InitHashTable(bench::primeAtLeast(std::uint64_t(n)), 1);
  }
  CTOV_CMapPtrToPtr m;
};
struct Std {
  explicit Std(std::int64_t) {}
  std::unordered_map<void *, void *> m;
};
#ifdef ZORVAMCL_HAVE_ABSL
struct Absl {
  explicit Absl(std::int64_t) {}
  absl::flat_hash_map<void *, void *> m;
};
#endif

void insert(CTOV_CMapPtrToPtr &m, void *k, void *v) { m[k] = v; }
template <class M> void insert(M &m, void *k, void *v) { m[k] = v; }
bool lookup(CTOV_CMapPtrToPtr const &m, void *k, void *&v) {
  return m.Lookup(k, v) != 0;
}
template <class M> bool lookup(M const &m, void *k, void *&v) {
  auto it = m.find(k);
  if (it == m.end())
    return false;
  v = it->second;
  return true;
}
void remove(CTOV_CMapPtrToPtr &m, void *k) { m.RemoveKey(k); }
template <class M> void remove(M &m, void *k) { m.erase(k); }
std::uintptr_t sum(CTOV_CMapPtrToPtr const &m) {
  std::uintptr_t s = 0;
  __POSITION *pos = m.GetStartPosition();
  while (pos) {
    void *k, *v;
    m.GetNextAssoc(pos, k, v);
    s += reinterpret_cast<std::uintptr_t>(k) ^
         reinterpret_cast<std::uintptr_t>(v);
  }
  return s;
}
template <class M> std::uintptr_t sum(M const &m) {
  std::uintptr_t s = 0;
  for (auto const &kv : m)
    s += reinterpret_cast<std::uintptr_t>(kv.first) ^
         reinterpret_cast<std::uintptr_t>(kv.second);
  return s;
}

template <class W> void fill(W &w, std::vector<void *> const &keys) {
  for (void *k : keys)
    insert(w.m, k, k);
}

template <class W> void PtrMap_Insert(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const keys = bench::pointerKeys(n, 0, 1);
  { // the heap per entry, measured once outside the timed loop
    std::size_t const before = bench::heapInUse();
    W w(n);
    fill(w, keys);
    st.counters["B/elem"] = bench::perElement(before, bench::heapInUse(), n);
  }
  for (auto _ : st) {
    W w(n);
    fill(w, keys);
    benchmark::DoNotOptimize(w.m);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

template <class W> void PtrMap_LookupHit(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const keys = bench::pointerKeys(n, 0, 1);
  auto const probes = bench::pointerKeys(n, 0, 2);
  W w(n);
  fill(w, keys);
  for (auto _ : st) {
    std::size_t found = 0;
    void *v = nullptr;
    for (void *k : probes)
      found += lookup(w.m, k, v);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(v);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

template <class W> void PtrMap_LookupMiss(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const keys = bench::pointerKeys(n, 0, 1);
  auto const probes = bench::pointerKeys(n, 16, 2);
  W w(n);
  fill(w, keys);
  for (auto _ : st) {
    std::size_t found = 0;
    void *v = nullptr;
    for (void *k : probes)
      found += lookup(w.m, k, v);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(v);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

// Removing every key, in another order than inserted; filling is not timed.
template <class W> void PtrMap_Remove(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const keys = bench::pointerKeys(n, 0, 1);
  auto const order = bench::pointerKeys(n, 0, 3);
  for (auto _ : st) {
    W w(n);
    fill(w, keys);
    auto const t0 = std::chrono::steady_clock::now();
    for (void *k : order)
      remove(w.m, k);
    auto const t1 = std::chrono::steady_clock::now();
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    benchmark::DoNotOptimize(w.m);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

template <class W> void PtrMap_Iterate(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  auto const keys = bench::pointerKeys(n, 0, 1);
  W w(n);
  fill(w, keys);
  for (auto _ : st)
    benchmark::DoNotOptimize(sum(w.m));
  st.counters["per_elem"] = bench::perElementTime(n);
}

void bigSizes(benchmark::internal::Benchmark *b) {
  for (std::int64_t n : {1000, 3000, 10000, 30000, 100000, 300000, 1000000})
    b->Arg(n);
}
void smallSizes(benchmark::internal::Benchmark *b) {
  for (std::int64_t n : {1000, 3000, 10000, 30000})
    b->Arg(n);
}

void manualTime(benchmark::internal::Benchmark *b) { b->UseManualTime(); }
void wallTime(benchmark::internal::Benchmark *) {}

#ifdef ZORVAMCL_HAVE_ABSL
#define MAP_BENCH_ABSL(fn, timing)                                             \
  BENCHMARK_TEMPLATE(fn, Absl)->Apply(bigSizes)->Apply(timing)
#else
#define MAP_BENCH_ABSL(fn, timing) static_assert(true, "")
#endif
#define MAP_BENCH_ALL(fn, timing)                                              \
  BENCHMARK_TEMPLATE(fn, Mcl17)->Apply(smallSizes)->Apply(timing);             \
  BENCHMARK_TEMPLATE(fn, MclSized)->Apply(bigSizes)->Apply(timing);            \
  BENCHMARK_TEMPLATE(fn, Std)->Apply(bigSizes)->Apply(timing);                 \
  MAP_BENCH_ABSL(fn, timing)

MAP_BENCH_ALL(PtrMap_Insert, wallTime);
MAP_BENCH_ALL(PtrMap_LookupHit, wallTime);
MAP_BENCH_ALL(PtrMap_LookupMiss, wallTime);
MAP_BENCH_ALL(PtrMap_Remove, manualTime);
MAP_BENCH_ALL(PtrMap_Iterate, wallTime);

} // namespace
