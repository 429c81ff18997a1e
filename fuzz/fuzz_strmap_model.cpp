//===- fuzz_strmap_model.cpp - The string-keyed map against a model -------===//
//
// The input picks a block size (0 and negative included) and drives a
// sequence of operations on CTOV_CMap<fxStr, const char*, int, int>: key
// texts (null is the empty text, a text ends at its first NUL), lookups,
// removals, re-sizings of the bucket array, iterations that remove the key
// just returned, a null position (reported; the walk ends with the outputs
// untouched) and a store into memory loaded back into a second map. The
// model keeps the present keys with their values and an insertion stamp, so
// the fixed iteration order, buckets ascending and newest first within a
// bucket, is checked after every step.
//
//===----------------------------------------------------------------------===//
#include <cstdint>
#include <string>
#include <vector>

#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>

#include "fuzz_support.h"
#include "map_model.h"

namespace {

using Map = CTOV_CMap<fxStr, const char *, int, int>;

uint32_t hashOf(std::string const &s) {
  uint32_t h = 0;
  for (unsigned char c : s)
    h = (h << 1) ^ c;
  return h;
}
struct TextHash {
  uint32_t operator()(std::string const &s) const { return hashOf(s); }
};
using Model = fuzz::MapModel<std::string, int, TextHash>;
using Entry = Model::Entry;

// A short key text; colliding texts are common ("ab" and "c" ... share
// buckets at 17), and sometimes the text carries a NUL and more bytes.
std::string keyBytes(fuzz::Input &in) { return in.bytes(6); }

bool sameKey(fxStr const &k, Entry const &e) { return e.key == k.c_str(); }

void checkWalk(Map const &map, Model const &m) {
  fuzz::checkAgainst<fxStr>(map, m, sameKey, -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  fuzz::Input in(data, size);
  Map map(int(in.byte() % 24) - 3);
  Model m;
  while (!in.empty()) {
    int op = in.byte() % 12;
    switch (op) {
    case 0:
    case 1: { // SetAt inserts or overwrites
      std::string k = keyBytes(in);
      int v = int(in.u32());
      map.SetAt(k.c_str(), v);
      m.set(fuzz::cPrefix(k), v);
      break;
    }
    case 2: { // operator[] of an absent key inserts 0
      std::string k = keyBytes(in);
      int &slot = map[k.c_str()];
      Entry *e = m.find(fuzz::cPrefix(k));
      FUZZ_CHECK(slot == (e ? e->value : 0));
      if (!e)
        m.set(fuzz::cPrefix(k), 0);
      break;
    }
    case 3: { // null is the empty text
      int v = int(in.byte());
      map.SetAt(nullptr, v);
      m.set("", v);
      int got = -1;
      FUZZ_CHECK(map.Lookup("", got) == 1 && got == v);
      break;
    }
    case 4: { // Lookup leaves the output alone when absent
      std::string k = keyBytes(in);
      int v = 4711;
      int r = map.Lookup(k.c_str(), v);
      Entry *e = m.find(fuzz::cPrefix(k));
      FUZZ_CHECK(r == (e ? 1 : 0) && v == (e ? e->value : 4711));
      break;
    }
    case 5: { // RemoveKey
      std::string k = keyBytes(in);
      FUZZ_CHECK(map.RemoveKey(k.c_str()) ==
                 (m.remove(fuzz::cPrefix(k)) ? 1 : 0));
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
      break;
    }
    case 8: { // GetAssocAt names the bucket whether or not the key is there
      std::string k = keyBytes(in);
      unsigned b = 999;
      Map::CTOV_CAssoc *p = map.GetAssocAt(k.c_str(), b);
      FUZZ_CHECK(b == hashOf(fuzz::cPrefix(k)) % m.buckets);
      FUZZ_CHECK(Map::HashKey(k.c_str()) == hashOf(fuzz::cPrefix(k)));
      Entry *e = m.find(fuzz::cPrefix(k));
      FUZZ_CHECK((p != nullptr) == (e != nullptr));
      if (p)
        FUZZ_CHECK(p->value == e->value && p->nBucket == b);
      break;
    }
    case 9: // walk, removing the keys the input picks as they come
      fuzz::walkRemoving<fxStr>(map, m, in, sameKey,
                                [](fxStr const &k) { return k.c_str(); });
      break;
    case 10: { // a null position is reported and ends the walk untouched
      if (m.entries.empty())
        break;
      __POSITION *pos = nullptr;
      fxStr k;
      k = "untouched";
      int v = 5;
      map.GetNextAssoc(pos, k, v);
      FUZZ_CHECK(pos == nullptr && k == "untouched" && v == 5);
      break;
    }
    case 11: { // stored and loaded back: the same entries
      CTOV_CMemFile file;
      {
        CTOV_CArchive ar(&file, CTOV_CArchive::store);
        map.Serialize(ar);
      }
      file.SeekToBegin();
      Map back;
      {
        CTOV_CArchive ar(&file, CTOV_CArchive::load);
        back.Serialize(ar);
      }
      FUZZ_CHECK(back.GetCount() == int(m.entries.size()));
      for (auto const &e : m.entries) {
        int v = 0;
        FUZZ_CHECK(back.Lookup(e.key.c_str(), v) == 1 && v == e.value);
      }
      break;
    }
    }
    checkWalk(map, m);
    if (m.entries.size() > 2000)
      break;
  }
  return 0;
}
