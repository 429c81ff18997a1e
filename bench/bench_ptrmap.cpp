//===- bench_ptrmap.cpp - CTOV_CMapPtrToPtr beside the hash maps of others
//-===//
//
// Insert, hit and miss lookups, removal and iteration over n pointer keys,
// for the pointer map sized with InitHashTable (the smallest prime >= n
// buckets), the pointer map left at its 17 buckets, std::unordered_map and,
// when found, absl::flat_hash_map, all of one operation and size paired per
// round (paired.h). The insert comparisons also report the heap each map
// holds per entry (B/elem.<variant>). Results are checked: the count after
// inserting and removing, every value a hit finds, no miss found, the sum
// of an iteration.
//
// The 17-bucket map never rehashes, so its chains grow as n / 17 and every
// operation costs O(n): it runs up to 3e4 keys only (1e5 keys take seconds
// per pass, 1e6 would take minutes). The scaling plot (bench/plot_scaling.sh)
// shows the curve.
//
//===----------------------------------------------------------------------===//
#include <unordered_map>

#include <mcl/mcl_cmap.h>

#ifdef ZORVAMCL_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

#include "bench_common.h"
#include "paired.h"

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

std::size_t countOf(CTOV_CMapPtrToPtr const &m) {
  return std::size_t(m.GetCount());
}
template <class M> std::size_t countOf(M const &m) { return m.size(); }

using Keys = std::shared_ptr<std::vector<void *> const>;

Keys keysOf(std::int64_t n, std::uintptr_t offset, unsigned seed) {
  return std::make_shared<std::vector<void *> const>(
      bench::pointerKeys(n, offset, seed));
}

template <class W> bench::Comparison::Body insertBody(std::int64_t n) {
  Keys const keys = keysOf(n, 0, 1);
  return [n, keys](std::int64_t reps) {
    double t = 0;
    for (std::int64_t r = 0; r < reps; ++r) {
      W w(n);
      auto const t0 = bench::Clock::now();
      fill(w, *keys);
      benchmark::DoNotOptimize(w.m);
      t += bench::since(t0);
      bench::expect(countOf(w.m) == keys->size(), "wrong number of entries");
    }
    return t;
  };
}

template <class W> double heapPerEntry(std::int64_t n) {
  auto const keys = bench::pointerKeys(n, 0, 1);
  std::size_t const before = bench::heapInUse();
  W w(n);
  fill(w, keys);
  return bench::perElement(before, bench::heapInUse(), n);
}

// Hits (offset 0: the stored keys, in another order) or misses (offset 16).
template <class W>
bench::Comparison::Body lookupBody(std::int64_t n, bool hit) {
  auto w = std::make_shared<W>(n);
  fill(*w, bench::pointerKeys(n, 0, 1));
  Keys const probes = keysOf(n, hit ? 0 : 16, 2);
  return [w, probes, hit](std::int64_t reps) {
    std::size_t found = 0, right = 0;
    double const t = bench::timeLoop(reps, [&] {
      found = right = 0;
      for (void *k : *probes) {
        void *v = nullptr;
        bool const f = lookup(w->m, k, v);
        found += f;
        right += f && v == k;
      }
      benchmark::DoNotOptimize(found);
    });
    bench::expect(hit ? found == probes->size() && right == found : found == 0,
                  "a lookup answered wrong");
    return t;
  };
}

// Removing every key, in another order than inserted; filling is not timed.
template <class W> bench::Comparison::Body removeBody(std::int64_t n) {
  Keys const keys = keysOf(n, 0, 1), order = keysOf(n, 0, 3);
  return [n, keys, order](std::int64_t reps) {
    double t = 0;
    for (std::int64_t r = 0; r < reps; ++r) {
      W w(n);
      fill(w, *keys);
      auto const t0 = bench::Clock::now();
      for (void *k : *order)
        remove(w.m, k);
      benchmark::DoNotOptimize(w.m);
      t += bench::since(t0);
      bench::expect(countOf(w.m) == 0, "entries left");
    }
    return t;
  };
}

template <class W> bench::Comparison::Body iterateBody(std::int64_t n) {
  auto w = std::make_shared<W>(n);
  auto const keys = bench::pointerKeys(n, 0, 1);
  fill(*w, keys);
  std::uintptr_t want = 0;
  for (void *k : keys)
    want += reinterpret_cast<std::uintptr_t>(k) ^
            reinterpret_cast<std::uintptr_t>(k);
  return [w, want](std::int64_t reps) {
    std::uintptr_t s = 1;
    double const t = bench::timeLoop(reps, [&] {
      s = sum(w->m);
      benchmark::DoNotOptimize(s);
    });
    bench::expect(s == want, "the iteration's sum differs");
    return t;
  };
}

char const kMclSized[] =
    "CTOV_CMapPtrToPtr, InitHashTable(smallest prime >= n)";
char const kMcl17[] = "CTOV_CMapPtrToPtr, 17 buckets (the default)";
char const kStd[] = "std::unordered_map<void*, void*>";
[[maybe_unused]] char const kAbsl[] = "absl::flat_hash_map<void*, void*>";

// The 17-bucket map costs O(n) per operation: 3e4 keys at most.
constexpr std::int64_t kMax17 = 30000;

enum class Op { Insert, LookupHit, LookupMiss, Remove, Iterate };

template <class W> bench::Comparison::Body bodyOf(Op op, std::int64_t n) {
  switch (op) {
  case Op::Insert:
    return insertBody<W>(n);
  case Op::LookupHit:
    return lookupBody<W>(n, true);
  case Op::LookupMiss:
    return lookupBody<W>(n, false);
  case Op::Remove:
    return removeBody<W>(n);
  case Op::Iterate:
    break;
  }
  return iterateBody<W>(n);
}

[[maybe_unused]] int const registered = [] {
  std::pair<Op, char const *> const ops[] = {
      {Op::Insert, "PtrMap_Insert"},
      {Op::LookupHit, "PtrMap_LookupHit"},
      {Op::LookupMiss, "PtrMap_LookupMiss"},
      {Op::Remove, "PtrMap_Remove"},
      {Op::Iterate, "PtrMap_Iterate"}};
  for (auto const &op : ops)
    for (std::int64_t n0 : {1000, 3000, 10000, 30000, 100000, 300000, 1000000})
      bench::compare(std::string(op.second) + "/" + std::to_string(n0),
                     [op, n0](benchmark::State &st, std::string const &name) {
                       std::int64_t const n = bench::size(n0);
                       bench::Comparison c(st, name, n);
                       c.add("MclSized", kMclSized,
                             bodyOf<MclSized>(op.first, n));
                       if (n0 <= kMax17)
                         c.add("Mcl17", kMcl17, bodyOf<Mcl17>(op.first, n));
                       c.add("Std", kStd, bodyOf<Std>(op.first, n));
#ifdef ZORVAMCL_HAVE_ABSL
                       c.add("Absl", kAbsl, bodyOf<Absl>(op.first, n));
#endif
                       if (op.first == Op::Insert) {
                         c.info("B/elem.MclSized", heapPerEntry<MclSized>(n));
                         if (n0 <= kMax17)
                           c.info("B/elem.Mcl17", heapPerEntry<Mcl17>(n));
                         c.info("B/elem.Std", heapPerEntry<Std>(n));
#ifdef ZORVAMCL_HAVE_ABSL
                         c.info("B/elem.Absl", heapPerEntry<Absl>(n));
#endif
                       }
                       c.run();
                     });
  return 0;
}();

} // namespace
