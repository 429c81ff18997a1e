//===- map_model.h - The model of a hash map's entries and order -===//
//
// MapModel keeps the present keys with their values and an insertion
// stamp; its order is the map's fixed iteration order, buckets ascending
// (the bucket being hash(key) modulo the bucket count) and newest first
// within a bucket. checkAgainst compares a map's count, bucket count,
// emptied state and whole iteration, by GetNextAssoc and by range-for,
// with the model; walkRemoving walks a map while it removes keys.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_FUZZ_MAP_MODEL_H
#define ZORVAMCL_FUZZ_MAP_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace fuzz {

// Hash is a callable that gives a key's hash value as the map computes it.
template <class Key, class Value, class Hash> struct MapModel {
  struct Entry {
    Key key;
    Value value;
    uint64_t stamp;
  };
  std::vector<Entry> entries;
  unsigned buckets = 17;
  uint64_t clock = 0;

  Entry *find(Key const &k) {
    for (auto &e : entries)
      if (e.key == k)
        return &e;
    return nullptr;
  }
  void set(Key const &k, Value v) {
    if (Entry *e = find(k))
      e->value = v;
    else
      entries.push_back({k, v, clock++});
  }
  bool remove(Key const &k) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].key == k) {
        entries.erase(entries.begin() + long(i));
        return true;
      }
    return false;
  }
  // InitHashTable(n): only an empty map takes it, and never 0 buckets.
  void initHashTable(unsigned n) {
    if (entries.empty() && n > 0)
      buckets = n;
  }
  std::vector<Entry> order() const {
    std::vector<Entry> o = entries;
    unsigned n = buckets;
    std::sort(o.begin(), o.end(), [n](Entry const &a, Entry const &b) {
      unsigned ba = unsigned(Hash()(a.key)) % n;
      unsigned bb = unsigned(Hash()(b.key)) % n;
      return ba != bb ? ba < bb : a.stamp > b.stamp;
    });
    return o;
  }
};

// KeyOut is the key type GetNextAssoc writes; same(key, entry) tells
// whether a key the map handed out is the entry's. Each walk's outputs
// start as unsetValue, so a value the map did not write shows.
template <class KeyOut, class Map, class Model, class Same, class ValueOut>
void checkAgainst(Map const &map, Model const &m, Same same,
                  ValueOut unsetValue) {
  FUZZ_CHECK(map.GetCount() == int(m.entries.size()));
  FUZZ_CHECK(map.m_nHashTableSize == m.buckets);
  if (m.entries.empty()) {
    // Emptied maps keep nothing: no buckets, no blocks, no free list.
    FUZZ_CHECK(map.GetStartPosition() == nullptr);
    FUZZ_CHECK(map.m_pBlockChain == nullptr && map.m_pFreeList == nullptr);
    FUZZ_CHECK(!(map.begin() != map.end()));
    return;
  }
  auto const want = m.order();
  __POSITION *pos = map.GetStartPosition();
  FUZZ_CHECK(pos == posBeforeStart);
  size_t n = 0;
  while (pos) {
    KeyOut k{};
    ValueOut v = unsetValue;
    map.GetNextAssoc(pos, k, v);
    FUZZ_CHECK(n < want.size());
    FUZZ_CHECK(same(k, want[n]) && v == want[n].value);
    ++n;
  }
  FUZZ_CHECK(n == want.size());
  n = 0;
  for (auto const &kv : map) // range-for walks in the same order
    FUZZ_CHECK(n < want.size() && same(kv.first, want[n]) &&
               kv.second == want[n++].value);
  FUZZ_CHECK(n == want.size());
}

// Walks map from its start, checking each key against the model's order,
// and removes the key just returned, from the map and the model, whenever
// the input's next byte is odd: the position must stay valid. keyArg gives
// a key as the map's RemoveKey takes it.
template <class KeyOut, class Map, class Model, class Same, class KeyArg>
void walkRemoving(Map &map, Model &m, Input &in, Same same, KeyArg keyArg) {
  auto const want = m.order();
  __POSITION *pos = map.GetStartPosition();
  size_t n = 0;
  while (pos) {
    KeyOut k{};
    decltype(Model::Entry::value) v{};
    map.GetNextAssoc(pos, k, v);
    FUZZ_CHECK(n < want.size() && same(k, want[n]));
    ++n;
    if (in.byte() & 1) {
      FUZZ_CHECK(map.RemoveKey(keyArg(k)) == 1);
      m.remove(want[n - 1].key);
    }
  }
  FUZZ_CHECK(n == want.size());
}

} // namespace fuzz

#endif
