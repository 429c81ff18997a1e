//===- bench_common.h - Shared helpers of the benchmarks -------*- C++ -*-===//
//
// Workload sizes, the smoke switch and the heap meter used by every
// benchmark program. ZORVAMCL_BENCH_SMOKE=1 in the environment shrinks every
// workload to a few thousand elements, so that a run with a tiny
// --benchmark_min_time only shows that each benchmark still builds and runs
// (bench/smoke.sh); it measures nothing worth keeping.
//
// heapInUse reads glibc's mallinfo2: bytes handed out by malloc (small
// chunks from the arenas and large mmap'ed ones), chunk headers and
// rounding included, so a difference taken around building a container is
// what the container really costs, whichever of malloc, realloc or operator
// new it used.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_BENCH_COMMON_H
#define ZORVAMCL_BENCH_COMMON_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

inline bool smoke() {
  static bool const on = [] {
    char const *v = std::getenv("ZORVAMCL_BENCH_SMOKE");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

// The workload size n, or at most 2000 in a smoke run.
inline std::int64_t size(std::int64_t n) {
  return smoke() && n > 2000 ? 2000 : n;
}

inline std::size_t heapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// Bytes per element of what was allocated between two heapInUse readings.
inline double perElement(std::size_t before, std::size_t after,
                         std::int64_t n) {
  return n > 0 ? double(after > before ? after - before : 0) / double(n) : 0;
}

// The cost of one element: the benchmark's time divided by n elements per
// iteration, in seconds (the console shows it with an SI prefix).
inline benchmark::Counter perElementTime(std::int64_t n) {
  return benchmark::Counter(double(n),
                            benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
}

// n distinct pointer-like keys, 48 bytes apart as small heap objects would
// be, in a shuffled order. They are never dereferenced. An offset of 16
// gives n other keys that are none of the first.
inline std::vector<void *> pointerKeys(std::int64_t n, std::uintptr_t offset,
                                       unsigned seed) {
  std::vector<void *> keys(static_cast<std::size_t>(n));
  std::uintptr_t const base = std::uintptr_t(0x7f1234560000ull);
  for (std::int64_t i = 0; i < n; ++i)
    keys[std::size_t(i)] =
        reinterpret_cast<void *>(base + std::uintptr_t(i) * 48 + offset);
  std::mt19937 rng(seed);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// n pseudo-random 32-bit values, the first n outputs of mt19937 seeded
// with seed.
inline std::vector<std::uint32_t> randomWords(std::int64_t n, unsigned seed) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(n));
  std::mt19937 rng(seed);
  for (auto &x : out)
    x = rng();
  return out;
}

// The smallest prime >= n (n >= 2).
inline unsigned primeAtLeast(std::uint64_t n) {
  auto prime = [](std::uint64_t v) {
    if (v < 2)
      return false;
    for (std::uint64_t d = 2; d * d <= v; ++d)
      if (v % d == 0)
        return false;
    return true;
  };
  while (!prime(n))
    ++n;
  return static_cast<unsigned>(n);
}

// n texts "k<number>-<letters>", 6 to 20 bytes, distinct.
inline std::vector<std::string> textKeys(std::int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(0, 10), ch('a', 'z');
  std::vector<std::string> out;
  out.reserve(std::size_t(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::string s = "k" + std::to_string(i) + "-";
    for (int j = len(rng); j > 0; --j)
      s += char(ch(rng));
    out.push_back(std::move(s));
  }
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

} // namespace bench

#endif
