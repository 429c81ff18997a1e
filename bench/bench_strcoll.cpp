//===- bench_strcoll.cpp - String array and string-keyed map beside std ---===//
//
// CTOV_CStringArray beside std::vector<std::string> (Add, Find, Sort into a
// second array with std::sort as the peer) and CTOV_CMap<fxStr, const char*,
// int, int> beside std::unordered_map<std::string, int> (SetAt, Lookup),
// each comparison's variants paired per round (paired.h), and beside them a
// hand-written chained table with the map's hash, buckets and order, the
// limit that hash sets (HandChained). The map runs at
// its 17 default buckets (up to 1e4 keys: its chains grow as n / 17) and
// sized with InitHashTable; the appending and inserting comparisons report
// heap bytes per element (B/elem.<variant>). Results are checked: the
// array's contents after Add and Sort, every value found by Lookup.
//
//===----------------------------------------------------------------------===//
#include <algorithm>
#include <deque>
#include <unordered_map>

#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmap_template.h>
#include <mcl/mcl_coll.h>

#include "bench_common.h"
#include "paired.h"

namespace {

using Vec = std::vector<std::string>;
using Texts = std::shared_ptr<std::vector<std::string> const>;

Texts texts(std::int64_t n) {
  return std::make_shared<std::vector<std::string> const>(
      bench::textKeys(n, 1));
}

void add(CTOV_CStringArray &a, std::string const &s) { a.Add(s.c_str()); }
void add(std::vector<std::string> &v, std::string const &s) { v.push_back(s); }
std::size_t sizeOf(CTOV_CStringArray const &a) {
  return std::size_t(a.GetSize());
}
std::size_t sizeOf(Vec const &v) { return v.size(); }
char const *textAt(CTOV_CStringArray const &a, std::size_t i) {
  return a.m_pData[i].m_pszText;
}
char const *textAt(Vec const &v, std::size_t i) { return v[i].c_str(); }

template <class A>
void expectTexts(A const &a, std::vector<std::string> const &t) {
  bench::expect(sizeOf(a) == t.size(), "wrong number of strings");
  for (std::size_t i = 0; i < t.size(); ++i)
    bench::expect(t[i] == textAt(a, i), "a string differs");
}

template <class A> bench::Comparison::Body addBody(Texts t) {
  return [t](std::int64_t reps) {
    double s = 0;
    for (std::int64_t r = 0; r < reps; ++r) {
      A a;
      auto const t0 = bench::Clock::now();
      for (auto const &x : *t)
        add(a, x);
      benchmark::DoNotOptimize(a);
      s += bench::since(t0);
      expectTexts(a, *t);
    }
    return s;
  };
}

template <class A> double heapPerElement(std::vector<std::string> const &t) {
  std::size_t const before = bench::heapInUse();
  A a;
  for (auto const &x : t)
    add(a, x);
  return bench::perElement(before, bench::heapInUse(), std::int64_t(t.size()));
}

int find(CTOV_CStringArray const &a, char const *s) { return a.Find(s); }
int find(std::vector<std::string> const &v, char const *s) {
  auto it = std::find(v.begin(), v.end(), s);
  return it == v.end() ? -1 : int(it - v.begin());
}

// Finding a text that is absent: a scan of every element.
template <class A> bench::Comparison::Body findMissBody(Texts t) {
  auto a = std::make_shared<A>();
  for (auto const &x : *t)
    add(*a, x);
  return [a](std::int64_t reps) {
    int found = 0;
    double const s = bench::timeLoop(reps, [&] {
      found |= find(*a, "k-absent");
      benchmark::DoNotOptimize(found);
    });
    bench::expect(found == -1, "an absent text was found");
    return s;
  };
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

template <class A> bench::Comparison::Body sortBody(Texts t) {
  auto a = std::make_shared<A>();
  for (auto const &x : *t)
    add(*a, x);
  auto sorted = std::make_shared<std::vector<std::string>>(*t);
  std::sort(sorted->begin(), sorted->end());
  return [a, sorted](std::int64_t reps) {
    double s = 0;
    for (std::int64_t r = 0; r < reps; ++r) {
      A dest;
      auto const t0 = bench::Clock::now();
      sortInto(*a, dest);
      benchmark::DoNotOptimize(dest);
      s += bench::since(t0);
      expectTexts(dest, *sorted);
    }
    return s;
  };
}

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

// The limit for this hash: a plain chained table with the map's key hash,
// bucket count (the same prime) and chain order (newest first), nodes
// carved in insertion order, and in each node a hash of the text in which
// every byte counts and the text itself (short texts inside the node), so
// that a hit compares one text. It walks each chain one node after the
// other, without the map's prefetch notes: its ratio to std shows what the
// fixed hash's long chains cost a chained table, the map's ratio to it
// what the map's layout and notes add or save.
class HandChained {
public:
  explicit HandChained(std::int64_t n)
      : buckets_(bench::primeAtLeast(std::uint64_t(n)), nullptr) {}
  int &operator[](char const *k) {
    std::uint32_t check;
    std::size_t const b = bucket(k, check);
    if (Node *p = find(b, k, check))
      return p->value;
    nodes_.push_back(Node{buckets_[b], check, 0, std::string(k)});
    buckets_[b] = &nodes_.back();
    return nodes_.back().value;
  }
  bool lookup(char const *k, int &v) const {
    std::uint32_t check;
    std::size_t const b = bucket(k, check);
    Node const *p = find(b, k, check);
    if (p)
      v = p->value;
    return p != nullptr;
  }
  std::size_t size() const { return nodes_.size(); }

private:
  struct Node {
    Node *next;
    std::uint32_t check;
    int value;
    std::string text;
  };
  std::size_t bucket(char const *k, std::uint32_t &check) const {
    std::size_t n;
    std::uint32_t const h = mcl::detail::TextKeyHash(k, n);
    check =
        mcl::detail::TextCheck(reinterpret_cast<unsigned char const *>(k), n);
    return h % buckets_.size();
  }
  Node *find(std::size_t b, char const *k, std::uint32_t check) const {
    Node *p = buckets_[b];
    while (p && (p->check != check || p->text != k))
      p = p->next;
    return p;
  }
  std::vector<Node *> buckets_;
  std::deque<Node> nodes_;
};
struct Hand {
  explicit Hand(std::int64_t n) : m(n) {}
  HandChained m;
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
void setAt(HandChained &m, char const *k, int v) { m[k] = v; }
bool lookup(HandChained const &m, char const *k, int &v) {
  return m.lookup(k, v);
}
std::size_t countOf(HandChained const &m) { return m.size(); }
std::size_t countOf(StrMap const &m) { return std::size_t(m.GetCount()); }
std::size_t countOf(std::unordered_map<std::string, int> const &m) {
  return m.size();
}

template <class W> void fill(W &w, std::vector<std::string> const &keys) {
  int i = 0;
  for (auto const &k : keys)
    setAt(w.m, k.c_str(), i++);
}

template <class W> bench::Comparison::Body setAtBody(Texts keys) {
  return [keys](std::int64_t reps) {
    double s = 0;
    for (std::int64_t r = 0; r < reps; ++r) {
      W w(std::int64_t(keys->size()));
      auto const t0 = bench::Clock::now();
      fill(w, *keys);
      benchmark::DoNotOptimize(w.m);
      s += bench::since(t0);
      bench::expect(countOf(w.m) == keys->size(), "wrong number of entries");
    }
    return s;
  };
}

template <class W> double mapHeap(std::vector<std::string> const &keys) {
  std::size_t const before = bench::heapInUse();
  W w(std::int64_t(keys.size()));
  fill(w, keys);
  return bench::perElement(before, bench::heapInUse(),
                           std::int64_t(keys.size()));
}

// Hits from texts in other buffers than the stored keys; every value is
// checked.
template <class W> bench::Comparison::Body lookupBody(Texts keys) {
  auto w = std::make_shared<W>(std::int64_t(keys->size()));
  fill(*w, *keys);
  auto probes = std::make_shared<std::vector<std::pair<std::string, int>>>();
  for (std::size_t i = 0; i < keys->size(); ++i)
    probes->emplace_back((*keys)[i], int(i));
  std::shuffle(probes->begin(), probes->end(), std::mt19937(7));
  return [w, probes](std::int64_t reps) {
    std::size_t wrong = 0;
    double const s = bench::timeLoop(reps, [&] {
      for (auto const &p : *probes) {
        int v = -1;
        wrong += !lookup(w->m, p.first.c_str(), v) || v != p.second;
      }
      benchmark::DoNotOptimize(wrong);
    });
    bench::expect(wrong == 0, "a lookup missed or found a wrong value");
    return s;
  };
}

char const kMclArray[] = "CTOV_CStringArray, Add / Find / Sort";
char const kVec[] = "std::vector<std::string>, push_back / std::find / "
                    "copy + std::sort";
char const kMcl17[] = "CTOV_CMap<fxStr, ...>, 17 buckets (the default)";
char const kMclSized[] =
    "CTOV_CMap<fxStr, ...>, InitHashTable(smallest prime >= n)";
char const kStd[] = "std::unordered_map<std::string, int>";
char const kHand[] = "hand-written chained table: the same hash, buckets and "
                     "chain order, a text check per node, no prefetch";

template <class F>
void sizes(std::string const &name, F f,
           std::initializer_list<std::int64_t> ns) {
  for (std::int64_t n : ns)
    bench::compare(name + "/" + std::to_string(n),
                   [f, n](benchmark::State &st, std::string const &full) {
                     f(st, full, bench::size(n));
                   });
}

[[maybe_unused]] int const registered = [] {
  sizes("StrArray_Add",
        [](benchmark::State &st, std::string const &name, std::int64_t n) {
          auto const t = texts(n);
          bench::Comparison c(st, name, n);
          c.add("Mcl", kMclArray, addBody<CTOV_CStringArray>(t));
          c.add("Vec", kVec, addBody<Vec>(t));
          c.info("B/elem.Mcl", heapPerElement<CTOV_CStringArray>(*t));
          c.info("B/elem.Vec", heapPerElement<Vec>(*t));
          c.run();
        },
        {1000, 10000});
  sizes("StrArray_FindMiss",
        [](benchmark::State &st, std::string const &name, std::int64_t n) {
          auto const t = texts(n);
          bench::Comparison c(st, name, n);
          c.add("Mcl", kMclArray, findMissBody<CTOV_CStringArray>(t));
          c.add("Vec", kVec, findMissBody<Vec>(t));
          c.run();
        },
        {1000, 10000});
  sizes("StrArray_Sort",
        [](benchmark::State &st, std::string const &name, std::int64_t n) {
          auto const t = texts(n);
          bench::Comparison c(st, name, n);
          c.add("Mcl", kMclArray, sortBody<CTOV_CStringArray>(t));
          c.add("Vec", kVec, sortBody<Vec>(t));
          c.run();
        },
        {1000, 10000});
  for (bool set : {true, false})
    sizes(set ? "StrMap_SetAt" : "StrMap_Lookup",
          [set](benchmark::State &st, std::string const &name, std::int64_t n) {
            auto const t = texts(n);
            bench::Comparison c(st, name, n);
            c.add("MclSized", kMclSized,
                  set ? setAtBody<MclSized>(t) : lookupBody<MclSized>(t));
            if (n <= 10000)
              c.add("Mcl17", kMcl17,
                    set ? setAtBody<Mcl17>(t) : lookupBody<Mcl17>(t));
            c.add("Std", kStd, set ? setAtBody<Std>(t) : lookupBody<Std>(t));
            c.add("Hand", kHand,
                  set ? setAtBody<Hand>(t) : lookupBody<Hand>(t));
            if (set) {
              c.info("B/elem.MclSized", mapHeap<MclSized>(*t));
              c.info("B/elem.Std", mapHeap<Std>(*t));
            }
            c.run();
          },
          {1000, 10000, 100000, 1000000});
  return 0;
}();

} // namespace
