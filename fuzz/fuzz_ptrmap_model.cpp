//===- fuzz_ptrmap_model.cpp - CTOV_CMapPtrToPtr against a model ----------===//
//
// The input picks a block size (0 and negative included) and drives a
// sequence of insertions, lookups, removals, re-sizings of the bucket array
// and iterations over one pointer map. The model is a list of the present
// keys with their values and an insertion stamp; the fixed iteration order
// is then "buckets ascending, newest first within a bucket", the bucket
// being HashKey(key) modulo the bucket count. Iterations also remove the key
// just returned, which must keep the position valid, and start from a null
// position, which is reported and must end the walk with the outputs
// untouched. After every step the count, the pool invariants and the whole
// iteration are compared with the model.
//
//===----------------------------------------------------------------------===//
#include <cstdint>
#include <vector>

#include <mcl/mcl_cmap.h>

#include "fuzz_support.h"
#include "map_model.h"

namespace {

struct PtrHash {
  unsigned operator()(void *k) const { return CTOV_CMapPtrToPtr::HashKey(k); }
};
using Model = fuzz::MapModel<void *, void *, PtrHash>;
using Entry = Model::Entry;

// Keys collide often: a few distinct low bits, a few high ones, and null.
void *key(fuzz::Input &in) {
  uint8_t b = in.byte();
  std::uintptr_t k = std::uintptr_t(b & 0x3F) << 4;
  if (b & 0x40)
    k |= std::uintptr_t(in.byte()) << 24;
  if (b & 0x80)
    k += in.byte() & 0xF; // same hash, other key
  return reinterpret_cast<void *>(k);
}

void *value(fuzz::Input &in) {
  return reinterpret_cast<void *>(std::uintptr_t(in.byte()) * 3);
}

bool sameKey(void *k, Entry const &e) { return k == e.key; }

void check(CTOV_CMapPtrToPtr const &map, Model const &m) {
  FUZZ_CHECK(map.IsEmpty() == (m.entries.empty() ? 1 : 0));
  fuzz::checkAgainst<void *>(map, m, sameKey, static_cast<void *>(nullptr));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  fuzz::Input in(data, size);
  CTOV_CMapPtrToPtr map(int(in.byte() % 24) - 3);
  Model m;
  while (!in.empty()) {
    int op = in.byte() % 11;
    switch (op) {
    case 0:
    case 1: { // operator[] inserts or overwrites
      void *k = key(in), *v = value(in);
      map[k] = v;
      m.set(k, v);
      break;
    }
    case 2: { // operator[] of an absent key inserts null
      void *k = key(in);
      void *got = map[k];
      Entry *e = m.find(k);
      FUZZ_CHECK(got == (e ? e->value : nullptr));
      if (!e)
        m.set(k, nullptr);
      break;
    }
    case 3: { // Lookup leaves the output alone when absent
      void *k = key(in);
      void *v = reinterpret_cast<void *>(std::uintptr_t(0xDEAD0));
      int r = map.Lookup(k, v);
      Entry *e = m.find(k);
      FUZZ_CHECK(r == (e ? 1 : 0));
      FUZZ_CHECK(v == (e ? e->value : reinterpret_cast<void *>(0xDEAD0)));
      break;
    }
    case 4: { // LookupUINT: the map never writes uintValue
      void *k = key(in);
      unsigned u = 77;
      int r = map.LookupUINT(k, u);
      FUZZ_CHECK(r == (m.find(k) ? 1 : 0));
      FUZZ_CHECK(u == (r ? 0u : 77u));
      break;
    }
    case 5: { // RemoveKey
      void *k = key(in);
      FUZZ_CHECK(map.RemoveKey(k) == (m.remove(k) ? 1 : 0));
      break;
    }
    case 6:
      map.RemoveAll();
      m.entries.clear();
      break;
    case 7: { // InitHashTable: only on an empty map, never to 0 buckets
      unsigned n = in.byte() % 80;
      int alloc = in.byte() & 1;
      map.InitHashTable(n, alloc);
      m.initHashTable(n);
      if (m.entries.empty() && n > 0 && alloc)
        FUZZ_CHECK(map.m_pHashTable != nullptr);
      break;
    }
    case 8: { // GetAssocAt names the bucket whether or not the key is there
      void *k = key(in);
      unsigned b = 12345;
      CTOV_CMapPtrToPtr::CTOV_CAssoc *p = map.GetAssocAt(k, b);
      FUZZ_CHECK(b == CTOV_CMapPtrToPtr::HashKey(k) % m.buckets);
      Entry *e = m.find(k);
      FUZZ_CHECK((p != nullptr) == (e != nullptr));
      if (p)
        FUZZ_CHECK(p->key == k && p->value == e->value && p->nBucket == b);
      break;
    }
    case 9: // walk, removing the keys the input picks as they come
      fuzz::walkRemoving<void *>(map, m, in, sameKey,
                                 [](void *k) { return k; });
      break;
    case 10: { // a null position is reported and ends the walk untouched
      __POSITION *pos = nullptr;
      void *k = reinterpret_cast<void *>(0x10),
           *v = reinterpret_cast<void *>(0x20);
      if (!m.entries.empty()) {
        map.GetNextAssoc(pos, k, v);
        FUZZ_CHECK(pos == nullptr);
        FUZZ_CHECK(k == reinterpret_cast<void *>(0x10) &&
                   v == reinterpret_cast<void *>(0x20));
      }
      break;
    }
    }
    check(map, m);
    if (m.entries.size() > 2000)
      break;
  }
  return 0;
}
