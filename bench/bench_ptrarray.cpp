//===- bench_ptrarray.cpp - CTOV_CPtrArray beside std::vector<void*> ------===//
//
// Append one at a time, insert at the front, remove from the front and copy,
// on the same pointers. The appending benchmarks also report the heap each
// container holds per element when done (B/elem).
//
//===----------------------------------------------------------------------===//
#include <vector>

#include <mcl/mcl_coll.h>

#include "bench_common.h"

namespace {

void *ptr(std::int64_t i) { return reinterpret_cast<void *>(0x1000 + i * 16); }

void append(CTOV_CPtrArray &a, void *p) { a.SetAtGrow(a.GetSize(), p); }
void append(std::vector<void *> &v, void *p) { v.push_back(p); }
void insertFront(CTOV_CPtrArray &a, void *p) { a.InsertAt(0, p, 1); }
void insertFront(std::vector<void *> &v, void *p) { v.insert(v.begin(), p); }
void removeFront(CTOV_CPtrArray &a) { a.RemoveAt(0, 1); }
void removeFront(std::vector<void *> &v) { v.erase(v.begin()); }
std::int64_t sizeOf(CTOV_CPtrArray const &a) { return a.GetSize(); }
std::int64_t sizeOf(std::vector<void *> const &v) {
  return std::int64_t(v.size());
}
void copyInto(CTOV_CPtrArray &dst, CTOV_CPtrArray const &src) {
  dst.Copy(src);
}
void copyInto(std::vector<void *> &dst, std::vector<void *> const &src) {
  dst = src;
}

template <class A> void PtrArray_Append(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  { // the heap per element, measured once outside the timed loop
    std::size_t const before = bench::heapInUse();
    A a;
    for (std::int64_t i = 0; i < n; ++i)
      append(a, ptr(i));
    st.counters["B/elem"] = bench::perElement(before, bench::heapInUse(), n);
  }
  for (auto _ : st) {
    A a;
    for (std::int64_t i = 0; i < n; ++i)
      append(a, ptr(i));
    benchmark::DoNotOptimize(a);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

template <class A> void PtrArray_InsertFront(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  for (auto _ : st) {
    A a;
    for (std::int64_t i = 0; i < n; ++i)
      insertFront(a, ptr(i));
    benchmark::DoNotOptimize(a);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

// Removing every element from the front; refilling the array is not timed.
template <class A> void PtrArray_RemoveFront(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  A a;
  for (auto _ : st) {
    st.PauseTiming();
    for (std::int64_t i = sizeOf(a); i < n; ++i)
      append(a, ptr(i));
    st.ResumeTiming();
    while (sizeOf(a) > 0)
      removeFront(a);
    benchmark::DoNotOptimize(a);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

// Copying n elements into a fresh array.
template <class A> void PtrArray_Copy(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  A src;
  for (std::int64_t i = 0; i < n; ++i)
    append(src, ptr(i));
  for (auto _ : st) {
    A dst;
    copyInto(dst, src);
    benchmark::DoNotOptimize(dst);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

using Vec = std::vector<void *>;
BENCHMARK_TEMPLATE(PtrArray_Append, CTOV_CPtrArray)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK_TEMPLATE(PtrArray_Append, Vec)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK_TEMPLATE(PtrArray_InsertFront, CTOV_CPtrArray)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(PtrArray_InsertFront, Vec)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(PtrArray_RemoveFront, CTOV_CPtrArray)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(PtrArray_RemoveFront, Vec)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(PtrArray_Copy, CTOV_CPtrArray)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(PtrArray_Copy, Vec)->Arg(1000)->Arg(100000);

} // namespace
