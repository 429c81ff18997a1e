//===- bench_ptrarray.cpp - CTOV_CPtrArray beside std::vector<void*> ------===//
//
// Append one at a time (SetAtGrow at the end / push_back), insert at the
// front, remove from the front and copy, on the same pointers, the two
// containers paired per round (paired.h). The appending comparisons also
// report the heap each container holds per element when done
// (B/elem.<variant>). Every result is checked: the array's contents, in
// order, after appending, inserting and copying.
//
//===----------------------------------------------------------------------===//
#include <vector>

#include <mcl/mcl_coll.h>

#include "bench_common.h"
#include "paired.h"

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
void *at(CTOV_CPtrArray const &a, std::int64_t i) { return a.GetAt(int(i)); }
void *at(std::vector<void *> const &v, std::int64_t i) {
  return v[std::size_t(i)];
}
void copyInto(CTOV_CPtrArray &dst, CTOV_CPtrArray const &src) { dst.Copy(src); }
void copyInto(std::vector<void *> &dst, std::vector<void *> const &src) {
  dst = src;
}

// Checks that a holds ptr(first), ptr(first + step), ... n of them.
template <class A>
void expectRun(A const &a, std::int64_t n, std::int64_t first,
               std::int64_t step) {
  bench::expect(sizeOf(a) == n, "wrong size");
  for (std::int64_t i = 0; i < n; ++i)
    bench::expect(at(a, i) == ptr(first + i * step), "wrong element");
}

using Vec = std::vector<void *>;
char const kMcl[] = "CTOV_CPtrArray, default growth";
char const kVec[] = "std::vector<void*>, no reserve";

// Fills a new A with ptr(0), ptr(1), ... n of them, each by put(a, p)
// (timed), and checks that it then holds ptr(first), ptr(first + step), ...
template <class A, class Put>
bench::Comparison::Body fillBody(std::int64_t n, Put put, std::int64_t first,
                                 std::int64_t step) {
  return [n, put, first, step](std::int64_t reps) {
    double t = 0;
    for (std::int64_t r = 0; r < reps; ++r) {
      A a;
      auto const t0 = bench::Clock::now();
      for (std::int64_t i = 0; i < n; ++i)
        put(a, ptr(i));
      benchmark::DoNotOptimize(a);
      t += bench::since(t0);
      expectRun(a, n, first, step);
    }
    return t;
  };
}

template <class A> bench::Comparison::Body appendBody(std::int64_t n) {
  return fillBody<A>(
      n, [](A &a, void *p) { append(a, p); }, 0, 1);
}

template <class A> double heapPerElement(std::int64_t n) {
  std::size_t const before = bench::heapInUse();
  A a;
  for (std::int64_t i = 0; i < n; ++i)
    append(a, ptr(i));
  return bench::perElement(before, bench::heapInUse(), n);
}

template <class A> bench::Comparison::Body insertFrontBody(std::int64_t n) {
  return fillBody<A>(
      n, [](A &a, void *p) { insertFront(a, p); }, n - 1, -1);
}

// Removing every element from the front; filling is not timed.
template <class A> bench::Comparison::Body removeFrontBody(std::int64_t n) {
  return [n](std::int64_t reps) {
    double t = 0;
    for (std::int64_t r = 0; r < reps; ++r) {
      A a;
      for (std::int64_t i = 0; i < n; ++i)
        append(a, ptr(i));
      auto const t0 = bench::Clock::now();
      while (sizeOf(a) > 0)
        removeFront(a);
      benchmark::DoNotOptimize(a);
      t += bench::since(t0);
      bench::expect(sizeOf(a) == 0, "elements left");
    }
    return t;
  };
}

// Copying n elements into a fresh array.
template <class A> bench::Comparison::Body copyBody(std::int64_t n) {
  auto src = std::make_shared<A>();
  for (std::int64_t i = 0; i < n; ++i)
    append(*src, ptr(i));
  return [n, src](std::int64_t reps) {
    double t = 0;
    for (std::int64_t r = 0; r < reps; ++r) {
      A dst;
      auto const t0 = bench::Clock::now();
      copyInto(dst, *src);
      benchmark::DoNotOptimize(dst);
      t += bench::since(t0);
      expectRun(dst, n, 0, 1);
    }
    return t;
  };
}

#define PAIR(Name, body, heap)                                                 \
  [](benchmark::State &st, std::string const &name, std::int64_t n) {          \
    bench::Comparison c(st, name, n);                                          \
    c.add("Mcl", kMcl, body<CTOV_CPtrArray>(n));                               \
    c.add("Vec", kVec, body<Vec>(n));                                          \
    if (heap) {                                                                \
      c.info("B/elem.Mcl", heapPerElement<CTOV_CPtrArray>(n));                 \
      c.info("B/elem.Vec", heapPerElement<Vec>(n));                            \
    }                                                                          \
    c.run();                                                                   \
  }

template <class F>
void sizes(char const *name, F f, std::initializer_list<std::int64_t> ns) {
  for (std::int64_t n : ns)
    bench::compare(std::string(name) + "/" + std::to_string(n),
                   [f, n](benchmark::State &st, std::string const &full) {
                     f(st, full, bench::size(n));
                   });
}

[[maybe_unused]] int const registered = [] {
  sizes("PtrArray_Append", PAIR(Append, appendBody, true),
        {1000, 10000, 100000, 1000000});
  sizes("PtrArray_InsertFront", PAIR(InsertFront, insertFrontBody, false),
        {1000, 10000});
  sizes("PtrArray_RemoveFront", PAIR(RemoveFront, removeFrontBody, false),
        {1000, 10000});
  sizes("PtrArray_Copy", PAIR(Copy, copyBody, false), {1000, 100000});
  return 0;
}();

} // namespace
